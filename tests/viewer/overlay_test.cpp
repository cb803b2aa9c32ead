// The measuring overlay: rings and spokes where the geometry puts them (pixel
// probes at computed positions, no stored picture), the readout lines, lost frames
// from sequence gaps, and the bare picture when the overlay is off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "core/viewer.h"
#include "sonar/trailer.h"
#include "test_frames.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::size_t count_of_text(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

sonar::frame_trailer default_trailer(uint64_t sequence = 0) { return default_config_trailer(sequence); }

// A dark 25 x 1000 frame from -50 degrees, with the trailer when given.
std::vector<uint8_t> frame_with(const sonar::frame_trailer* t, uint32_t max_val = 16918,
                                uint16_t max_row = 5, uint16_t max_col = 355) {
    std::vector<uint8_t> f = make_frame(25, 1000, -50.0f, 30, max_val, max_row, max_col);
    if (t) append_trailer(f, *t);
    return f;
}

frame_header make_header() {
    const auto f = frame_with(nullptr);
    return decode_header(f.data());
}

cv::Mat picture(const std::vector<uint8_t>& frame, bool overlay) {
    viewer_state s;
    s.overlay_on = overlay;
    std::ostringstream log;
    EXPECT_TRUE(process_frame(s, frame.data(), frame.size(), nullptr, log).shown);
    EXPECT_TRUE(process_frame(s, frame.data(), frame.size(), nullptr, log).shown);
    return s.shown_image.clone();
}

cv::Point2d at(double d, double angle_deg) {
    const double a = angle_deg * kPi / 180.0;
    return {500.0 + d * std::sin(a), d * std::cos(a)};
}

// The largest green value within 1 pixel of p: the background (JET 0) has none, the
// blended white lines have much.
int green_near(const cv::Mat& m, cv::Point2d p) {
    int best = 0;
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) {
            const int i = int(std::lround(p.y)) + di, j = int(std::lround(p.x)) + dj;
            if (i >= 0 && i < m.rows && j >= 0 && j < m.cols) best = std::max(best, int(m.at<cv::Vec3b>(i, j)[1]));
        }
    return best;
}

// Rings at 0.25 m steps lie at the radius of their range: (R - range0) / bin x 500 /
// width pixels, within one bin (half a pixel); between rings there is none.
TEST(Overlay, RingsLieWhereTheTrailerPutsTheirRange) {
    const sonar::frame_trailer t = default_trailer();
    const cv::Mat m = picture(frame_with(&t), true);
    EXPECT_EQ(overlay_scale::of(make_header(), &t).ring_step(), 0.25);
    for (double r : {0.25, 0.5, 0.75, 1.0, 1.25, 1.5}) {
        const double d = (r - t.range0_m) / t.bin_m * 500.0 / 1000.0;
        for (double a : {-25.0, 15.0}) {
            EXPECT_GT(green_near(m, at(d, a)), 90) << r << " m at " << a << " deg, radius " << d;
            EXPECT_LT(green_near(m, at(d + 5.0, a)), 20) << "beside the " << r << " m ring";
        }
    }
}

// Spokes every 10 degrees from -50 to 50, and none between them.
TEST(Overlay, SpokesLieEveryTenDegrees) {
    const sonar::frame_trailer t = default_trailer();
    const cv::Mat m = picture(frame_with(&t), true);
    for (int a = -50; a <= 50; a += 10) {
        EXPECT_GT(green_near(m, at(350.0, a)), 90) << a << " deg";
        EXPECT_LT(green_near(m, at(350.0, a + 5.0)), 20) << a + 5 << " deg";
    }
}

// Without a trailer the rings count bins (every 200 for 1000 bins, at 100 pixels
// each), and a label says so.
TEST(Overlay, WithoutATrailerRingsCountBins) {
    const cv::Mat m = picture(frame_with(nullptr), true);
    for (int bins : {200, 400, 600, 800})
        EXPECT_GT(green_near(m, at(bins * 0.5, -25.0)), 90) << bins << " bins";
    EXPECT_LT(green_near(m, at(250.0, -25.0)), 20);
    // The label's band and letters, bottom left, outside the fan.
    const cv::Mat corner = m(cv::Rect(8, 470, 200, 25));
    double lo, hi;
    cv::minMaxLoc(corner.reshape(1), &lo, &hi);
    EXPECT_GT(hi, 200.0);
}

TEST(Overlay, OffDrawsTheBarePicture) {
    const sonar::frame_trailer t = default_trailer();
    const std::vector<uint8_t> f = frame_with(&t);
    const cv::Mat bare = picture(f, false);
    const cv::Mat shown = picture(f, true);
    EXPECT_EQ(cv::norm(bare, picture(frame_with(nullptr), false), cv::NORM_INF), 0.0)
        << "the trailer must not change the bare picture";
    EXPECT_GT(cv::norm(bare, shown, cv::NORM_INF), 0.0);
    // Far from every ring, spoke and label the overlay leaves the picture alone.
    const cv::Point p = at(300.0, 35.0);
    EXPECT_EQ(bare.at<cv::Vec3b>(p), shown.at<cv::Vec3b>(p));
}

TEST(Overlay, ReadoutLines) {
    const sonar::frame_trailer t = default_trailer();
    frame_header h = make_header();
    const overlay_scale metric = overlay_scale::of(h, &t), bins = overlay_scale::of(h, nullptr);
    EXPECT_EQ(sector_overlay::peak_text(h, &t, metric), "peak 0.552 m  -29.2 deg  level 16918");
    EXPECT_EQ(sector_overlay::peak_text(h, nullptr, bins), "peak bin 355  -29.2 deg (header)  level 16918");
    overlay_status st;
    st.fps = 29.96;
    st.lost = 3;
    st.crop_pos = 50;
    st.recording = true;
    EXPECT_EQ(sector_overlay::status_text(st, metric), "30.0 fps  lost 3  crop 0.008 m  REC");
    st.calibrating = true;
    st.recording = false;
    EXPECT_EQ(sector_overlay::status_text(st, bins), "30.0 fps  lost ?  crop 50 bins  CAL");
    overlay_status first;  // the first frame: no rate yet; the default Crop blanks below 0 m
    first.crop_pos = 1;
    EXPECT_EQ(sector_overlay::status_text(first, metric), "-- fps  lost 0  crop none");
    first.crop_pos = 45;  // -0.0818 + 45 x 0.0017865 = -0.0014 m
    EXPECT_EQ(sector_overlay::status_text(first, metric), "-- fps  lost 0  crop none");
    first.crop_pos = 46;
    EXPECT_EQ(sector_overlay::status_text(first, metric), "-- fps  lost 0  crop 0.000 m");
    st.pointer_valid = true;
    st.pointer = cv::Point(500, 300);  // straight ahead, 300 pixels: bin 600
    EXPECT_EQ(sector_overlay::pointer_text(st, metric), "pointer 0.990 m  0.0 deg");
    EXPECT_EQ(sector_overlay::pointer_text(st, bins), "pointer bin 600.0  0.0 deg");
    st.pointer = cv::Point(990, 490);  // a lower corner, outside the fan's rim
    EXPECT_EQ(sector_overlay::pointer_text(st, metric), "");
    h.max_val = 0;
    EXPECT_EQ(sector_overlay::peak_text(h, &t, metric), "peak: none");
}

// A fan that starts on the right (fi0 +50, the trailer's step -100 / 24 as the board
// steers it): the reflector drawn at -29.2 degrees reads -29.2 in the peak readout,
// with or without the trailer, and under the pointer placed on the row as the sector
// maps draw it. A row at 0 degrees reads "0.0 deg", not "-0.0 deg", for either fan.
TEST(Overlay, ReadoutsGiveTheDrawnAngleForEitherFan) {
    sonar::frame_trailer t = default_trailer();
    t.angle0_deg = 50.0f;
    t.angle_step_deg = -100.0f / 24.0f;
    std::vector<uint8_t> f = make_frame(25, 1000, 50.0f, 30, 16918, 19, 355);
    const frame_header h = decode_header(f.data());
    const overlay_scale metric = overlay_scale::of(h, &t), bins = overlay_scale::of(h, nullptr);
    EXPECT_EQ(sector_overlay::peak_text(h, &t, metric), "peak 0.552 m  -29.2 deg  level 16918");
    EXPECT_EQ(sector_overlay::peak_text(h, nullptr, bins), "peak bin 355  -29.2 deg (header)  level 16918");
    overlay_status st;
    st.pointer_valid = true;
    const double drawn = 50.0 - 19 * 100.0 / 24.0;  // the maps' angle of row 19
    st.pointer = cv::Point(static_cast<int>(std::lround(500 + 400 * std::sin(drawn * kPi / 180))),
                           static_cast<int>(std::lround(400 * std::cos(drawn * kPi / 180))));
    EXPECT_NE(sector_overlay::pointer_text(st, metric).find("  -29.2 deg"), std::string::npos)
        << sector_overlay::pointer_text(st, metric);

    const sonar::frame_trailer left = default_trailer();
    const std::vector<uint8_t> middle = make_frame(25, 1000, -50.0f, 30, 16918, 12, 355);
    const frame_header hm = decode_header(middle.data());
    ASSERT_LT(left.angle_of_row(12), 0.0);  // -50 + 12 x 4.1666665: a hair below 0
    EXPECT_EQ(sector_overlay::peak_text(hm, &left, overlay_scale::of(hm, &left)),
              "peak 0.552 m  0.0 deg  level 16918");
    EXPECT_EQ(sector_overlay::peak_text(hm, nullptr, overlay_scale::of(hm, nullptr)),
              "peak bin 355  0.0 deg (header)  level 16918");
    const std::vector<uint8_t> right_middle = make_frame(25, 1000, 50.0f, 30, 16918, 12, 355);
    const frame_header hr = decode_header(right_middle.data());
    EXPECT_EQ(sector_overlay::peak_text(hr, &t, overlay_scale::of(hr, &t)),
              "peak 0.552 m  0.0 deg  level 16918");
}

// The source of the words, top left under the status line: SIMULATED or REPLAY,
// nothing for the board's own capture, a source not stated or a bare frame.
TEST(Overlay, SourceReadoutWhenTheWordsAreNotTheBoardsOwn) {
    struct Case {
        sonar::frame_source source;
        bool trailer;
        const char* text;
    };
    const Case cases[] = {{sonar::frame_source::simulated, true, "SIMULATED"},
                          {sonar::frame_source::replayed, true, "REPLAY"},
                          {sonar::frame_source::captured, true, ""},
                          {sonar::frame_source::unstated, true, ""},
                          {sonar::frame_source::simulated, false, ""}};
    const cv::Rect box(4, 46, 120, 22);  // the line's band and letters
    std::vector<cv::Mat> shown;
    for (const Case& c : cases) {
        sonar::frame_trailer t = default_trailer();
        t.source = c.source;
        EXPECT_EQ(sector_overlay::source_text(c.trailer ? &t : nullptr), c.text);
        const cv::Mat m = picture(frame_with(c.trailer ? &t : nullptr), true);
        shown.push_back(m(box).clone());
        // White letters on the grey band; the dark picture has little green there.
        cv::Mat green;
        cv::extractChannel(m(box), green, 1);
        double lo, hi;
        cv::minMaxLoc(green, &lo, &hi);
        if (*c.text) {
            EXPECT_GT(hi, 200.0) << c.text << ": no letters drawn";
        } else {
            EXPECT_LT(hi, 100.0) << int(c.source) << ": drawn where nothing should be";
        }
    }
    EXPECT_GT(cv::norm(shown[0], shown[1], cv::NORM_INF), 0.0) << "SIMULATED and REPLAY look alike";
}

// A trailer whose scale is not usable is drawn as a frame without one.
TEST(Overlay, RingLabelsCarryTheStepsDecimals) {
    const sonar::frame_trailer t = default_trailer();
    const overlay_scale metric = overlay_scale::of(make_header(), &t), bins = overlay_scale::of(make_header(), nullptr);
    EXPECT_EQ(sector_overlay::ring_label(0.5, metric, 0.25), "0.50 m");
    EXPECT_EQ(sector_overlay::ring_label(1.25, metric, 0.25), "1.25 m");
    EXPECT_EQ(sector_overlay::ring_label(1.5, metric, 0.5), "1.5 m");
    EXPECT_EQ(sector_overlay::ring_label(2.0, metric, 1.0), "2 m");
    EXPECT_EQ(sector_overlay::ring_label(0.15, metric, 0.05), "0.15 m");
    EXPECT_EQ(sector_overlay::ring_label(400, bins, 200), "400 bins");
    EXPECT_EQ(bins.ring_step(), 200.0);
    overlay_scale wide = metric;
    wide.bin = 0.01;  // 10 m over 1000 bins
    EXPECT_EQ(wide.ring_step(), 2.0);
}

TEST(Overlay, AnUnusableScaleFallsBackToBins) {
    sonar::frame_trailer t = default_trailer();
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        t.bin_m = bad;
        EXPECT_FALSE(overlay_scale::of(make_header(), &t).metric) << bad;
    }
}

TEST(FrameStats, LostFramesAreTheGapsInTheSequence) {
    frame_stats s;
    const auto t0 = frame_stats::clock::now();
    const uint64_t seqs[] = {105, 106, 109, 110, 110, 114, 0, 1, 3};  // a restart at 0
    for (std::size_t k = 0; k < sizeof seqs / sizeof seqs[0]; ++k) {
        const sonar::frame_trailer t = default_trailer(seqs[k]);
        s.update(&t, t0 + std::chrono::milliseconds(33 * k));
    }
    EXPECT_EQ(s.lost(), 2u + 3u + 1u);
    EXPECT_NEAR(s.fps(), 1000.0 / 33.0, 0.01);
    s.update(nullptr, t0 + std::chrono::milliseconds(33 * 9));  // a bare frame counts no loss
    EXPECT_EQ(s.lost(), 6u);
}

// Through the whole frame: the trailer is decoded and the gaps counted.
TEST(FrameStats, ProcessFrameCountsGaps) {
    viewer_state s;
    std::ostringstream log;
    for (uint64_t seq : {0, 1, 4}) {
        const sonar::frame_trailer t = default_trailer(seq);
        const auto f = frame_with(&t);
        ASSERT_TRUE(process_frame(s, f.data(), f.size(), nullptr, log).shown);
        EXPECT_TRUE(s.has_trailer);
        EXPECT_EQ(s.trailer.sequence, seq);
    }
    EXPECT_EQ(s.stats.lost(), 2u);
}

}  // namespace

namespace {

TEST(Overlay, ColourBarIsLabelledInTheFramesConversion) {
    sonar::frame_trailer t = default_trailer();
    using labels = sector_overlay::bar_labels;
    auto same = [](const labels& a, const labels& b) {
        return a.heading == b.heading && a.top == b.top && a.bottom == b.bottom;
    };
    t.minval = 100;
    t.maxval = 24000;
    EXPECT_TRUE(same(sector_overlay::colour_bar_labels(&t), {"level", "24000", "100"}));
    EXPECT_TRUE(same(sector_overlay::colour_bar_labels(nullptr), {"byte", "255", "0"}));
    t.conversion = sonar::frame_conversion::decibel;
    t.log_db = 60.0f;
    EXPECT_TRUE(same(sector_overlay::colour_bar_labels(&t), {"dB", "0", "-60"}));
    t.log_db = 42.5f;
    EXPECT_TRUE(same(sector_overlay::colour_bar_labels(&t), {"dB", "0", "-42.5"}));
    // A decibel frame without a usable span says only what it knows.
    t.log_db = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(same(sector_overlay::colour_bar_labels(&t), {"level", "24000", "100"}));
    t.conversion = sonar::frame_conversion::compensated;
    t.flags = sonar::kTrailerFlagCompensation;
    t.treshold = 0.25f;
    EXPECT_TRUE(same(sector_overlay::colour_bar_labels(&t), {"ratio", "1", "0.25"}));
}

TEST(Overlay, ReadoutShowsTheImagingMode) {
    sonar::frame_trailer t = default_trailer();
    EXPECT_EQ(sector_overlay::imaging_text(&t), "imaging das");
    t.imaging = sonar::frame_imaging::cf;
    EXPECT_EQ(sector_overlay::imaging_text(&t), "imaging cf");
    t.imaging = sonar::frame_imaging::dmas;
    EXPECT_EQ(sector_overlay::imaging_text(&t), "imaging dmas");
    t.imaging = static_cast<sonar::frame_imaging>(7);
    EXPECT_EQ(sector_overlay::imaging_text(&t), "imaging 7 (unknown)");
    EXPECT_EQ(sector_overlay::imaging_text(nullptr), "");
}

// The decibel bar is drawn anew when only the span changes.
TEST(Overlay, ANewDecibelSpanRedrawsTheBar) {
    sonar::frame_trailer t = default_trailer();
    t.conversion = sonar::frame_conversion::decibel;
    t.log_db = 60.0f;
    const frame_header h = make_header();
    sector_overlay o;
    cv::Mat a(kSectorRows, kSectorCols, CV_8UC3, cv::Scalar::all(0)), b = a.clone();
    o.draw(a, h, &t, overlay_status{});
    t.log_db = 30.0f;
    o.draw(b, h, &t, overlay_status{});
    EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 0.0);
}

}  // namespace
// The first rate is shown as soon as there is one, not half a second later: a
// snapshot of a few frames showed 0.0 fps.
TEST(Overlay, TheFirstRateShowsAtOnce) {
    const sonar::frame_trailer t = default_trailer();
    const frame_header h = make_header();
    sector_overlay overlay;
    cv::Mat first(kSectorRows, kSectorCols, CV_8UC3, cv::Scalar::all(0)), second = first.clone();
    overlay_status st;
    overlay.draw(first, h, &t, st);
    st.fps = 29.96;
    overlay.draw(second, h, &t, st);
    const cv::Rect status_line(0, 22, 400, 24);
    EXPECT_GT(cv::norm(first(status_line), second(status_line), cv::NORM_INF), 0.0);
}

// Spoke labels stand just inside the rim, ring labels beside the fan's right edge:
// for every fan and span, no two labels overlap (a ring at the rim went under the
// outermost spoke's, as "30 deg" on "3.5 m" at fi0 -30).
TEST(Overlay, NoTwoLabelsOverlap) {
    for (const float fi0 : {-10.0f, -20.0f, -30.0f, -40.0f, -45.0f, -50.0f, -60.0f, -75.0f, -90.0f})
        for (const double span_m : {0.4, 0.9, 1.8, 2.5, 3.6, 5.0, 7.2, 11.0}) {
            sonar::frame_trailer t = default_trailer();
            t.angle0_deg = fi0;
            t.angle_step_deg = -2.0f * fi0 / 24.0f;
            t.bin_m = float(span_m / 1000.0);
            t.range0_m = -0.08f;
            std::vector<uint8_t> f = make_frame(25, 1000, fi0, 30, 100, 12, 500);
            append_trailer(f, t);
            viewer_state s;
            s.overlay_on = true;
            std::ostringstream log;
            ASSERT_TRUE(process_frame(s, f.data(), f.size(), nullptr, log).shown);
            const std::vector<cv::Rect>& boxes = s.overlay.label_boxes();
            EXPECT_GT(boxes.size(), 2u) << "fi0 " << fi0 << " span " << span_m;
            for (std::size_t i = 0; i < boxes.size(); ++i)
                for (std::size_t j = i + 1; j < boxes.size(); ++j)
                    EXPECT_EQ((boxes[i] & boxes[j]).area(), 0)
                        << "fi0 " << fi0 << " span " << span_m << ": labels " << i << " and " << j;
        }
}

namespace {

frame_origin from_sender(uint32_t ip, uint16_t port, bool after_seek = false) {
    frame_origin o;
    o.src_ip = ip;
    o.src_port = port;
    o.after_seek = after_seek;
    return o;
}

// A trailer that disagrees with its header is not drawn as given: the frame is
// shown as a bare one, the readout says why, and the log says so once.
TEST(IgnoredTrailer, ForgedFieldsFallBackToTheHeader) {
    struct row {
        const char* name;
        void (*forge)(sonar::frame_trailer&);
        const char* why;
    };
    const row rows[] = {
        {"angle0", [](sonar::frame_trailer& t) { t.angle0_deg = 10.0f; }, "angle0_deg disagrees with the header's fi0"},
        {"range0", [](sonar::frame_trailer& t) { t.range0_m = 3e38f; }, "range0_m out of range"},
        {"bin NaN", [](sonar::frame_trailer& t) { t.bin_m = NAN; }, "bin_m not a positive number"},
        {"pcm_length", [](sonar::frame_trailer& t) { t.pcm_length = 4000; }, "width disagrees with pcm_length / env_sf"},
    };
    for (const row& r : rows) {
        viewer_state s;
        s.overlay_on = true;
        std::ostringstream log;
        sonar::frame_trailer t = default_trailer(3);
        r.forge(t);
        const auto f = frame_with(&t);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(process_frame(s, f.data(), f.size(), nullptr, log).shown);
        EXPECT_FALSE(s.has_trailer) << r.name;
        ASSERT_NE(s.trailer_ignored, nullptr) << r.name;
        EXPECT_STREQ(s.trailer_ignored, r.why) << r.name;
        EXPECT_EQ(count_of_text(log.str(), "Ignoring a frame trailer: "), 1u) << log.str();
        const overlay_scale sc = overlay_scale::of(s.header, nullptr);
        EXPECT_EQ(sector_overlay::peak_text(s.header, nullptr, sc), "peak bin 355  -29.2 deg (header)  level 16918");
        overlay_status st;
        st.trailer_ignored = s.trailer_ignored;
        EXPECT_NE(sector_overlay::status_text(st, sc).find(std::string("trailer ignored: ") + r.why),
                  std::string::npos);
    }
}

TEST(IgnoredTrailer, APeakOutsideTheImageIsShownAsSuch) {
    const sonar::frame_trailer t = default_trailer();
    const auto f = frame_with(&t, 500, 99, 60000);
    viewer_state s;
    std::ostringstream log;
    ASSERT_TRUE(process_frame(s, f.data(), f.size(), nullptr, log).shown);
    EXPECT_TRUE(s.has_trailer) << "the header's own fault: the trailer is not blamed";
    EXPECT_EQ(sector_overlay::peak_text(s.header, &s.trailer, overlay_scale::of(s.header, &s.trailer)),
              "peak outside the image (row 99, bin 60000)  level 500");
}

// Two boards on one group: the first stays shown, its maps are not rebuilt for the
// other's frames, each has its own count, and the other is reported once.
TEST(Senders, ASecondBoardIsReportedAndNotDrawn) {
    viewer_state s;
    std::ostringstream log;
    const auto t0 = drop_reporter::clock::now();
    std::vector<uint8_t> a_frame, b_frame;
    int rebuilds = 0;
    for (uint64_t k = 0; k < 20; ++k) {
        const sonar::frame_trailer ta = default_trailer(100 + k), tb = default_trailer(5000 + 2 * k);
        std::vector<uint8_t> a = make_frame(25, 1000, -50.0f, 30, 9, 1, 3);
        append_trailer(a, ta);
        std::vector<uint8_t> b = make_frame(9, 400, -30.0f, 30, 9, 1, 3);
        sonar::frame_trailer tb9 = tb;
        tb9.pcm_length = 800;
        tb9.angle0_deg = -30.0f;
        tb9.angle_step_deg = 60.0f / 8.0f;
        append_trailer(b, tb9);
        const auto now = t0 + std::chrono::milliseconds(33 * k);
        const frame_result ra = process_frame(s, from_sender(0x7f000001, 40000), a.data(), a.size(), nullptr, log, now);
        const frame_result rb = process_frame(s, from_sender(0x7f000001, 40001), b.data(), b.size(), nullptr, log,
                                              now + std::chrono::milliseconds(10));
        rebuilds += ra.geometry_changed + rb.geometry_changed;
        EXPECT_TRUE(ra.shown) << k;
        EXPECT_EQ(rb.shown, k == 0) << k << ": a new sender is shown until the first comes back";
        EXPECT_EQ(rb.other_sender, k > 0) << k;
    }
    EXPECT_LE(rebuilds, 3) << "the maps follow one board";
    EXPECT_EQ(s.stats.lost(), 0u) << "the other's numbers are not this one's gaps";
    EXPECT_EQ(count_of_text(log.str(), "Another sender on the group: 127.0.0.1:40001"), 1u) << log.str();
    EXPECT_EQ(s.senders.others(t0 + std::chrono::milliseconds(700)), 1u);
    overlay_status st;
    st.other_senders = 1;
    EXPECT_NE(sector_overlay::status_text(st, overlay_scale::of(s.header, &s.trailer)).find("1 other sender not shown"),
              std::string::npos);
}

TEST(Senders, ARestartedBoardOnANewPortIsShown) {
    viewer_state s;
    std::ostringstream log;
    const auto t0 = drop_reporter::clock::now();
    const sonar::frame_trailer t = default_trailer();
    const auto f = frame_with(&t);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(process_frame(s, from_sender(1, 40000), f.data(), f.size(), nullptr, log,
                                  t0 + std::chrono::milliseconds(33 * k)).shown);
    for (int k = 3; k < 6; ++k)
        EXPECT_TRUE(process_frame(s, from_sender(1, 40002), f.data(), f.size(), nullptr, log,
                                  t0 + std::chrono::milliseconds(33 * k)).shown);
    EXPECT_EQ(log.str().find("Another sender"), std::string::npos) << log.str();
}

TEST(Senders, SourceChoosesTheBoard) {
    viewer_state s;
    sender_id only;
    std::string why;
    ASSERT_TRUE(parse_sender("10.0.0.2", only, why)) << why;
    s.senders.fix(only);
    std::ostringstream log;
    const sonar::frame_trailer t = default_trailer();
    const auto f = frame_with(&t);
    EXPECT_FALSE(process_frame(s, from_sender(0x0a000001, 1), f.data(), f.size(), nullptr, log).shown);
    EXPECT_TRUE(process_frame(s, from_sender(0x0a000002, 7), f.data(), f.size(), nullptr, log).shown);
    for (const char* bad : {"10.0.0", "10.0.0.256", "10.0.0.1:0", "10.0.0.1:x", "", "01.0.0.1"})
        EXPECT_FALSE(parse_sender(bad, only, why)) << bad;
    ASSERT_TRUE(parse_sender("127.0.0.1:40000", only, why));
    EXPECT_EQ(only.port, 40000);
    EXPECT_EQ(sender_text(only), "127.0.0.1:40000");
}

// In a replay a seek is no loss; a gap inside a continuous play is.
TEST(FrameStats, ASeekIsNoLoss) {
    viewer_state s;
    std::ostringstream log;
    const struct {
        uint64_t seq;
        bool after_seek;
    } frames[] = {{0, true}, {1, false}, {2, false}, {900, true}, {901, false}, {3, true}, {5, false}};
    for (const auto& fr : frames) {
        const sonar::frame_trailer t = default_trailer(fr.seq);
        const auto f = frame_with(&t);
        ASSERT_TRUE(process_frame(s, from_sender(1, 1, fr.after_seek), f.data(), f.size(), nullptr, log).shown);
    }
    EXPECT_EQ(s.stats.lost(), 1u);
}

}  // namespace

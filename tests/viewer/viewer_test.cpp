/*
 * Drives process_frame with hand-made datagrams and checks what it leaves in the viewer_state:
 * maps, geometry, counters and the shown picture. The tests cover when the maps are rebuilt, how
 * unusable datagrams are dropped and logged, how trackbar moves take effect, and that steady
 * drawing allocates no matrix. The last one changes settings after a single frame and calls
 * redraw_shown_frame, which needs a frame shown before and must give the picture a new viewer with
 * those settings would draw.
 */
#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/viewer.h"
#include "mat_alloc_counter.h"
#include "test_frames.h"

namespace {

// Counts occurrences, not lines: two on one line count twice. The search resumes one character
// after each match, so overlapping matches count too.
int count_lines(const std::string& s, const std::string& what) {
    int n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(FrameLoop, FirstFrameRebuildsTheMapsAndTheSameGeometryDoesNot) {
    viewer_state s;
    std::ostringstream log;
    const auto f = make_frame(25, 1000, -50.0f, 30, 1, 2, 3, 100);
    EXPECT_TRUE(process_frame(s, f.data(), f.size(), nullptr, log).geometry_changed);
    EXPECT_EQ(s.geometry.map_width, 1000);
    EXPECT_EQ(s.geometry.map_height, 25);
    EXPECT_EQ(s.geometry.map_fi0, -50.0f);
    const frame_result again = process_frame(s, f.data(), f.size(), nullptr, log);
    EXPECT_TRUE(again.shown);
    EXPECT_FALSE(again.geometry_changed);
    EXPECT_EQ(s.header.max_val, 1u);
    EXPECT_EQ(s.header.fps, 30);
}

TEST(FrameLoop, DatagramsThatDoNotFitAreDroppedAndReportedOncePerSecond) {
    viewer_state s;
    std::ostringstream log;
    const auto good = make_frame(25, 300, -50.0f, 30, 1, 2, 3, 100);
    process_frame(s, good.data(), good.size(), nullptr, log);
    const cv::Mat before = s.shown_image.clone();

    const auto zero_height = make_frame(0, 300, -50.0f, 30, 1, 2, 3);
    const auto zero_width = make_frame(25, 0, -50.0f, 30, 1, 2, 3);
    // The times are passed in, so the pacing does not depend on how fast the test runs. The drop
    // at 0 ms is reported, those at 100, 200 and 900 ms fall within the same second and are only
    // counted, and the one at 1500 ms is reported together with those 3.
    const auto t0 = drop_reporter::clock::time_point{} + std::chrono::hours(1);
    struct row {
        const uint8_t* data;
        std::size_t len;
        int ms;
    };
    // A short frame (one byte missing; the rest of the buffer is not read), a
    // header cut off, and both kinds of empty image, close together, then later.
    const row rows[] = {{good.data(), good.size() - 1, 0},
                        {good.data(), 10, 100},
                        {zero_height.data(), zero_height.size(), 200},
                        {zero_width.data(), zero_width.size(), 900},
                        {good.data(), 17, 1500}};
    for (const row& r : rows) {
        const frame_result res =
            process_frame(s, r.data, r.len, nullptr, log, t0 + std::chrono::milliseconds(r.ms));
        EXPECT_FALSE(res.shown);
    }
    EXPECT_EQ(s.drops.dropped(), 5u);
    const std::string text = log.str();
    EXPECT_EQ(count_lines(text, "Dropped a datagram"), 2) << text;
    EXPECT_NE(text.find("Dropped a datagram of 7516 bytes: shorter than its header announces "
                        "(height 25, width 300, needs 7517 bytes)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("3 more dropped since the last report"), std::string::npos) << text;
    EXPECT_EQ(s.geometry.map_width, 300) << "a dropped datagram changes nothing";
    cv::Mat diff;
    cv::absdiff(before, s.shown_image, diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
}

TEST(FrameLoop, CropTrackbarRebuildsTheMaps) {
    viewer_state s;
    std::ostringstream log;
    // Before the first frame a Crop move works on the zero geometry and does no harm.
    on_crop_trackbar(7, &s);
    EXPECT_EQ(s.crop_pos, 7);
    const auto f = make_frame(25, 250, 50.0f, 30, 1, 2, 3, 100);
    process_frame(s, f.data(), f.size(), nullptr, log);
    // 250 samples over 500 pixels make 2 pixels a sample: row 13 is 6.5 samples, under the crop of
    // 7, and row 14 is exactly 7. So the crop set before the first frame was used for its maps.
    EXPECT_EQ(s.range_map.at<float>(13, 500), -1.0f);
    EXPECT_EQ(s.range_map.at<float>(14, 500), 7.0f);
    EXPECT_NE(s.renderer.sector_image().at<uint8_t>(30, 500), 0) << "shown before the move";
    on_crop_trackbar(25, &s);
    EXPECT_EQ(s.range_map.at<float>(49, 500), -1.0f);
    EXPECT_EQ(s.range_map.at<float>(50, 500), 25.0f);
    // The next frame is drawn through the new maps: the blanked disc is background.
    process_frame(s, f.data(), f.size(), nullptr, log);
    // Row 30 is sample 15, now under the crop of 25; row 60 is sample 30 and still shows the fill
    // value.
    EXPECT_EQ(s.renderer.sector_image().at<uint8_t>(30, 500), 0);
    EXPECT_EQ(s.renderer.sector_image().at<uint8_t>(60, 500), 100);
    on_video_trackbar(1, &s);
    on_calib_trackbar(1, &s);
    EXPECT_EQ(s.video_pos, 1);
    EXPECT_EQ(s.calib_pos, 1);
    on_crop_trackbar(9, nullptr);  // no state to act on: nothing happens
    EXPECT_EQ(s.crop_pos, 25);
}

TEST(FrameLoop, NoMatrixIsAllocatedPerFrame) {
    viewer_state s;
    std::ostringstream log;
    const auto f = make_frame(25, 1000, -50.0f, 30, 77, 10, 400, 120);
    // Two frames go first, so that building the maps and the marker's move off the corner are over
    // before the counter starts.
    process_frame(s, f.data(), f.size(), nullptr, log);
    process_frame(s, f.data(), f.size(), nullptr, log);
    const uint8_t* picture = s.shown_image.data;

    mat_alloc_counter counter;
    constexpr int kFrames = 20;
    for (int k = 0; k < kFrames; ++k) process_frame(s, f.data(), f.size(), nullptr, log);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(s.shown_image.data, picture) << "the picture buffer is reused";
}

namespace {

// What a user changes while a replay is paused, applied to a state.
struct PausedChange {
    const char* what;
    // Has to leave picture_stale set, which the test checks: the trackbar callbacks do it
    // themselves, the pointer and key entries set it by hand.
    void (*apply)(viewer_state& s);
};

// A viewer that has the settings of `like` and draws `f` as its first frame.
cv::Mat first_picture_with_settings_of(const viewer_state& like, const std::vector<uint8_t>& f) {
    // A setting that affects the picture has to be copied here, or the comparison in the test
    // below fails although the redraw is right.
    viewer_state s;
    s.overlay_on = like.overlay_on;
    s.crop_pos = like.crop_pos;
    s.video_pos = like.video_pos;
    s.calib_pos = like.calib_pos;
    s.pointer_valid = like.pointer_valid;
    s.pointer = like.pointer;
    std::ostringstream log;
    process_frame(s, f.data(), f.size(), nullptr, log);
    return s.shown_image.clone();
}

}  // namespace

TEST(FrameLoop, APausedFrameIsRedrawnWithTheSettingsOfNow) {
    auto f = make_frame(25, 1000, -50.0f, 30, 16918, 5, 355);
    for (std::size_t i = kHeaderBytes; i < f.size(); ++i) f[i] = uint8_t(i * 7 % 251);
    append_trailer(f, default_config_trailer(7));
    std::ostringstream log;
    viewer_state s;
    s.overlay_on = true;
    EXPECT_FALSE(redraw_shown_frame(s)) << "no frame shown yet";
    process_frame(s, f.data(), f.size(), nullptr, log);
    // A redraw is not a new frame, so the frame rate and the loss count must stay at these values.
    const double fps = s.stats.fps();
    const uint64_t lost = s.stats.lost();

    const PausedChange changes[] = {
        {"Crop", [](viewer_state& v) { on_crop_trackbar(120, &v); }},
        {"Video", [](viewer_state& v) { on_video_trackbar(1, &v); }},
        {"Calib", [](viewer_state& v) { on_calib_trackbar(1, &v); }},
        {"pointer", [](viewer_state& v) {
             // 20 columns and 200 rows from the apex make 201 pixels, or 402 samples, at 5.7
             // degrees: inside the fan and past the crop of 120 set above.
             v.pointer = cv::Point(520, 200);
             v.pointer_valid = true;
             v.picture_stale = true;
         }},
        {"key g", [](viewer_state& v) {
             v.overlay_on = false;
             v.picture_stale = true;
         }},
    };
    for (const PausedChange& c : changes) {
        // The changes pile up in s, so each redraw is compared with a new viewer holding all
        // settings so far. The clone is needed because a plain cv::Mat copy would share its pixels
        // with the redrawn picture.
        const cv::Mat before = s.shown_image.clone();
        c.apply(s);
        EXPECT_TRUE(s.picture_stale) << c.what;
        ASSERT_TRUE(redraw_shown_frame(s)) << c.what;
        EXPECT_FALSE(s.picture_stale) << c.what;
        EXPECT_GT(cv::norm(before, s.shown_image, cv::NORM_L1), 0.0) << c.what << " changed nothing";
        EXPECT_EQ(cv::norm(first_picture_with_settings_of(s, f), s.shown_image, cv::NORM_INF), 0.0)
            << c.what << ": not the picture the frame gets with these settings";
        EXPECT_EQ(s.stats.fps(), fps) << c.what;
        EXPECT_EQ(s.stats.lost(), lost) << c.what;
    }
}

/*
 * Draws the measuring overlay onto the coloured sector picture: spokes, range rings, a colour bar
 * and lines of readout text. draw is the entry: it derives a scale from the header and trailer,
 * rebuilds the static layer when its key has changed, lays that layer over the picture and then
 * adds the readout lines. The layer is drawn on a canvas of colour and alpha and packed into
 * opaque runs and single blended pixels, so an unchanged geometry costs copies and a few blends.
 * Readout lines are cached as small pictures and redrawn when their text changes. frame_stats
 * supplies the frame rate and sequence counts apart from the drawing.
 */
#include "core/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "core/sector.h"
#include "sonar/trailer_check.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
// Measuring and drawing must use the same font, scale and thickness, or the bands no longer fit
// their texts.
constexpr double kTextScale = 0.42;
const cv::Scalar kBand(24, 24, 24);
const cv::Scalar kText(255, 255, 255);
const cv::Scalar kLine(235, 235, 235);
constexpr uint8_t kLineAlpha = 150;  // rings and spokes let the echoes show through
constexpr int kSpokeLabelRadius = 474;

// fmt must take exactly one double. A result longer than 63 characters is cut off, not overrun.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

std::string sector_overlay::ring_label(double r, const overlay_scale& sc, double step) {
    if (!sc.metric) return format("%.0f", r) + " " + sc.unit();
    // As many decimals as the step has: 0.5 m, 0.25 m, 0.05 m.
    int decimals = 0;
    // The step is multiplied by ten until it is whole: 0.25 becomes 2.5, then 25, which gives two
    // decimals. The tolerance absorbs binary rounding, and the limit of four decimals ends the
    // loop for any step.
    for (double scaled = step; decimals < 4 && std::fabs(scaled - std::round(scaled)) > 1e-6; scaled *= 10.0)
        ++decimals;
    char fmt[8];
    std::snprintf(fmt, sizeof fmt, "%%.%df", decimals);
    return format(fmt, r) + " " + sc.unit();
}

namespace {

// The box of the dark band under a text whose baseline starts at `org`.
cv::Rect band_box(const std::string& text, cv::Point org) {
    int base = 0;
    const cv::Size size = cv::getTextSize(text, kFont, kTextScale, 1, &base);
    return cv::Rect(org.x - 3, org.y - size.height - 3, size.width + 6, size.height + base + 5);
}

// Text on a dark band; `org` is the baseline's left end; the band's box is returned.
cv::Rect band_text(cv::Mat& colour, cv::Mat* alpha, const std::string& text, cv::Point org) {
    const cv::Rect box = band_box(text, org);
    cv::rectangle(colour, box, kBand, cv::FILLED);
    if (alpha) cv::rectangle(*alpha, box, cv::Scalar(255), cv::FILLED);
    cv::putText(colour, text, org, kFont, kTextScale, kText, 1, cv::LINE_AA);
    return box;
}

int text_width(const std::string& text) {
    int base = 0;
    return cv::getTextSize(text, kFont, kTextScale, 1, &base).width;
}

// The apex is in row 0 at column kApexCol; angle 0 points straight down and positive angles go
// right. For d = 500 and 30 degrees the point is 250 columns right of the apex, in row 433.
cv::Point at_radius(double d, double angle_deg) {
    const double a = angle_deg * kPi / 180.0;
    return cv::Point(static_cast<int>(std::lround(kApexCol + d * std::sin(a))),
                     static_cast<int>(std::lround(d * std::cos(a))));
}

// An angle to one decimal and its unit; one that rounds to zero without a sign
// ("0.0 deg", not "-0.0 deg").
std::string angle_text(double deg) {
    std::string s = format("%.1f", deg);
    if (s == "-0.0") s = "0.0";
    return s + " deg";
}

bool finite_positive(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

// Metres need both a finite positive bin size and a finite start range. Otherwise the scale stays
// non-metric even with a trailer present, and draw then withholds the trailer from the layer, the
// peak and the imaging text.
overlay_scale overlay_scale::of(const frame_header& h, const sonar::frame_trailer* t) {
    overlay_scale s;
    s.width = h.width;
    s.height = h.height;
    s.fi0 = h.fi0;
    if (t && finite_positive(t->bin_m) && std::isfinite(t->range0_m)) {
        s.metric = true;
        s.range0 = t->range0_m;
        s.bin = t->bin_m;
    }
    return s;
}

// Picks the smallest step of the form 1, 2, 2.5 or 5 times a power of ten that divides the span
// into at most 8 parts. For a span of 10 the decade is 1: step 1 gives 10 parts, step 2 gives 5,
// so 2 is returned. For 50, step 5 still gives 10 parts and the next decade's 10 is taken. In bins
// the step is at least 1; an empty or non-finite span gives 1.
double overlay_scale::ring_step() const {
    const double span = std::fabs(bin * width);
    if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
    double decade = std::pow(10.0, std::floor(std::log10(span / 6.0)));
    for (int k = 0; k < 4; ++k, decade *= 10.0)
        for (double m : {1.0, 2.0, 2.5, 5.0})
            if (span / (m * decade) <= 8.0) return metric ? m * decade : std::max(1.0, m * decade);
    return span;
}

double overlay_scale::row_angle(const frame_header& h, const sonar::frame_trailer* t,
                                double r) const {
    if (metric && t && std::isfinite(t->angle0_deg) && std::isfinite(t->angle_step_deg))
        return t->angle_of_row(r);
    // Without usable trailer angles the rows spread evenly from fi0 at row 0 to -fi0 at the last
    // row: with 5 rows and fi0 = 60, row 1 is at 30 degrees. A single row would divide by zero, so
    // it gets fi0 itself.
    if (h.height < 2) return h.fi0;
    return h.fi0 - r * 2.0 * h.fi0 / (h.height - 1);
}

// Keeps one sequence count per sender, so that the numbers of two senders do not run through the
// same count. The active count lives in seq_; the others are parked in others_ under their keys.
// Call it before update for a frame of that sender.
void frame_stats::use_sender(uint64_t key) {
    if (key == sender_) return;
    auto it = std::find_if(others_.begin(), others_.end(), [&](const auto& o) { return o.first == key; });
    if (it == others_.end()) {
        // The cap bounds the memory when many senders come and go; one whose count was dropped
        // starts a fresh count when it returns.
        if (others_.size() >= 64) others_.erase(others_.begin());  // the longest unused
        others_.emplace_back(sender_, seq_);
        seq_ = sonar::sequence_count();
    } else {
        // Swapping in place parks the old count in the slot the new one came from, so the list
        // does not grow.
        std::swap(seq_, it->second);
        it->first = sender_;
    }
    sender_ = key;
}

// A frame without a trailer still counts for the rate, though not for the sequence.
void frame_stats::update(const sonar::frame_trailer* t, clock::time_point now) {
    if (t) seq_.add(t->sequence);
    if (have_time_) {
        const double dt = std::chrono::duration<double>(now - last_).count();
        if (dt > 0.0) {
            const double f = 1.0 / dt;
            // The first rate is taken as it is, later ones are smoothed: at 20 fps, a gap of 0.1 s
            // (10 fps) gives 0.9 x 20 + 0.1 x 10 = 19. A gap of zero or less is skipped, as it has
            // no rate.
            fps_ = fps_ > 0.0 ? 0.9 * fps_ + 0.1 * f : f;
        }
    }
    last_ = now;
    have_time_ = true;
}

// Everything the static layer's look depends on has to be compared here; a new input to
// build_layer needs a field in the key, or a stale layer stays on the picture.
bool sector_overlay::key::operator==(const key& o) const {
    // fi0 compared bit for bit: a NaN geometry stays one geometry.
    return width == o.width && height == o.height && crop == o.crop &&
           std::memcmp(&fi0, &o.fi0, sizeof fi0) == 0 && metric == o.metric &&
           range0 == o.range0 && bin == o.bin && minval == o.minval && maxval == o.maxval &&
           compensated == o.compensated && treshold == o.treshold && conversion == o.conversion &&
           std::memcmp(&log_db, &o.log_db, sizeof log_db) == 0;
}

namespace {

// The static layer while it is drawn: its colours, its alpha (0 where the picture
// shows through) and the boxes of the labels drawn so far.
struct layer_canvas {
    explicit layer_canvas(std::vector<cv::Rect>& label_boxes) : boxes(label_boxes) {}
    cv::Mat colour{kSectorRows, kSectorCols, CV_8UC3, cv::Scalar::all(0)};
    cv::Mat alpha{kSectorRows, kSectorCols, CV_8UC1, cv::Scalar(0)};
    std::vector<cv::Rect>& boxes;
};

// Spokes every 10 degrees inside the fan of half-angle half, from the inner radius to
// the rim, labelled just inside the rim.
void draw_spokes(layer_canvas& c, double inner, double half) {
    for (int a = -90; a <= 90; a += 10) {
        // The tolerance keeps a spoke that lies exactly on the fan's edge.
        if (std::fabs(double(a)) > half + 1e-6) continue;
        cv::line(c.colour, at_radius(inner, a), at_radius(500.0, a), kLine, 1, cv::LINE_8);
        cv::line(c.alpha, at_radius(inner, a), at_radius(500.0, a), cv::Scalar(kLineAlpha), 1,
                 cv::LINE_8);
    }
    // Labels come in a second pass, so that no spoke is drawn across one. Their boxes are recorded
    // for draw_rings to keep clear of.
    for (int a = -90; a <= 90; a += 10) {
        if (std::fabs(double(a)) > half + 1e-6) continue;
        const std::string text = std::to_string(a) + " deg";
        const cv::Point at = at_radius(kSpokeLabelRadius, a);
        c.boxes.push_back(
            band_text(c.colour, &c.alpha, text, cv::Point(at.x - text_width(text) / 2, at.y + 4)));
    }
}

// Rings at round steps of the shown span, labelled beside the fan's right edge. Beside
// the fan's edge a ring near the rim meets the outermost spoke's label, and on a wide
// fan close rings meet each other's: a gap of two pixels at least, or the ring goes
// unlabelled.
void draw_rings(layer_canvas& c, const overlay_scale& sc, double inner, double half) {
    const double step = sc.ring_step();
    // The first multiple of the step at or beyond the inner radius: if that radius lies at 0.5 m
    // and the step is 2 m, the rings start at 2 m.
    const double first = std::ceil(sc.range_at_radius(inner) / step) * step;
    // Labels sit 3 degrees outside the fan, at 63 for a half-angle of 60. The cap at 86 keeps
    // those of a very wide fan below the apex row.
    const double label_angle = std::min(half + 3.0, 86.0);
    for (int k = 0; k < 64; ++k) {
        // Computed from k each time, so rounding errors do not add up from ring to ring. The loop
        // normally ends at the rim, radius 500; 64 is a backstop.
        const double r = first + k * step;
        const double d = sc.radius_of_range(r);
        if (d > 500.0) break;
        if (d < inner) continue;
        const int radius = static_cast<int>(std::lround(d));
        // cv::ellipse measures angles from the x axis towards positive y, which is down here, so
        // straight down is 90 and the fan spans 90 - half to 90 + half.
        cv::ellipse(c.colour, cv::Point(kApexCol, 0), cv::Size(radius, radius), 0.0, 90.0 - half,
                    90.0 + half, kLine, 1, cv::LINE_8);
        cv::ellipse(c.alpha, cv::Point(kApexCol, 0), cv::Size(radius, radius), 0.0, 90.0 - half,
                    90.0 + half, cv::Scalar(kLineAlpha), 1, cv::LINE_8);
        const std::string text =
            sector_overlay::ring_label(std::fabs(r) < step * 1e-6 ? 0.0 : r, sc, step);
        const cv::Point at = at_radius(d, label_angle);
        const cv::Point org(at.x + 2, at.y + 5);
        const cv::Rect box = band_box(text, org);
        const cv::Rect margin(box.x - 2, box.y - 2, box.width + 4, box.height + 4);
        bool clear = true;
        for (const cv::Rect& other : c.boxes)
            if ((margin & other).area() > 0) clear = false;
        if (clear) c.boxes.push_back(band_text(c.colour, &c.alpha, text, org));
    }
}

// The colour bar: JET from 255 (top) to 0, with the levels its ends stand for.
void draw_colour_bar(layer_canvas& c, const sector_overlay::bar_labels& labels) {
    const int bx = 968, bw = 14, by0 = 80, by1 = 260;  // below the two readout lines on the right
    cv::Mat ramp(256, 1, CV_8UC1), jet;
    // The ramp through applyColorMap yields the JET table itself: row v of jet is the colour of
    // grey value v.
    for (int v = 0; v < 256; ++v) ramp.at<uint8_t>(v) = static_cast<uint8_t>(v);
    cv::applyColorMap(ramp, jet, cv::COLORMAP_JET);
    cv::rectangle(c.colour, cv::Rect(bx - 2, by0 - 2, bw + 4, by1 - by0 + 5), kBand, cv::FILLED);
    cv::rectangle(c.alpha, cv::Rect(bx - 2, by0 - 2, bw + 4, by1 - by0 + 5), cv::Scalar(255), cv::FILLED);
    for (int y = by0; y <= by1; ++y) {
        // Maps the bar's rows linearly to grey values: y = 80 gives 255, y = 170 gives 127.5,
        // rounded to 128, and y = 260 gives 0.
        const int v = static_cast<int>(std::lround(255.0 * (by1 - y) / (by1 - by0)));
        cv::line(c.colour, cv::Point(bx, y), cv::Point(bx + bw - 1, y), jet.at<cv::Vec3b>(v), 1);
    }
    const std::string& heading = labels.heading;
    const std::string& top = labels.top;
    const std::string& bottom = labels.bottom;
    band_text(c.colour, &c.alpha, heading, cv::Point(bx + bw - text_width(heading), by0 - 8));
    band_text(c.colour, &c.alpha, top, cv::Point(bx - 6 - text_width(top), by0 + 8));
    band_text(c.colour, &c.alpha, bottom, cv::Point(bx - 6 - text_width(bottom), by1 + 2));
}

}  // namespace

// Redraws the static layer from nothing. Spokes go before rings, because draw_rings tests its
// labels against the boxes already recorded. A geometry that cannot be rendered gets no spokes or
// rings but keeps the colour bar.
void sector_overlay::build_layer(const overlay_scale& sc, const frame_header& h,
                                 const sonar::frame_trailer* t, int crop_pos) {
    label_boxes_.clear();
    layer_canvas c(label_boxes_);
    const bool fan = renderable_geometry(sc.width, sc.height, sc.fi0);
    const double half = fan ? std::min(90.0, std::fabs(double(sc.fi0))) : 0.0;
    // The cropped bins scaled to the rim radius of 500: a crop of 50 in 1000 bins gives 25. The
    // minimum of 24 keeps the lines from crowding together at the apex, and max(1, width) prevents
    // a division by zero.
    const double inner = std::max(24.0, double(crop_pos) * 500.0 / std::max(1, sc.width));
    if (fan) {
        draw_spokes(c, inner, half);
        draw_rings(c, sc, inner, half);
    }
    draw_colour_bar(c, colour_bar_labels(t));
    if (!sc.metric)
        band_text(c.colour, &c.alpha, "no trailer: range in bins, angles from the header",
                  cv::Point(8, kSectorRows - 10));
    pack_layer(c.colour, c.alpha);
    (void)h;
}

// Turns the canvas into lists that draw can replay without visiting transparent pixels. A row with
// alpha 0 0 150 255 255 255 0 becomes one blended pixel at column 2 and one run at column 3 of
// length 3, with 9 colour bytes.
void sector_overlay::pack_layer(const cv::Mat& colour, const cv::Mat& alpha) {
    runs_.clear();
    run_bytes_.clear();
    pixels_.clear();
    layer_pixels_ = 0;
    for (int i = 0; i < kSectorRows; ++i) {
        const uint8_t* a = alpha.ptr<uint8_t>(i);
        const cv::Vec3b* c = colour.ptr<cv::Vec3b>(i);
        for (int j = 0; j < kSectorCols;) {
            if (a[j] == 0) {
                ++j;
            } else if (a[j] < 255) {
                pixels_.push_back({uint16_t(i), uint16_t(j), c[j][0], c[j][1], c[j][2], a[j]});
                ++j;
                ++layer_pixels_;
            } else {
                const int j0 = j;
                while (j < kSectorCols && a[j] == 255) ++j;
                // The offset is taken before the bytes are appended, so it points at the run's own
                // first byte. An offset, unlike a pointer, survives the growth of run_bytes_.
                runs_.push_back({uint16_t(i), uint16_t(j0), uint16_t(j - j0), uint32_t(run_bytes_.size())});
                const uint8_t* p = colour.ptr<uint8_t>(i) + 3 * j0;
                run_bytes_.insert(run_bytes_.end(), p, p + 3 * (j - j0));
                layer_pixels_ += std::size_t(j - j0);
            }
        }
    }
}

// The decibel case is tested first and needs a finite positive log_db: 60 labels the bar from 0
// down to -60. If log_db is unusable, the labels fall through to the ratio or level ones.
sector_overlay::bar_labels sector_overlay::colour_bar_labels(const sonar::frame_trailer* t) {
    if (!t) return {"byte", "255", "0"};
    if (t->conversion == sonar::frame_conversion::decibel && std::isfinite(t->log_db) &&
        t->log_db > 0.0f)
        return {"dB", "0", format("-%g", double(t->log_db))};
    if (t->compensated()) return {"ratio", "1", format("%.3g", t->treshold)};
    return {"level", std::to_string(t->maxval), std::to_string(t->minval)};
}

std::string sector_overlay::imaging_text(const sonar::frame_trailer* t) {
    if (!t) return "";
    switch (t->imaging) {
    case sonar::frame_imaging::das: return "imaging das";
    case sonar::frame_imaging::cf: return "imaging cf";
    case sonar::frame_imaging::dmas: return "imaging dmas";
    }
    // Reached for a value outside the named ones, which is shown by its number.
    return "imaging " + std::to_string(static_cast<unsigned>(t->imaging)) + " (unknown)";
}

// A peak level of 0 means no echo. In metres the range is range0 + bin x column: 0.5 + 0.01 x 120
// reads "1.700 m". Without a metric scale the bin number is shown, and the angle is marked as
// coming from the header.
std::string sector_overlay::peak_text(const frame_header& h, const sonar::frame_trailer* t,
                                      const overlay_scale& sc) {
    if (h.max_val == 0) return "peak: none";
    if (!sonar::peak_in_image(h))
        return "peak outside the image (row " + std::to_string(h.max_row) + ", bin " +
               std::to_string(h.max_col) + ")  level " + std::to_string(h.max_val);
    const double angle = sc.row_angle(h, t, h.max_row);
    std::string s = "peak ";
    s += sc.metric ? format("%.3f m", sc.range0 + sc.bin * h.max_col) : "bin " + std::to_string(h.max_col);
    s += "  " + angle_text(angle);
    if (!sc.metric) s += " (header)";
    s += "  level " + std::to_string(h.max_val);
    return s;
}

std::string sector_overlay::status_text(const overlay_status& st, const overlay_scale& sc) {
    // No rate before a second frame.
    std::string s = st.fps > 0.0 ? format("%.1f fps", st.fps) : std::string("-- fps");
    s += sc.metric ? "  lost " + std::to_string(st.lost) : std::string("  lost ?");
    s += "  crop ";
    // The range up to which the picture is blanked; the default blanks only ranges
    // below 0 (bins before the chirp left), where nothing can reflect.
    const double crop_m = sc.range0 + sc.bin * st.crop_pos;
    s += sc.metric ? (crop_m > 0.0 ? format("%.3f m", crop_m) : std::string("none"))
                   : std::to_string(st.crop_pos) + " bins";
    if (st.recording) s += "  REC";
    if (st.calibrating) s += "  CAL";
    if (st.other_senders)
        s += "  " + std::to_string(st.other_senders) + " other sender" +
             (st.other_senders > 1 ? "s" : "") + " not shown";
    if (st.trailer_ignored) s += std::string("  trailer ignored: ") + st.trailer_ignored;
    return s;
}

// Converts the pointer back to range and angle, the inverse of at_radius: 300 columns right of the
// apex and 400 rows down is radius 500 and asin(0.6) = 36.9 degrees. Points beyond the rim or off
// the picture give an empty text, which put_line does not draw.
std::string sector_overlay::pointer_text(const overlay_status& st, const overlay_scale& sc) {
    if (!st.pointer_valid) return "";
    const double dx = st.pointer.x - kApexCol, dy = st.pointer.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d > 500.0 || st.pointer.y < 0 || st.pointer.y >= kSectorRows || st.pointer.x < 0 ||
        st.pointer.x >= kSectorCols)
        return "";
    const double angle = d > 0.0 ? std::asin(dx / d) * 180.0 / kPi : 0.0;
    const double r = sc.range_at_radius(d);
    return (sc.metric ? format("pointer %.3f m", r) : format("pointer bin %.1f", r)) + "  " +
           angle_text(angle);
}

std::string sector_overlay::source_text(const sonar::frame_trailer* t) {
    if (!t) return "";
    switch (t->source) {
        case sonar::frame_source::simulated: return "SIMULATED";
        case sonar::frame_source::replayed: return "REPLAY";
        default: return "";
    }
}

// Draws into the caller's picture in place, so it needs a freshly coloured sector each time; a
// second call on the same picture would blend the lines twice.
void sector_overlay::draw(cv::Mat& sector, const frame_header& h, const sonar::frame_trailer* t,
                          const overlay_status& st) {
    CV_Assert(sector.type() == CV_8UC3 && sector.rows == kSectorRows && sector.cols == kSectorCols);
    const overlay_scale sc = overlay_scale::of(h, t);
    key k;
    k.width = h.width;
    k.height = h.height;
    k.crop = st.crop_pos;
    k.fi0 = h.fi0;
    k.metric = sc.metric;
    k.range0 = sc.range0;
    k.bin = sc.bin;
    // Without a metric scale these fields keep their defaults, matching the null trailer given to
    // build_layer, so changing trailer values cause no rebuild.
    if (sc.metric) {
        k.minval = t->minval;
        k.maxval = t->maxval;
        k.compensated = t->compensated();
        k.treshold = t->treshold;
        k.conversion = t->conversion;
        k.log_db = t->log_db;
    }
    if (!built_ || !(k == key_)) {
        build_layer(sc, h, sc.metric ? t : nullptr, st.crop_pos);
        key_ = k;
        built_ = true;
    }

    // The layer: opaque runs copied, the lines blended pixel by pixel as
    // out = (layer x a + picture x (255 - a) + 127) / 255.
    for (const run& r : runs_)
        std::memcpy(sector.ptr<uint8_t>(r.row) + 3 * r.col, run_bytes_.data() + r.data, 3u * r.len);
    for (const pixel& p : pixels_) {
        uint8_t* q = sector.ptr<uint8_t>(p.row) + 3 * p.col;
        const unsigned a = p.alpha, na = 255u - p.alpha;
        // The 127 rounds to nearest: line value 235 at alpha 150 over black is (35250 + 127) / 255
        // = 138. The weights add up to 255, so the result fits a byte.
        q[0] = static_cast<uint8_t>((p.b * a + q[0] * na + 127u) / 255u);
        q[1] = static_cast<uint8_t>((p.g * a + q[1] * na + 127u) / 255u);
        q[2] = static_cast<uint8_t>((p.r * a + q[2] * na + 127u) / 255u);
    }

    // The readout in the corners outside the fan. The frame rate shown changes at
    // most twice a second, so that it can be read (and its line is not drawn anew
    // for every frame).
    const auto now = frame_stats::clock::now();
    // A first rate is shown at once (a short run, a snapshot of a few frames).
    if (now - fps_shown_at_ >= std::chrono::milliseconds(500) || (fps_shown_ <= 0.0 && st.fps > 0.0)) {
        fps_shown_ = st.fps;
        fps_shown_at_ = now;
    }
    // Only the status line gets the held rate; the caller's status is not altered.
    overlay_status shown = st;
    shown.fps = fps_shown_;
    put_line(sector, peak_, peak_text(h, sc.metric ? t : nullptr, sc), cv::Point(8, 18), false);
    put_line(sector, status_, status_text(shown, sc), cv::Point(8, 40), false);
    put_line(sector, pointer_, pointer_text(st, sc), cv::Point(kSectorCols - 8, 18), true);
    put_line(sector, imaging_, imaging_text(sc.metric ? t : nullptr), cv::Point(kSectorCols - 8, 40),
             true);
    // Takes the trailer itself, not the metric one, so a simulated or replayed frame is labelled
    // even when its scale is unusable.
    put_line(sector, source_, source_text(t), cv::Point(8, 62), false);
}

// Each line has its own patch, which holds the last text and its rendered picture; an unchanged
// text costs one copy. An empty text draws nothing and leaves the patch as it was.
void sector_overlay::put_line(cv::Mat& sector, text_patch& patch, const std::string& text,
                              cv::Point org, bool right_aligned) {
    if (text.empty()) return;
    if (text != patch.text || patch.picture.empty()) {
        // Drawn into a buffer taken once: a new text takes no new matrix.
        if (patch.buffer.empty()) patch.buffer.create(32, kSectorCols, CV_8UC3);
        int base = 0;
        const cv::Size size = cv::getTextSize(text, kFont, kTextScale, 1, &base);
        patch.ascent = size.height + 3;
        // The picture is a view into the buffer, not a copy, cut to the buffer's size if the text
        // is too long.
        patch.picture = patch.buffer(cv::Rect(0, 0, std::min(size.width + 6, patch.buffer.cols),
                                              std::min(size.height + base + 5, patch.buffer.rows)));
        patch.picture.setTo(kBand);
        cv::putText(patch.picture, text, cv::Point(3, patch.ascent), kFont, kTextScale, kText, 1,
                    cv::LINE_AA);
        patch.text = text;
    }
    // As band_text places it: the baseline's left end (or right end) at org.
    const cv::Point top_left(right_aligned ? org.x + 3 - patch.picture.cols : org.x - 3,
                             org.y - patch.ascent);
    const cv::Rect box = cv::Rect(top_left, patch.picture.size()) & cv::Rect(0, 0, sector.cols, sector.rows);
    if (box.area() == 0) return;
    // The shift by top_left selects the part of the patch that is still visible: one starting at
    // column -10 is copied from its column 10 on.
    patch.picture(cv::Rect(box.tl() - top_left, box.size())).copyTo(sector(box));
}

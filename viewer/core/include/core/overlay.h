#pragma once
// The measuring overlay on the sector picture: range rings at round steps labelled
// in metres, angle spokes every 10 degrees labelled at the fan's edge, a colour bar
// with the levels its ends stand for, and readout lines (the strongest echo's range,
// angle and level, frame rate, frames lost, REC, CAL, Crop in metres, the point
// under the mouse pointer, SIMULATED or REPLAY when the words are not the board's
// own capture). Frames without a trailer get the same in range bins and
// the header's angles, and a label that says so.
//
// The static parts are drawn once per geometry into a layer (colour and alpha per
// pixel, kept as the list of the pixels it covers) that is blended into every frame;
// only the readout text is drawn per frame.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/frame_header.h"
#include "sonar/sequence_count.h"
#include "sonar/trailer.h"

// How a frame's bins and pixels turn into ranges and angles.
struct overlay_scale {
    bool metric = false;  // from a trailer: metres; otherwise range bins
    double range0 = 0.0;  // range of bin 0 (metres, or 0 bins)
    double bin = 1.0;     // range per bin (metres, or 1 bin)
    int width = 0, height = 0;
    float fi0 = 0.0f;

    // The scale of a frame: its trailer's, when it has one with a usable range scale.
    static overlay_scale of(const frame_header& h, const sonar::frame_trailer* t);

    // Pixel distance from the apex (0..500 spans bins 0..width) and range.
    double range_at_radius(double px) const { return range0 + bin * width * px / 500.0; }
    double radius_of_range(double r) const { return (r - range0) / bin * 500.0 / width; }
    // The round step of the rings for this scale: 1, 2, 2.5 or 5 x a power of ten,
    // the smallest that gives at most 8 rings over the shown span.
    double ring_step() const;
    // The angle of row r: the trailer's as steered, else the header's as drawn.
    double row_angle(const frame_header& h, const sonar::frame_trailer* t, double r) const;
    const char* unit() const { return metric ? "m" : "bins"; }
};

// Counts lost frames from the trailers' sequence numbers of the sender shown (as
// sonar::sequence_count does) and keeps a frame rate over the arrivals (a moving
// average of the intervals).
class frame_stats {
public:
    using clock = std::chrono::steady_clock;
    void update(const sonar::frame_trailer* t, clock::time_point now);
    // The next frame does not follow the last one (a seek in a replay).
    void break_run() { seq_.break_run(); }
    // The sender of the frames that follow (any number that names it): each sender
    // has its own count.
    void use_sender(uint64_t key);
    double fps() const { return fps_; }
    uint64_t lost() const { return seq_.lost(); }

private:
    bool have_time_ = false;
    uint64_t sender_ = 0;
    sonar::sequence_count seq_;
    std::vector<std::pair<uint64_t, sonar::sequence_count>> others_;  // the senders not shown now
    clock::time_point last_;
    double fps_ = 0.0;
};

// What the readout shows besides the frame itself.
struct overlay_status {
    double fps = 0.0;
    uint64_t lost = 0;
    bool recording = false;
    bool calibrating = false;
    int crop_pos = 0;
    bool pointer_valid = false;  // pointer in sector coordinates (apex at 500, 0)
    cv::Point pointer;
    std::size_t other_senders = 0;          // heard on the group, not shown
    const char* trailer_ignored = nullptr;  // why the frame's trailer was ignored
};

class sector_overlay {
public:
    // Draws the overlay on `sector` (500 x 1000 CV_8UC3, the sector's part of the
    // shown picture) for the frame with header h and trailer t (null: bare frame).
    void draw(cv::Mat& sector, const frame_header& h, const sonar::frame_trailer* t,
              const overlay_status& st);

    // The readout lines of one frame, as drawn (for tests and the log).
    static std::string peak_text(const frame_header& h, const sonar::frame_trailer* t,
                                 const overlay_scale& sc);
    static std::string status_text(const overlay_status& st, const overlay_scale& sc);
    static std::string pointer_text(const overlay_status& st, const overlay_scale& sc);
    // How the frame was imaged, from its trailer ("" without one): "imaging das",
    // "imaging cf", "imaging dmas", or the byte's value for a mode this viewer does not know.
    static std::string imaging_text(const sonar::frame_trailer* t);
    // The colour bar's heading and the levels at its top (255) and bottom (0): bytes
    // without a trailer, the linear levels, the compensated ratios, or decibels
    // (0 at the top, -D at the bottom).
    struct bar_labels {
        std::string heading, top, bottom;
    };
    static bar_labels colour_bar_labels(const sonar::frame_trailer* t);
    // Where the frame's words came from, when not the board's own capture:
    // "SIMULATED" (the emulated array hearing a simulated scene), "REPLAY" (a replayed
    // dump); empty for a captured frame, a bare one or a source not stated.
    static std::string source_text(const sonar::frame_trailer* t);
    // A ring's label: its range with as many decimals as the step has, and the unit.
    static std::string ring_label(double r, const overlay_scale& sc, double step);

    // Pixels the static layer covers (its cost per frame is one blend each).
    std::size_t layer_pixels() const { return layer_pixels_; }
    // The boxes of the spoke and ring labels of the layer drawn last: no two overlap
    // (a ring label that would touch a spoke's is left out, its ring still drawn).
    const std::vector<cv::Rect>& label_boxes() const { return label_boxes_; }

private:
    struct key {
        int width = -1, height = -1, crop = -1;
        float fi0 = 0.0f;
        bool metric = false;
        double range0 = 0.0, bin = 0.0;
        uint32_t minval = 0, maxval = 0;
        bool compensated = false;
        float treshold = 0.0f;
        sonar::frame_conversion conversion = sonar::frame_conversion::linear;
        float log_db = 0.0f;
        bool operator==(const key& o) const;
    };
    void build_layer(const overlay_scale& sc, const frame_header& h,
                     const sonar::frame_trailer* t, int crop_pos);
    // The drawn layer into its runs and blended pixels (alpha 255: opaque).
    void pack_layer(const cv::Mat& colour, const cv::Mat& alpha);

    key key_;
    bool built_ = false;
    // The layer: opaque runs of pixels (labels, bands, the colour bar), copied, and
    // single pixels with their alpha (rings, spokes), blended.
    struct run {
        uint16_t row, col, len;
        uint32_t data;  // index of its first byte in run_bytes_
    };
    struct pixel {
        uint16_t row, col;
        uint8_t b, g, r, alpha;
    };
    std::vector<run> runs_;
    std::vector<uint8_t> run_bytes_;
    std::vector<pixel> pixels_;
    std::size_t layer_pixels_ = 0;
    std::vector<cv::Rect> label_boxes_;

    // A readout line, drawn again only when its text changes.
    struct text_patch {
        std::string text;
        cv::Mat buffer;   // 32 x 1000 CV_8UC3, taken once
        cv::Mat picture;  // the part of it that holds the band with the text
        int ascent = 0;   // from the band's top to the text's baseline
    };
    void put_line(cv::Mat& sector, text_patch& patch, const std::string& text, cv::Point org,
                  bool right_aligned);
    text_patch peak_, status_, pointer_, imaging_, source_;
    frame_stats::clock::time_point fps_shown_at_{};
    double fps_shown_ = 0.0;
};

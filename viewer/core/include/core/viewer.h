#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include <opencv2/core.hpp>

#include "core/calibration.h"
#include "core/camera.h"
#include "core/frame_header.h"
#include "core/frame_source.h"
#include "core/overlay.h"
#include "core/recording.h"
#include "core/sector.h"
#include "core/senders.h"

// Reports datagrams that cannot be drawn, at most one line per second; the lines
// held back meanwhile are counted in the next one.
class drop_reporter {
public:
    using clock = std::chrono::steady_clock;
    void report(frame_fit why, std::size_t len, const frame_header& h, clock::time_point now,
                std::ostream& log);
    unsigned long dropped() const { return dropped_; }

private:
    bool reported_once_ = false;
    clock::time_point last_;
    unsigned long held_back_ = 0;
    unsigned long dropped_ = 0;
};

// Warns about frame trailers that disagree with their header (sonar/trailer_check.h):
// at once when the reason is new, else at most once a minute with the count since.
class trailer_reporter {
public:
    using clock = std::chrono::steady_clock;
    void report(const char* why, clock::time_point now, std::ostream& log);
    unsigned long ignored() const { return ignored_; }

private:
    const char* last_why_ = nullptr;
    clock::time_point last_;
    unsigned long held_back_ = 0;
    unsigned long ignored_ = 0;
};

// Everything that lives from one frame to the next: the map geometry, the
// trackbar positions, the maps, the flip, recording and calibration states and
// the reusable picture buffers.
struct viewer_state {
    viewer_state();

    map_geometry geometry;
    int crop_pos = 1;
    int video_pos = 0;
    int calib_pos = 0;
    flip_state flip;
    cv::Mat range_map;      // 500 x 1000 CV_32FC1, zero until the first build
    cv::Mat direction_map;  // 500 x 1000 CV_32FC1, zero until the first build

    sector_renderer renderer;
    camera_composer composer;
    recorder rec;
    calibration calib;
    drop_reporter drops;
    sender_choice senders;
    trailer_reporter trailer_warnings;

    // The measuring overlay: off in the core, switched on by the programs (key g).
    bool overlay_on = false;
    sector_overlay overlay;
    frame_stats stats;
    bool pointer_valid = false;  // the mouse pointer over the shown picture
    cv::Point pointer;

    // The pass of the frame loop in progress.
    frame_header header;
    bool has_trailer = false;
    sonar::frame_trailer trailer;           // the frame's, when has_trailer
    const char* trailer_ignored = nullptr;  // why the frame's trailer was not used
    marker_pos frame_marker;  // the frame's strongest echo on the sector
    marker_pos marker;        // where it is drawn on shown_image
    cv::Mat camera_picture;
    cv::Mat shown_image;  // the renderer's picture, or the camera composition

    // The datagram shown last, for redraw_shown_frame; and whether something that
    // changes its picture (a trackbar, key g, the pointer) changed since it was drawn.
    std::vector<uint8_t> shown_frame;
    bool picture_stale = false;
};

// The highest Crop position: near-range blanking of up to 500 samples.
constexpr int kCropMax = 500;

// The trackbar callbacks. Their user-data pointer is the viewer_state they act on
// (given to cv::createTrackbar); a null pointer does nothing.
// Flip: sets flip_code and camera_hidden from flip_pos.
void on_flip_change(int pos, void* userdata);
// The trackbars' own callbacks store the new position; Crop then rebuilds both maps,
// and the renderer's plan of them, as a geometry change does; Flip acts as above.
// Each marks the shown picture stale.
void on_crop_trackbar(int pos, void* userdata);
void on_video_trackbar(int pos, void* userdata);
void on_calib_trackbar(int pos, void* userdata);
void on_flip_trackbar(int pos, void* userdata);

// One datagram through the drawing half of the frame loop: decode, peak marker
// (with the map_width from before this frame), geometry check and map rebuild,
// sector rendering, camera step, overlay (when on), marker drawing. A datagram that does not fit its
// header is dropped (reported through s.drops) and nothing else changes.
// A trailer that disagrees with the header is ignored (the frame is drawn as a bare
// one) and reported through s.trailer_warnings. Only the sender that s.senders
// admits is drawn; a frame from another is left alone.
struct frame_result {
    bool shown = false;             // s.shown_image holds the frame's picture
    bool geometry_changed = false;  // the maps were rebuilt: size the window anew
    bool other_sender = false;      // from a sender that is not shown
};
frame_result process_frame(viewer_state& s, const frame_origin& from, const uint8_t* buf,
                           std::size_t len, camera_source* camera, std::ostream& log,
                           drop_reporter::clock::time_point now = drop_reporter::clock::now());
// The same for a datagram whose sender does not matter (one sender, continuous).
frame_result process_frame(viewer_state& s, const uint8_t* buf, std::size_t len,
                           camera_source* camera, std::ostream& log,
                           drop_reporter::clock::time_point now = drop_reporter::clock::now());

// Draws the frame shown last again with the settings as they are now (Crop, Flip,
// overlay on or off, the Video and Calib states, the pointer), for a paused replay:
// the frame statistics stay as they are and the camera picture is the one already
// read. False when no frame was shown yet. Clears picture_stale.
bool redraw_shown_frame(viewer_state& s);

/*
 * Turns received datagrams into the picture on display. process_frame checks a datagram, asks
 * senders whether its sender may be shown, updates statistics, trailer and maps in the shared
 * viewer_state, keeps a copy of the bytes and draws. The trackbar callbacks change that state and
 * set picture_stale; redraw_shown_frame draws the kept copy again with the new settings. Two
 * reporters limit how often dropped datagrams and ignored trailers are logged.
 */
#include "core/viewer.h"

#include "sonar/trailer_check.h"

namespace {

const char* drop_reason(frame_fit why) {
    switch (why) {
        case frame_fit::no_header: return "shorter than the 17-byte header";
        case frame_fit::empty_image: return "height or width is 0";
        case frame_fit::short_image: return "shorter than its header announces";
        case frame_fit::ok: break;
    }
    return "";
}

// The maps of the current geometry and Crop value, and the renderer's plan of them.
void rebuild_maps(viewer_state& s) {
    // Reads geometry and crop_pos from s, so callers set those first; the renderer gets the maps
    // after they are filled.
    build_sector_maps(s.geometry.map_width, s.geometry.map_height, s.geometry.map_fi0,
                      s.crop_pos, s.range_map, s.direction_map);
    s.renderer.set_maps(s.geometry, s.range_map, s.direction_map);
}

}  // namespace

// Writes at most one line a second; drops in between are counted and told with the next line.
// Drops at 0, 0.3, 0.6 and 1.2 s write two lines, the second ending in "2 more dropped since the
// last report".
void drop_reporter::report(frame_fit why, std::size_t len, const frame_header& h,
                           clock::time_point now, std::ostream& log) {
    ++dropped_;
    if (reported_once_ && now - last_ < std::chrono::seconds(1)) {
        ++held_back_;
        return;
    }
    log << "Dropped a datagram of " << len << " bytes: " << drop_reason(why);
    if (why != frame_fit::no_header)
        log << " (height " << h.height << ", width " << h.width << ", needs " << frame_bytes(h)
            << " bytes)";
    if (held_back_ > 0) log << "; " << held_back_ << " more dropped since the last report";
    log << std::endl;
    reported_once_ = true;
    last_ = now;
    held_back_ = 0;
}

void trailer_reporter::report(const char* why, clock::time_point now, std::ostream& log) {
    ++ignored_;
    // Compares the text, not the pointer, after the null test that covers the first call. A new
    // reason is logged at once, a repeated one at most every 60 s.
    const bool new_reason = last_why_ == nullptr || std::string(why) != last_why_;
    if (!new_reason && now - last_ < std::chrono::seconds(60)) {
        ++held_back_;
        return;
    }
    log << "Ignoring a frame trailer: " << why << "; the frame is shown from its header alone";
    if (held_back_ > 0) log << " (" << held_back_ << " more ignored since the last report)";
    log << std::endl;
    // Only the pointer is kept, so the text must outlive this call.
    last_why_ = why;
    last_ = now;
    held_back_ = 0;
}

viewer_state::viewer_state()
    : range_map(kSectorRows, kSectorCols, CV_32FC1, cv::Scalar(0)),
      direction_map(kSectorRows, kSectorCols, CV_32FC1, cv::Scalar(0)) {}

void on_flip_change(int, void* userdata) {
    if (auto* s = static_cast<viewer_state*>(userdata)) apply_flip_position(s->flip);
}

void on_crop_trackbar(int pos, void* userdata) {
    auto* s = static_cast<viewer_state*>(userdata);
    if (!s) return;
    s->crop_pos = pos;
    // The crop value is built into the maps, so a redraw alone would not show the change.
    rebuild_maps(*s);
    s->picture_stale = true;
}

void on_video_trackbar(int pos, void* userdata) {
    if (auto* s = static_cast<viewer_state*>(userdata)) {
        s->video_pos = pos;
        s->picture_stale = true;
    }
}

void on_calib_trackbar(int pos, void* userdata) {
    if (auto* s = static_cast<viewer_state*>(userdata)) {
        s->calib_pos = pos;
        s->picture_stale = true;
    }
}

void on_flip_trackbar(int pos, void* userdata) {
    auto* s = static_cast<viewer_state*>(userdata);
    if (!s) return;
    // Stored before on_flip_change, which works from s->flip and ignores its position argument.
    s->flip.flip_pos = pos;
    on_flip_change(pos, s);
    s->picture_stale = true;
}

// The overlay on the sector's part of the shown picture (its right 1000 columns:
// the camera picture, when shown, stands on the left).
static void draw_overlay(viewer_state& s) {
    if (s.shown_image.cols < kSectorCols || s.shown_image.rows != kSectorRows) return;
    // This is 0 for the sector alone; with a camera picture 1000 columns wide beside it, it is
    // 1000, and a pointer at x 1250 becomes 250 in the sector.
    const int x0 = s.shown_image.cols - kSectorCols;
    // A view on the same pixels: drawing on sector changes shown_image.
    cv::Mat sector = s.shown_image(cv::Rect(x0, 0, kSectorCols, kSectorRows));
    overlay_status st;
    st.fps = s.stats.fps();
    st.lost = s.stats.lost();
    // What the trackbars ask for: the recorder and the calibration follow them at
    // the next frame, and a paused picture shows the change at once.
    st.recording = s.video_pos != 0;
    st.calibrating = s.calib_pos != 0;
    st.crop_pos = s.crop_pos;
    st.other_senders = s.senders.others(drop_reporter::clock::now());
    st.trailer_ignored = s.trailer_ignored;
    st.pointer_valid = s.pointer_valid && s.pointer.x >= x0;
    st.pointer = cv::Point(s.pointer.x - x0, s.pointer.y);
    s.overlay.draw(sector, s.header, s.has_trailer ? &s.trailer : nullptr, st);
}

// The picture of the frame in buf (s.header and s.frame_marker its own): sector,
// camera picture beside it when shown, overlay, marker.
static void draw_picture(viewer_state& s, const uint8_t* buf, bool camera_shown) {
    // Starts from the frame's own marker each time; shifting the marker left by the last drawing
    // would move it right by kSectorCols again on every redraw.
    s.marker = s.frame_marker;
    s.renderer.render(buf + kHeaderBytes);
    s.shown_image = s.renderer.colour_image();
    if (camera_shown &&
        s.composer.compose(s.camera_picture, s.flip.flip_code, s.renderer.colour_image(),
                           s.shown_image))
        s.marker.col += kSectorCols;  // the camera picture fills the left half
    if (s.overlay_on) draw_overlay(s);
    draw_marker(s.shown_image, s.marker);
    s.picture_stale = false;
}

frame_result process_frame(viewer_state& s, const uint8_t* buf, std::size_t len,
                           camera_source* camera, std::ostream& log,
                           drop_reporter::clock::time_point now) {
    return process_frame(s, frame_origin{}, buf, len, camera, log, now);
}

frame_result process_frame(viewer_state& s, const frame_origin& from, const uint8_t* buf,
                           std::size_t len, camera_source* camera, std::ostream& log,
                           drop_reporter::clock::time_point now) {
    frame_result res;
    frame_header h;
    // This check and the sender's admission come before the shown frame's state changes, so a bad
    // datagram or another sender's frame leaves the picture and statistics as they were.
    const frame_fit fit = check_frame(buf, len, &h);
    if (fit != frame_fit::ok) {
        s.drops.report(fit, len, h, now, log);
        return res;
    }
    if (!s.senders.admit(sender_id{from.src_ip, from.src_port}, now, log, nullptr)) {
        res.other_sender = true;
        return res;
    }
    // Widened before the shift so that no address bits are lost; the port fills the low 16 bits.
    s.stats.use_sender(uint64_t{from.src_ip} << 16 | from.src_port);
    if (from.after_seek) s.stats.break_run();
    s.header = h;
    const char* why = nullptr;
    const sonar::trailer_state ts = sonar::read_checked_trailer(buf, len, h, &s.trailer, &why);
    s.has_trailer = ts == sonar::trailer_state::valid;
    s.trailer_ignored = why;
    if (why) s.trailer_warnings.report(why, now, log);
    s.stats.update(s.has_trailer ? &s.trailer : nullptr, now);
    s.frame_marker = peak_marker(h, s.geometry.map_width);

    if (geometry_changed(s.geometry, h)) {
        s.geometry.map_width = h.width;
        s.geometry.map_height = h.height;
        s.geometry.map_fi0 = h.fi0;
        rebuild_maps(s);
        res.geometry_changed = true;
    }

    bool camera_shown = false;
    if (camera && camera->is_open() && !s.flip.camera_hidden) {
        if (!camera->read(s.camera_picture)) s.camera_picture.release();
        camera_shown = true;
    }
    // The copy outlives the caller's buffer, so a trackbar change can be drawn without a new
    // frame.
    s.shown_frame.assign(buf, buf + len);
    draw_picture(s, buf, camera_shown);
    res.shown = true;
    return res;
}

bool redraw_shown_frame(viewer_state& s) {
    s.picture_stale = false;
    if (s.shown_frame.empty()) return false;
    // Uses the last camera picture rather than reading the camera, so a redraw stays with the
    // moment of the frame.
    draw_picture(s, s.shown_frame.data(), !s.camera_picture.empty() && !s.flip.camera_hidden);
    return true;
}

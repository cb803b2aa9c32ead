// echoscope: joins the sonar's multicast group and shows every polar frame as a
// coloured sector in the window "image", with the camera picture beside it when
// camera device 0 opens. Trackbars: Crop (near-range blanking), Video (recording
// to out.avi), Calib (calibration run to calib.txt), Flip (camera flip or hide).
// Key g switches the measuring overlay (range rings, angle spokes, colour bar,
// readout) off and on. Key l starts and stops a frame log (sonar-YYYYmmdd-HHMMSS.pcap).
// With --replay FILE the frames come from a frame log instead, with the trackbar
// Time and the keys space (pause), arrows or , and . (step), [ and ] (10 s), Home
// and End; a paused frame is drawn again when a trackbar, key g or the pointer
// changes it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "core/display.h"
#include "core/frame_header.h"
#include "core/frame_socket.h"
#include "core/frame_source.h"
#include "core/options.h"
#include "core/sector.h"
#include "core/senders.h"
#include "core/viewer.h"
#include "frame_logs.h"

namespace {

const char* const kWindow = "image";

// Camera device 0 through OpenCV.
class device_camera : public camera_source {
public:
    void open_device() { cap_.open(0); }
    bool is_open() override { return cap_.isOpened(); }
    bool read(cv::Mat& picture) override { return cap_.read(picture); }
    void release() { cap_.release(); }

private:
    cv::VideoCapture cap_;
};

// The mouse pointer over the window's picture, for the overlay's pointer readout.
void on_pointer(int event, int x, int y, int, void* userdata) {
    auto* s = static_cast<viewer_state*>(userdata);
    if (event == cv::EVENT_MOUSEMOVE) {
        s->pointer = cv::Point(x, y);
        s->pointer_valid = true;
        if (s->overlay_on) s->picture_stale = true;  // the pointer readout follows
    }
}

// Replay's readout, bottom left, on a dark band so that it reads on any picture.
void draw_readout(cv::Mat& picture, const std::string& text) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    int base = 0;
    const cv::Size size = cv::getTextSize(text, font, 0.5, 1, &base);
    const cv::Point at(6, picture.rows - 8);
    cv::rectangle(picture, cv::Point(at.x - 4, at.y - size.height - 4),
                  cv::Point(at.x + size.width + 4, at.y + base + 2), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(picture, text, at, font, 0.5, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

// Whole seconds of a time for the trackbar, 0 to INT_MAX (a log may span any time).
int whole_seconds(double s) {
    if (!(s > 0)) return 0;
    if (s >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(s);
}

// The Time trackbar: a position the user chose (the loop's own updates name the
// second already shown and change nothing).
void on_time_trackbar(int pos, void* userdata) {
    auto* player = static_cast<replay_source*>(userdata);
    if (pos != whole_seconds(player->position_s())) player->go_to(pos);
}

// SIGINT and SIGTERM end the program as Esc does: the frame loop is left, and the
// recording and the frame log are finished.
volatile std::sig_atomic_t g_stop_signal = 0;
void on_stop_signal(int sig) { g_stop_signal = sig; }

void catch_stop_signals() {
#ifdef _WIN32
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#else
    // No SA_RESTART: a receive waiting for a datagram returns at once.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    listen_options listen;
    std::string replay_path;
    bool exit_at_end = false;
    option_parser options("echoscope",
                          "Shows the sonar's frames in the window \"image\" (trackbars Crop, Video,\n"
                          "Calib, Flip, and Time in replay); it ends after 3 s without a frame.\n"
                          "Keys: Esc quit, g overlay off/on, l start/stop a frame log.\n"
                          "Replay keys: space pause, . and , (or Right and Left) one frame,\n"
                          "] and [ 10 s, Home and End the first and last frame.");
    add_listen_options(options, listen);
    options.value("--replay", "FILE",
                  "show a frame log (sonarlog record, key l) instead of the group",
                  [&replay_path](const std::string& v, std::string& why) {
                      replay_path = v;
                      return file_name_ok(v, why);
                  });
    options.flag("--exit-at-end", "with --replay: end after the log's last frame instead of holding it",
                 &exit_at_end);
    bool record_at_start = false;
    options.flag("--record", "start with Video at 1: record out.avi from the first frame",
                 &record_at_start);
    sender_id source_choice;
    bool source_given = false;
    options.value("--source", "A.B.C.D[:PORT]",
                  "show only this board's frames when more than one sends to the group",
                  [&](const std::string& v, std::string& why) {
                      source_given = parse_sender(v, source_choice, why);
                      return source_given;
                  });
    const int refused = parse_or_exit_code(options, argc, argv);
    if (refused >= 0) return refused;
    if (exit_at_end && replay_path.empty()) {
        std::cerr << "error: --exit-at-end goes with --replay\n" << options.usage() << std::flush;
        return 2;
    }
    const bool replay = !replay_path.empty();

    // One thread: the frame's drawing does not gain from OpenCV's pool, whose
    // threads would only add their own wake-ups to every frame.
    cv::setNumThreads(0);
    frame_socket sock;
    std::unique_ptr<socket_frame_source> live;
    std::unique_ptr<replay_source> player;
    frame_source* source = nullptr;
    if (replay) {
        std::cerr << "Opening frame log " << replay_path << std::endl;
        std::string err;
        player = open_replay(replay_path, exit_at_end, std::cerr, &err);
        if (!player) {
            std::cerr << "echoscope: " << err << std::endl;
            return 1;
        }
        std::cerr << "Replaying " << player->frames() << " frames, " << player->duration_s() << " s"
                  << std::endl;
        source = player.get();
    } else {
        if (!sock.open(listen.group_host_order, listen.port)) return 1;
        live = std::make_unique<socket_frame_source>(sock, listen.group_host_order, listen.port);
        source = live.get();
    }

    static viewer_state state;
    state.overlay_on = true;  // key g switches it off and on
    if (source_given) state.senders.fix(source_choice);
    catch_stop_signals();

    std::cerr << "Creating output window and sliders" << std::endl;
    // Without a display the toolkit would abort the process; say why and fail the step.
    if (display_missing()) {
        errno = ENXIO;
        std::perror("namedWindow: no display (DISPLAY is not set)");
        return 1;
    }
    cv::namedWindow(kWindow, cv::WINDOW_NORMAL);
    cv::createTrackbar("Crop", kWindow, nullptr, kCropMax, on_crop_trackbar, &state);
    cv::setTrackbarPos("Crop", kWindow, state.crop_pos);
    cv::createTrackbar("Video", kWindow, nullptr, 1, on_video_trackbar, &state);
    if (record_at_start) {
        state.video_pos = 1;
        cv::setTrackbarPos("Video", kWindow, 1);
    }
    cv::createTrackbar("Calib", kWindow, nullptr, 1, on_calib_trackbar, &state);
    cv::createTrackbar("Flip", kWindow, nullptr, 4, on_flip_trackbar, &state);
    cv::setMouseCallback(kWindow, on_pointer, &state);
    if (replay)
        cv::createTrackbar("Time", kWindow, nullptr,
                           std::max(1, whole_seconds(std::ceil(player->duration_s()))),
                           on_time_trackbar, player.get());

    if (!replay) {
        // What came while the window opened has waited too long to be shown, and
        // has overflowed the socket's queue: left out, and said.
        const unsigned long stale = sock.discard_queued();
        if (stale > 0)
            std::cerr << "Skipped " << stale << " frames that came while the window opened"
                      << std::endl;
    }
    std::cerr << "Capture device init" << std::endl;
    device_camera camera;
    camera.open_device();

    std::vector<uint8_t> rx_buf(kRxBufferBytes);
    const std::unique_ptr<frame_recorder> frame_log = make_frame_recorder();
    cv::Mat clean_picture;  // replay: the shown picture without its readout
    int time_pos = 0;
    // What a key does besides Esc: l starts or stops the frame log; in replay the
    // player takes its keys, and the picture's readout follows at once.
    auto handle_key = [&](int key) {
        if (key < 0) return;
        if ((key & 0xffff) == 'l') {
            frame_log->toggle(std::cerr);
        } else if ((key & 0xffff) == 'g') {
            state.overlay_on = !state.overlay_on;
            state.picture_stale = true;
        } else if (source->key(key) && replay && !clean_picture.empty()) {
            clean_picture.copyTo(state.shown_image);
            draw_readout(state.shown_image, player->readout());
            cv::imshow(kWindow, state.shown_image);
        }
    };
    auto is_esc = [](int key) { return key >= 0 && (key & 0xff) == 27; };

    // What the toolkit's window needs beyond the picture (Qt counts the trackbars in
    // the size resizeWindow sets): measured once the window has been laid out.
    int extra_cols = 0, extra_rows = 0;
    bool check_window_size = false;
    for (;;) {
        const int64 start = cv::getTickCount();
        std::size_t n = 0;
        frame_origin from;
        const frame_source::status got = source->next(rx_buf.data(), rx_buf.size(), &n, &from);
        if (g_stop_signal) break;
        if (got == frame_source::status::failed) {
            report_receive_failure(last_socket_error());
            std::this_thread::sleep_for(std::chrono::seconds(1));
            break;
        }
        if (got == frame_source::status::end) break;
        if (got == frame_source::status::idle) {
            // A paused or waiting replay: keys and window events, and the shown
            // frame drawn again when a trackbar, key g or the pointer changed it.
            const int key = cv::waitKeyEx(10);
            if (is_esc(key) || g_stop_signal) break;
            handle_key(key);
            if (state.picture_stale && redraw_shown_frame(state)) {
                state.shown_image.copyTo(clean_picture);
                if (replay) draw_readout(state.shown_image, player->readout());
                cv::imshow(kWindow, state.shown_image);
            }
            continue;
        }
        if (frame_log->recording() && check_frame(rx_buf.data(), n, nullptr) == frame_fit::ok)
            frame_log->add(from, rx_buf.data(), n, std::cerr);
        const frame_result r = process_frame(state, from, rx_buf.data(), n, &camera, std::cerr);
        if (!r.shown) {
            // A dropped datagram: keep the window and Esc answering all the same.
            const int key = cv::waitKeyEx(1);
            if (is_esc(key)) break;
            handle_key(key);
            continue;
        }
        if (r.geometry_changed) {
            cv::resizeWindow(kWindow, kSectorCols + extra_cols, kSectorRows + extra_rows);
            check_window_size = true;
        }
        if (replay) {
            state.shown_image.copyTo(clean_picture);
            draw_readout(state.shown_image, player->readout());
            const int pos = whole_seconds(player->position_s());
            if (pos != time_pos) {
                time_pos = pos;
                cv::setTrackbarPos("Time", kWindow, pos);
            }
        }

        cv::imshow(kWindow, state.shown_image);
        const int key = cv::waitKeyEx(16);
        if (is_esc(key)) break;
        handle_key(key);
        if (check_window_size) {
            // Once laid out, grow the window by what the picture's area lacks, and
            // remember it for the next geometry change.
            check_window_size = false;
            const cv::Rect area = cv::getWindowImageRect(kWindow);
            if (area.width > 0 && area.height > 0 &&
                (area.width < kSectorCols || area.height < kSectorRows)) {
                extra_cols += std::max(0, kSectorCols - area.width);
                extra_rows += std::max(0, kSectorRows - area.height);
                cv::resizeWindow(kWindow, kSectorCols + extra_cols, kSectorRows + extra_rows);
            }
        }

        state.rec.step(state.video_pos, state.header.fps, state.shown_image, std::cerr);
        if (state.rec.take_stopped()) cv::setTrackbarPos("Video", kWindow, 0);

        const double fps =
            cv::getTickFrequency() / static_cast<double>(cv::getTickCount() - start);
        std::printf("FPS: %3.1f\r\n", fps);
        std::fflush(stdout);

        state.calib.step(state.calib_pos, state.header.max_col, state.header.max_val, std::cerr);
    }

    if (g_stop_signal)
        std::cerr << "Ending on signal " << int(g_stop_signal) << std::endl;
    frame_log->stop(std::cerr);
    state.rec.finish(std::cerr);
    state.calib.close();
    sock.close();
    camera.release();
    return 0;
}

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

// The command line: where the frames come from and how the window starts.
struct echoscope_options {
    listen_options listen;
    std::string replay_path;
    bool exit_at_end = false;
    bool record_at_start = false;
    sender_id source_choice;
    bool source_given = false;
};

// Returns -1 when the program goes on, else its exit code (help, version, refusal).
int parse_command_line(int argc, char** argv, echoscope_options& o) {
    option_parser options("echoscope",
                          "Shows the sonar's frames in the window \"image\" (trackbars Crop, Video,\n"
                          "Calib, Flip, and Time in replay); it ends after 3 s without a frame.\n"
                          "Keys: Esc quit, g overlay off/on, l start/stop a frame log.\n"
                          "Replay keys: space pause, . and , (or Right and Left) one frame,\n"
                          "] and [ 10 s, Home and End the first and last frame.");
    add_listen_options(options, o.listen);
    options.value("--replay", "FILE",
                  "show a frame log (sonarlog record, key l) instead of the group",
                  [&o](const std::string& v, std::string& why) {
                      o.replay_path = v;
                      return file_name_ok(v, why);
                  });
    options.flag("--exit-at-end", "with --replay: end after the log's last frame instead of holding it",
                 &o.exit_at_end);
    options.flag("--record", "start with Video at 1: record out.avi from the first frame",
                 &o.record_at_start);
    options.value("--source", "A.B.C.D[:PORT]",
                  "show only this board's frames when more than one sends to the group",
                  [&o](const std::string& v, std::string& why) {
                      o.source_given = parse_sender(v, o.source_choice, why);
                      return o.source_given;
                  });
    const int refused = parse_or_exit_code(options, argc, argv);
    if (refused >= 0) return refused;
    if (o.exit_at_end && o.replay_path.empty()) {
        std::cerr << "error: --exit-at-end goes with --replay\n" << options.usage() << std::flush;
        return 2;
    }
    return -1;
}

// Where the frames come from: the group through the socket, or a frame log.
struct frame_input {
    frame_socket sock;
    std::unique_ptr<socket_frame_source> live;
    std::unique_ptr<replay_source> player;
    frame_source* source = nullptr;

    bool open(const echoscope_options& o) {
        if (!o.replay_path.empty()) {
            std::cerr << "Opening frame log " << o.replay_path << std::endl;
            std::string err;
            player = open_replay(o.replay_path, o.exit_at_end, std::cerr, &err);
            if (!player) {
                std::cerr << "echoscope: " << err << std::endl;
                return false;
            }
            std::cerr << "Replaying " << player->frames() << " frames, " << player->duration_s()
                      << " s" << std::endl;
            source = player.get();
        } else {
            if (!sock.open(o.listen.group_host_order, o.listen.port)) return false;
            live = std::make_unique<socket_frame_source>(sock, o.listen.group_host_order, o.listen.port);
            source = live.get();
        }
        return true;
    }
};

// The window "image" and its trackbars; false (and why) without a display.
bool open_window(viewer_state& state, bool record_at_start, replay_source* player) {
    std::cerr << "Creating output window and sliders" << std::endl;
    // Without a display the toolkit would abort the process; say why and fail the step.
    if (display_missing()) {
        errno = ENXIO;
        std::perror("namedWindow: no display (DISPLAY is not set)");
        return false;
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
    if (player)
        cv::createTrackbar("Time", kWindow, nullptr,
                           std::max(1, whole_seconds(std::ceil(player->duration_s()))),
                           on_time_trackbar, player);
    return true;
}

bool is_esc(int key) { return key >= 0 && (key & 0xff) == 27; }

// The frame loop: a frame from the source, drawn and shown, then the keys; the
// recording and the calibration take their step on every shown frame.
class window_loop {
public:
    window_loop(viewer_state& state, frame_source& source, replay_source* player,
                camera_source& camera, frame_recorder& frame_log)
        : state_(state), source_(source), player_(player), camera_(camera), frame_log_(frame_log),
          rx_buf_(kRxBufferBytes) {}

    void run() {
        for (;;) {
            const int64 start = cv::getTickCount();
            std::size_t n = 0;
            frame_origin from;
            const frame_source::status got = source_.next(rx_buf_.data(), rx_buf_.size(), &n, &from);
            if (g_stop_signal) break;
            if (got == frame_source::status::failed) {
                report_receive_failure(last_socket_error());
                std::this_thread::sleep_for(std::chrono::seconds(1));
                break;
            }
            if (got == frame_source::status::end) break;
            if (got == frame_source::status::idle) {
                if (!idle()) break;
                continue;
            }
            const step done = show_frame(from, n);
            if (done == step::quit) break;
            if (done == step::dropped) continue;
            const double fps =
                cv::getTickFrequency() / static_cast<double>(cv::getTickCount() - start);
            std::printf("FPS: %3.1f\r\n", fps);
            std::fflush(stdout);

            state_.calib.step(state_.calib_pos, state_.header.max_col, state_.header.max_val, std::cerr);
        }
    }

private:
    // A paused or waiting replay: keys and window events, and the shown frame drawn
    // again when a trackbar, key g or the pointer changed it. False on Esc or a signal.
    bool idle() {
        const int key = cv::waitKeyEx(10);
        if (is_esc(key) || g_stop_signal) return false;
        handle_key(key);
        if (state_.picture_stale && redraw_shown_frame(state_)) {
            state_.shown_image.copyTo(clean_picture_);
            if (player_) draw_readout(state_.shown_image, player_->readout());
            cv::imshow(kWindow, state_.shown_image);
        }
        return true;
    }

    enum class step { shown, dropped, quit };

    // The received datagram into the log, the picture and the window, and the keys
    // after it.
    step show_frame(const frame_origin& from, std::size_t n) {
        if (frame_log_.recording() && check_frame(rx_buf_.data(), n, nullptr) == frame_fit::ok)
            frame_log_.add(from, rx_buf_.data(), n, std::cerr);
        const frame_result r = process_frame(state_, from, rx_buf_.data(), n, &camera_, std::cerr);
        if (!r.shown) {
            // A dropped datagram: keep the window and Esc answering all the same.
            const int key = cv::waitKeyEx(1);
            if (is_esc(key)) return step::quit;
            handle_key(key);
            return step::dropped;
        }
        if (r.geometry_changed) {
            cv::resizeWindow(kWindow, kSectorCols + extra_cols_, kSectorRows + extra_rows_);
            check_window_size_ = true;
        }
        if (player_) {
            state_.shown_image.copyTo(clean_picture_);
            draw_readout(state_.shown_image, player_->readout());
            const int pos = whole_seconds(player_->position_s());
            if (pos != time_pos_) {
                time_pos_ = pos;
                cv::setTrackbarPos("Time", kWindow, pos);
            }
        }

        cv::imshow(kWindow, state_.shown_image);
        // The window paints the picture and takes the keys and trackbar moves that
        // came since the last frame. Not longer: the toolkit's wait polls its events
        // every millisecond, and the next frame's wait for the socket lets whatever
        // comes meanwhile queue up for the next pass.
        const int key = cv::waitKeyEx(1);
        if (is_esc(key)) return step::quit;
        handle_key(key);
        if (check_window_size_) fit_window();

        state_.rec.step(state_.video_pos, state_.header.fps, state_.shown_image, std::cerr);
        if (state_.rec.take_stopped()) cv::setTrackbarPos("Video", kWindow, 0);
        return step::shown;
    }

    // What a key does besides Esc: l starts or stops the frame log; in replay the
    // player takes its keys, and the picture's readout follows at once.
    void handle_key(int key) {
        if (key < 0) return;
        if ((key & 0xffff) == 'l') {
            frame_log_.toggle(std::cerr);
        } else if ((key & 0xffff) == 'g') {
            state_.overlay_on = !state_.overlay_on;
            state_.picture_stale = true;
        } else if (source_.key(key) && player_ && !clean_picture_.empty()) {
            clean_picture_.copyTo(state_.shown_image);
            draw_readout(state_.shown_image, player_->readout());
            cv::imshow(kWindow, state_.shown_image);
        }
    }

    // Once laid out, grow the window by what the picture's area lacks (Qt counts the
    // trackbars in the size resizeWindow sets), and remember it for the next geometry
    // change.
    void fit_window() {
        check_window_size_ = false;
        const cv::Rect area = cv::getWindowImageRect(kWindow);
        if (area.width > 0 && area.height > 0 &&
            (area.width < kSectorCols || area.height < kSectorRows)) {
            extra_cols_ += std::max(0, kSectorCols - area.width);
            extra_rows_ += std::max(0, kSectorRows - area.height);
            cv::resizeWindow(kWindow, kSectorCols + extra_cols_, kSectorRows + extra_rows_);
        }
    }

    viewer_state& state_;
    frame_source& source_;
    replay_source* player_;  // in replay only
    camera_source& camera_;
    frame_recorder& frame_log_;
    std::vector<uint8_t> rx_buf_;
    cv::Mat clean_picture_;  // replay: the shown picture without its readout
    int time_pos_ = 0;
    // What the toolkit's window needs beyond the picture: measured once the window
    // has been laid out.
    int extra_cols_ = 0, extra_rows_ = 0;
    bool check_window_size_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    echoscope_options o;
    const int code = parse_command_line(argc, argv, o);
    if (code >= 0) return code;

    // One thread: the frame's drawing does not gain from OpenCV's pool, whose
    // threads would only add their own wake-ups to every frame.
    cv::setNumThreads(0);
    frame_input input;
    if (!input.open(o)) return 1;

    static viewer_state state;
    state.overlay_on = true;  // key g switches it off and on
    if (o.source_given) state.senders.fix(o.source_choice);
    catch_stop_signals();
    if (!open_window(state, o.record_at_start, input.player.get())) return 1;

    if (!input.player) {
        // What came while the window opened has waited too long to be shown, and
        // has overflowed the socket's queue: left out, and said.
        const unsigned long stale = input.sock.discard_queued();
        if (stale > 0)
            std::cerr << "Skipped " << stale << " frames that came while the window opened"
                      << std::endl;
    }
    std::cerr << "Capture device init" << std::endl;
    device_camera camera;
    camera.open_device();

    const std::unique_ptr<frame_recorder> frame_log = make_frame_recorder();
    window_loop(state, *input.source, input.player.get(), camera, *frame_log).run();

    if (g_stop_signal)
        std::cerr << "Ending on signal " << int(g_stop_signal) << std::endl;
    frame_log->stop(std::cerr);
    state.rec.finish(std::cerr);
    state.calib.close();
    input.sock.close();
    camera.release();
    return 0;
}

// echoscope: joins the sonar's multicast group and shows every polar frame as a
// coloured sector in the window "image", with the camera picture beside it when
// camera device 0 opens. Trackbars: Crop (near-range blanking), Video (recording
// to out.avi), Calib (calibration run to calib.txt), Flip (camera flip or hide).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "core/display.h"
#include "core/frame_header.h"
#include "core/frame_socket.h"
#include "core/sector.h"
#include "core/viewer.h"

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

}  // namespace

int main() {
    // One thread: the frame's drawing does not gain from OpenCV's pool, whose
    // threads would only add their own wake-ups to every frame.
    cv::setNumThreads(0);
    frame_socket sock;
    if (!sock.open()) return 1;

    static viewer_state state;
    set_callback_state(&state);

    std::cerr << "Creating output window and sliders" << std::endl;
    // Without a display the toolkit would abort the process; say why and fail the step.
    if (display_missing()) {
        errno = ENXIO;
        std::perror("namedWindow: no display (DISPLAY is not set)");
        return 1;
    }
    cv::namedWindow(kWindow, cv::WINDOW_NORMAL);
    cv::createTrackbar("Crop", kWindow, nullptr, 500, on_crop_trackbar, nullptr);
    cv::setTrackbarPos("Crop", kWindow, state.crop_pos);
    cv::createTrackbar("Video", kWindow, nullptr, 1, on_video_trackbar, nullptr);
    cv::createTrackbar("Calib", kWindow, nullptr, 1, on_calib_trackbar, nullptr);
    cv::createTrackbar("Flip", kWindow, nullptr, 4, on_flip_trackbar, nullptr);

    std::cerr << "Capture device init" << std::endl;
    device_camera camera;
    camera.open_device();

    std::vector<uint8_t> rx_buf(kRxBufferBytes);
    // What the toolkit's window needs beyond the picture (Qt counts the trackbars in
    // the size resizeWindow sets): measured once the window has been laid out.
    int extra_cols = 0, extra_rows = 0;
    bool check_window_size = false;
    for (;;) {
        const int64 start = cv::getTickCount();
        const long n = sock.receive(rx_buf.data(), rx_buf.size());
        if (n < 0) {
            report_receive_failure(last_socket_error());
            std::this_thread::sleep_for(std::chrono::seconds(1));
            break;
        }
        const frame_result r =
            process_frame(state, rx_buf.data(), static_cast<std::size_t>(n), &camera, std::cerr);
        if (!r.shown) {
            // A dropped datagram: keep the window and Esc answering all the same.
            if ((cv::waitKey(1) & 0xff) == 27) break;
            continue;
        }
        if (r.geometry_changed) {
            cv::resizeWindow(kWindow, kSectorCols + extra_cols, kSectorRows + extra_rows);
            check_window_size = true;
        }

        cv::imshow(kWindow, state.shown_image);
        const int key = cv::waitKey(16);
        if ((key & 0xff) == 27) break;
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

        const double fps =
            cv::getTickFrequency() / static_cast<double>(cv::getTickCount() - start);
        std::printf("FPS: %3.1f\r\n", fps);
        std::fflush(stdout);

        state.calib.step(state.calib_pos, state.header.max_col, state.header.max_val, std::cerr);
    }

    state.rec.finish();
    state.calib.close();
    sock.close();
    camera.release();
    return 0;
}

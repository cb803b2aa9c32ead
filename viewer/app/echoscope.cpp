// echoscope: joins the sonar's multicast group and shows every polar frame as a
// coloured sector in the window "image", with the camera picture beside it when
// camera device 0 opens. Trackbars: Crop (near-range blanking), Video (recording
// to out.avi), Calib (calibration run to calib.txt), Flip (camera flip or hide).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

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
    frame_socket sock;
    if (!sock.open()) return 1;

    static viewer_state state;
    set_callback_state(&state);

    std::cerr << "Creating output window and sliders" << std::endl;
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
    bool check_window_size = false;
    for (;;) {
        const int64 start = cv::getTickCount();
        const ssize_t n = sock.receive(rx_buf.data(), rx_buf.size());
        if (n < 0) {
            report_receive_failure(errno);
            sleep(1);
            break;
        }
        const frame_result r =
            process_frame(state, rx_buf.data(), static_cast<std::size_t>(n), &camera, std::cerr);
        if (!r.shown) continue;
        if (r.geometry_changed) {
            cv::resizeWindow(kWindow, kSectorCols, kSectorRows);
            check_window_size = true;
        }

        cv::imshow(kWindow, state.shown_image);
        const int key = cv::waitKey(16);
        if ((key & 0xff) == 27) break;
        if (check_window_size) {
            // Some toolkits (Qt) count the trackbars in the size resizeWindow sets and
            // scale the picture into what is left: once the window has been laid out,
            // grow it by what the picture's area lacks.
            check_window_size = false;
            const cv::Rect area = cv::getWindowImageRect(kWindow);
            if (area.width > 0 && area.height > 0 &&
                (area.width < kSectorCols || area.height < kSectorRows))
                cv::resizeWindow(kWindow, kSectorCols + std::max(0, kSectorCols - area.width),
                                 kSectorRows + std::max(0, kSectorRows - area.height));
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

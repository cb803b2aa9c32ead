#pragma once
#include <cstdint>
#include <ostream>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// The motion-JPEG recording of the shown pictures to "out.avi" in the working
// directory, driven once per frame by the Video trackbar.
class recorder {
public:
    static constexpr const char* kFileName = "out.avi";
    static constexpr double kFallbackFps = 30.0;  // the rate of a header whose fps is 0

    // Once per frame, after the picture was shown:
    //   video_pos 1, idle:       open a new "out.avi" (MJPG, fps frames per second,
    //                            kFallbackFps for an fps of 0, the size of
    //                            shown_image, colour); recording = 1
    //   video_pos 1, recording:  write shown_image (scaled to the file's frame size
    //                            when the camera was shown or hidden meanwhile)
    //   video_pos 0, recording:  finish the file; recording = 0
    // A file that cannot be opened is reported on log once per recording; its
    // frames are then lost, and the states change as if it had opened.
    void step(int video_pos, uint8_t fps, const cv::Mat& shown_image, std::ostream& log);

    // Finishes an open file (the program's end).
    void finish();

    int recording() const { return recording_; }
    cv::Size frame_size() const { return size_; }

private:
    int recording_ = 0;
    cv::VideoWriter writer_;
    cv::Size size_;
    cv::Mat scaled_;
};

#include "core/recording.h"

#include <opencv2/imgproc.hpp>

void recorder::step(int video_pos, uint8_t fps, const cv::Mat& shown_image, std::ostream& log) {
    if (video_pos == 1 && recording_ == 0) {
        size_ = shown_image.size();
        // A writer given a rate of 0 cannot open, and opening truncates the file it
        // names first: a header with fps 0 (cps 256 on the board, or any datagram on
        // the group) would destroy the last recording. Such frames are recorded at
        // kFallbackFps instead.
        const double rate = fps > 0 ? static_cast<double>(fps) : kFallbackFps;
        writer_.open(kFileName, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), rate, size_, true);
        if (!writer_.isOpened())
            log << "Could not open " << kFileName << " for recording: its frames are lost"
                << std::endl;
        recording_ = 1;
    }
    if (video_pos == 1 && recording_ == 1) {
        if (writer_.isOpened()) {
            if (shown_image.size() == size_) {
                writer_.write(shown_image);
            } else {
                cv::resize(shown_image, scaled_, size_, 0, 0, cv::INTER_LINEAR);
                writer_.write(scaled_);
            }
        }
    }
    if (video_pos == 0 && recording_ == 1) {
        writer_.release();
        recording_ = 0;
    }
}

void recorder::finish() {
    if (recording_ == 1) {
        writer_.release();
        recording_ = 0;
    }
}

#include "core/recording.h"

#include <opencv2/imgproc.hpp>

void recorder::step(int video_pos, uint8_t fps, const cv::Mat& shown_image, std::ostream& log) {
    if (video_pos == 1 && recording_ == 0) {
        size_ = shown_image.size();
        writer_.open(kFileName, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                     static_cast<double>(fps), size_, true);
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

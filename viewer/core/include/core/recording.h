#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// The motion-JPEG recording of the shown pictures to "out.avi" in the working
// directory, driven once per frame by the Video trackbar.
//
// The file is written as "out-unfinished.avi" and renamed to "out.avi" once it is
// finished, so that out.avi is always a whole recording (the one before stays until
// the new one is complete). The writer itself reports no failed write: before each
// frame the recorder checks the room left on the disk, and stops with a whole file
// while the index still fits; a file that ends unfinished all the same (the disk
// filled meanwhile) keeps its unfinished name and is reported.
class recorder {
public:
    static constexpr const char* kFileName = "out.avi";
    static constexpr const char* kPartName = "out-unfinished.avi";
    static constexpr double kFallbackFps = 30.0;  // the rate of a header whose fps is 0

    // Once per frame, after the picture was shown:
    //   video_pos 1, idle:       open a new file (MJPG, fps frames per second,
    //                            kFallbackFps for an fps of 0, the size of
    //                            shown_image, colour); recording = 1
    //   video_pos 1, recording:  write shown_image (scaled to the file's frame size
    //                            when the camera was shown or hidden meanwhile)
    //   video_pos 0, recording:  finish the file; recording = 0
    // A file that cannot be opened is reported on log once per recording; its
    // frames are then lost, and the states change as if it had opened. A disk that
    // is nearly full ends the recording (finished, reported, recording = 0); it
    // starts again only after Video went back to 0.
    void step(int video_pos, uint8_t fps, const cv::Mat& shown_image, std::ostream& log);

    // Finishes an open file (the program's end, or a signal to end); reported on log
    // when it cannot be finished.
    void finish(std::ostream& log);
    void finish();

    int recording() const { return recording_; }
    // True once after a recording stopped by itself (the program sets Video to 0).
    bool take_stopped() {
        const bool s = stopped_ && !stop_taken_;
        stop_taken_ = true;
        return s;
    }
    cv::Size frame_size() const { return size_; }
    unsigned long frames() const { return frames_; }

private:
    bool room_for_next_frame(std::ostream& log);
    void close_file(std::ostream* log);

    int recording_ = 0;
    bool opened_ = false;      // the writer opened kPartName for this recording
    bool stopped_ = false;     // ended by itself, Video still 1
    bool stop_taken_ = true;
    cv::VideoWriter writer_;
    cv::Size size_;
    cv::Mat scaled_;
    unsigned long frames_ = 0;
};

// Whether an AVI file is finished: RIFF header with its size filled in and within
// the file, and an index ("idx1") or an OpenDML extension. *why says what is wrong.
bool avi_is_finished(const std::string& path, std::string* why);

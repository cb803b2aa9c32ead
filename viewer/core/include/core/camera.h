#pragma once
#include <opencv2/core.hpp>

// flip_code values: NO_FLIP, or an OpenCV flip code (0 about the horizontal
// axis, 1 about the vertical axis, -1 about both).
constexpr int NO_FLIP = 10;

// The camera picture's source: device 0 in the program, synthetic pictures in tests.
class camera_source {
public:
    virtual ~camera_source() = default;
    virtual bool is_open() = 0;
    // Reads the next picture; false or an empty picture when none came.
    virtual bool read(cv::Mat& picture) = 0;
};

// The state the Flip trackbar sets.
struct flip_state {
    int flip_pos = 0;
    int flip_code = NO_FLIP;
    bool camera_hidden = false;
};

// Acts on flip_pos: 0 no flip, 1 upside down, 2 mirrored, 3 both, 4 hides the
// camera and keeps flip_code, anything else no flip.
void apply_flip_position(flip_state& s);

// Puts the camera picture (scaled to 1000 x 500, bilinear, flipped by flip_code)
// left of the sector picture. Buffers are owned here and reused every frame.
class camera_composer {
public:
    // Returns false, and leaves shown_image alone, when the picture is empty or
    // cannot be made 8-bit three-channel. Otherwise shown_image becomes the
    // 500 x 2000 composition: camera in columns 0..999, sector in 1000..1999.
    bool compose(const cv::Mat& camera_picture, int flip_code, const cv::Mat& sector_colour,
                 cv::Mat& shown_image);

private:
    cv::Mat converted_;
    cv::Mat resized_;
    cv::Mat flipped_;
    cv::Mat wide_;
};

/*
 * Brings a camera picture to 8-bit BGR at the sector image's size, flips it if asked and joins it
 * to the left of the sector picture. apply_flip_position() turns a position number into the flip
 * code and a hidden flag, which compose() does not read. The work images are members, reused from
 * call to call.
 */
#include "core/camera.h"

#include <opencv2/imgproc.hpp>

#include "core/sector.h"

void apply_flip_position(flip_state& s) {
    s.camera_hidden = false;
    switch (s.flip_pos) {
        // For cv::flip, 0 turns the picture upside down, a positive code mirrors it left to right,
        // a negative one does both.
        case 1: s.flip_code = 0; break;
        case 2: s.flip_code = 1; break;
        case 3: s.flip_code = -1; break;
        case 4: s.camera_hidden = true; break;
        default: s.flip_code = NO_FLIP; break;
    }
}

bool camera_composer::compose(const cv::Mat& camera_picture, int flip_code,
                              const cv::Mat& sector_colour, cv::Mat& shown_image) {
    if (camera_picture.empty()) return false;
    const cv::Mat* pic = &camera_picture;
    if (camera_picture.type() != CV_8UC3) {
        // Other depths are scaled into bytes with saturation; grey and BGRA pictures
        // become BGR. Pictures of other channel counts are left out.
        const cv::Mat* bytes = &camera_picture;
        cv::Mat depth8;
        if (camera_picture.depth() != CV_8U) {
            camera_picture.convertTo(depth8, CV_8U);
            bytes = &depth8;
        }
        switch (bytes->channels()) {
            case 1: cv::cvtColor(*bytes, converted_, cv::COLOR_GRAY2BGR); break;
            case 3: bytes->copyTo(converted_); break;
            case 4: cv::cvtColor(*bytes, converted_, cv::COLOR_BGRA2BGR); break;
            default: return false;
        }
        pic = &converted_;
    }
    // hconcat needs equal heights and types, so sector_colour must be kSectorRows high and
    // CV_8UC3.
    cv::resize(*pic, resized_, cv::Size(kSectorCols, kSectorRows), 0, 0, cv::INTER_LINEAR);
    const cv::Mat* left = &resized_;
    if (flip_code != NO_FLIP) {
        cv::flip(resized_, flipped_, flip_code);
        left = &flipped_;
    }
    cv::hconcat(*left, sector_colour, wide_);
    // Shares wide_'s pixels without a copy: a later compose() may overwrite them.
    shown_image = wide_;
    return true;
}

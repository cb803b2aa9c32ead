#pragma once
// What the tests of the two programs together share: what the board's system tests
// share (board_support.h), the expected pixel of a reflector in the viewer's
// picture, and the byte values behind a JET-coloured picture.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "board_support.h"


// The value (0..255) of every pixel of a picture coloured with the JET map, -1 for
// a colour that is not in the map (the white marker).
cv::Mat jet_values(const cv::Mat& bgr);

// Where the viewer draws the echo of a reflector at `range` metres and `angle`
// degrees for the default configuration: its row's angle, its range bin's radius.
cv::Point2d expected_pixel(double range, double angle);

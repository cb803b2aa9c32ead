#pragma once
// What the tests of the two programs together share: the default configuration,
// frames of a simulated scene, the expected pixel of a reflector in the viewer's
// picture, and the byte values behind a JET-coloured picture.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scene.h"

using Words = std::vector<uint32_t>;

// The shipped default sonarray.cfg.
std::string default_config();

// `frames` consecutive frames of `blocks` blocks each, of the simulated array
// hearing `scene` after the default chirp (10 cm at 40 kHz).
Words scene_frames(const platform::Scene& scene, uint32_t blocks, uint32_t frames = 1);

// A dump of `frames` frames of the default configuration, frame k hearing one
// reflector at a range and angle of its own, so that every frame's packet differs.
Words distinct_frames_dump(uint32_t frames);

// The value (0..255) of every pixel of a picture coloured with the JET map, -1 for
// a colour that is not in the map (the white marker).
cv::Mat jet_values(const cv::Mat& bgr);

// Where the viewer draws the echo of a reflector at `range` metres and `angle`
// degrees for the default configuration: its row's angle, its range bin's radius.
cv::Point2d expected_pixel(double range, double angle);

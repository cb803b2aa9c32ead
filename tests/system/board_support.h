#pragma once
// What the system tests of the board program share (they need no viewer, so they
// run in the board's own build too): the default configuration, frames of a
// simulated scene, and finding a packet among the expected ones.
#include <cstdint>
#include <string>
#include <vector>

#include "expected_packets.h"
#include "platform/scene.h"

// The shipped default sonarray.cfg.
std::string default_config();

// `frames` consecutive frames of `blocks` blocks each, of the simulated array
// hearing `scene` after the default chirp (10 cm at 40 kHz).
Words scene_frames(const platform::Scene& scene, uint32_t blocks, uint32_t frames = 1);

// A dump of `frames` frames of the default configuration, frame k hearing one
// reflector at a range and angle of its own, so that every frame's packet differs.
Words distinct_frames_dump(uint32_t frames);

// A packet's index among `want`, or -1.
int index_of(const std::vector<Packet>& want, const Packet& got);

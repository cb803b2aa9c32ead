#pragma once
// How a cycle's frames are made, in the trailer: the decibel display and the imaging
// mode that the program's settings select (the rest of the trailer comes from the
// configuration, main/frame_trailer.h).
#include "engine/beam_engine.h"
#include "sonar/trailer.h"

// With log_db > 0 the conversion becomes decibel with span log_db, and the flag and
// fields of range compensation are cleared (the bytes are no ratios then); the
// imaging byte follows `imaging`.
void describe_image(sonar::frame_trailer& t, float log_db, beam_imaging imaging);

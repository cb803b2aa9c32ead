#pragma once
// The board program's own SONARRAY_* environment settings, read once at program
// start (the emulated platform's are in "platform/platform.h"):
//   SONARRAY_ENGINE=fast|reference  the beamformer
//   SONARRAY_FRAMES=N               end (as the console's t does) after N packets sent
//   SONARRAY_TRAILER=on|off         frames with the metadata trailer (default), or bare
//   SONARRAY_GROUP=A.B.C.D          multicast group the frames go to (239.0.0.1)
//   SONARRAY_PORT=P                 UDP port (6001)
//   SONARRAY_LOG_DB=D               decibel display: maxval at 255 and D dB below it at
//                                   0, D from 10 to 90 (unset: the configured conversion)
//   SONARRAY_IMAGING=das|cf         delay-and-sum beams (default), or beams weighted by
//                                   the microphones' coherence (engine/coherence.h)
//   SONARRAY_STATUS_EVERY=N         standard output not a terminal: the frame-rate line
//                                   as a whole line, the first frame's and then at most
//                                   one every N seconds (unset: one line per frame,
//                                   ended by a carriage return, as on a terminal)
#include <cstdint>
#include <string>

#include "engine/beam_engine.h"
#include "settings/env_settings.h"
#include "sonar/protocol.h"

enum class engine_kind { fast, reference };

struct program_settings {
    engine_kind engine = engine_kind::fast;
    uint32_t frames = 0;  // 0: no limit
    bool trailer = true;
    std::string group = sonar::kGroupAddress;
    uint16_t port = sonar::kGroupPort;
    float log_db = 0.0f;  // 0: the configured conversion
    beam_imaging imaging = beam_imaging::das;
    uint32_t status_every = 0;  // seconds; 0: a line per frame
};

// Parses the settings from the environment (or any lookup, for tests). On a bad value
// returns false and sets `error` to a message that names the variable and the value;
// a variable that is set but empty counts as not set.
bool read_program_settings(const settings::EnvLookup& env, program_settings& out,
                           std::string& error);
bool read_program_settings(program_settings& out, std::string& error);

// SONARRAY_FRAMES counts packets sent, and a frame whose capture fails sends none.
// With SONARRAY_FAIL_EVERY=1 every capture fails, so a frame limit would never be
// reached and the program would never end: that pair is refused (false, `error`
// naming both). Any other pair ends, since N - 1 of every N frames go out.
bool frame_limit_reachable(uint32_t frames, uint32_t fail_every, std::string& error);

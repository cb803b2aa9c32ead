#pragma once
// The coherence weights of engine/coherence.h, computed plainly and in double
// precision from the frame's words: the oracle of the fast engine's weights.
#include <cstdint>
#include <vector>

#include "engine/beam_engine.h"

namespace coherence {

// The weights of every direction and range bin, direction-major (directions x
// pcm_length / env_sf), for the frame's first pdm_length words.
std::vector<double> reference_weights(const BeamSetup& s, const uint32_t* frame);

// The microphones' decimator outputs c_m(j) of step 1 (mics x count, microphone-major),
// j = 0 .. count - 1.
std::vector<double> reference_mic_samples(const BeamSetup& s, const uint32_t* frame,
                                          uint32_t count);

// The weighted envelope value of step 6: floor(w x e).
inline uint32_t reference_weighted(double w, uint32_t e) {
    const double v = w * double(e);
    return v <= 0.0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

}  // namespace coherence

#pragma once
// The machine variants of the fast engine: every vector loop compiled once per
// instruction set, gathered into one named entry per variant. Every variant does the
// same operations in the same order, so all of them give the same packets; the
// engine runs the first one in the stated order (engine/variant_choice.h) that this
// machine supports, and tests can run each of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/beam_engine.h"
#include "engine/coherence_fast.h"
#include "engine/lane_bandpass.h"
#include "engine/lane_beams.h"
#include "engine/lane_finish.h"
#include "engine/variant_choice.h"

namespace fastbeam {

struct EngineVariant {
    const char* name;   // "portable", "sse4.1", "avx2", "neon"
    CpuFeature needs;   // what the machine must offer to run it
    uint32_t lanes;     // frame segments side by side in the beam sums (engine/lane_beams.h)
    IntegrateLanesFn* integrate;   // the beam sums' passes (engine/lane_beams.h)
    FormBeamsFn* form_beams;
    BandpassRowsFn* bandpass;      // engine/lane_bandpass.h
    // Envelope, peak and bytes of eight rows at once (engine/lane_finish.h); null
    // where the scalar pass, row by row, is the faster one.
    FinishLanesFn finish_lanes;
    // The coherence weights' sums over the microphones and their product with the
    // envelope values (engine/coherence_fast.h).
    CoherenceSumsFn coherence_sums;
    WeighValuesFn weigh_values;

    bool runs_here() const { return this_cpu().has(needs); }
};

// Every variant built into this program, in this architecture's order of preference
// (variant_order(this_arch()), the portable variant last).
const std::vector<EngineVariant>& engine_variants();
// The first of them that runs on this machine: the one make_fast_engine(setup) runs.
const EngineVariant& chosen_engine_variant();

// The fast engine on one given variant (which must run here).
std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup& setup, const EngineVariant& v);

// The memory one frame of the fast engine goes through, buffer by buffer: the frame's
// words, the engine's own buffers (whole, padding included) and the packet, each with
// the steps of fast_engine.cpp that read or write it.
enum WorkingSetStep : unsigned {
    step_beams = 1,     // integrators, beam sums and combs (steps 1 and 2)
    step_bandpass = 2,  // step 3
    step_finish = 4,    // envelope, peak and bytes (step 4)
    step_weights = 8,   // the coherence weights (coherence-weighted beams only)
};
struct WorkingSetBuffer {
    const char* name;
    size_t bytes;
    unsigned steps;  // WorkingSetStep bits
};
std::vector<WorkingSetBuffer> fast_engine_working_set(const BeamSetup& setup,
                                                      const EngineVariant& v);

}  // namespace fastbeam

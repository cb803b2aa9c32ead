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
#include "engine/lane_beams.h"
#include "engine/lane_finish.h"
#include "engine/variant_choice.h"

namespace fastbeam {

struct EngineVariant {
    const char* name;   // "portable", "sse4.1", "avx2", "neon"
    CpuFeature needs;   // what the machine must offer to run it
    uint32_t lanes;     // frame segments side by side in the beam sums (engine/lane_beams.h)
    void (*integrate)(const uint32_t* lane_words, uint32_t periods, uint32_t order,
                      uint32_t mics, uint32_t* state, uint32_t* values, size_t row_stride);
    void (*form_beams)(const LanePlan& plan, const uint32_t* words, uint32_t len,
                       LaneScratch& scratch, int32_t* beams, size_t row_stride);
    void (*bandpass)(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                     size_t stride);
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

}  // namespace fastbeam

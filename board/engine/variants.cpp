#include "engine/variants.h"

#include "engine/lane_beams.h"
#include "engine/lane_bandpass.h"
#include "engine/lane_finish.h"
#include "simd/lanes.h"

namespace fastbeam {

using namespace simd;

const std::vector<EngineVariant>& engine_variants() {
    static const std::vector<EngineVariant> table = {
        {"portable", cpu_runs_portable, 4, integrate_lanes_portable, form_beams_portable,
         bandpass_rows_portable, nullptr, coherence_sums_portable},
#if SIMD_X86_VARIANTS
        {"sse4.1", cpu_runs_sse41, 4, integrate_lanes_sse41, form_beams_sse41,
         bandpass_rows_sse41, nullptr, coherence_sums_sse41},
        {"avx2", cpu_runs_avx2, 8, integrate_lanes_avx2, form_beams_avx2,
         bandpass_rows_avx2, finish_lanes_avx2, coherence_sums_avx2},
#endif
#if defined(__ARM_NEON) && !defined(__aarch64__)
        {"neon", cpu_runs_portable, 4, integrate_lanes_portable, form_beams_portable, bandpass_rows_neon,
         finish_lanes_neon, coherence_sums_neon},
#endif
    };
    return table;
}

const EngineVariant& best_engine_variant() {
    static const EngineVariant* best = [] {
        const EngineVariant* b = &engine_variants().front();
        for (const EngineVariant& v : engine_variants())
            if (v.runs_here())
                b = &v;
        return b;
    }();
    return *best;
}

}  // namespace fastbeam

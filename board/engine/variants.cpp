/*
 * Groups the kernels of each instruction set into one table row and picks a single row for the
 * life of the program. The build target decides which rows exist; the CPU decides which of them is
 * taken.
 */
#include "engine/variants.h"

#include "engine/lane_beams.h"
#include "engine/lane_bandpass.h"
#include "engine/lane_finish.h"
#include "simd/lanes.h"

namespace fastbeam {

using namespace simd;

// Row order is preference order, so portable, which any CPU satisfies, has to stay last. A null
// finish kernel makes RowFinish handle rows one at a time.
const std::vector<EngineVariant>& engine_variants() {
    static const std::vector<EngineVariant> table = {
#if SIMD_X86_VARIANTS
        {"avx2", CpuFeature::avx2, 8, integrate_lanes_avx2, form_beams_avx2, bandpass_rows_avx2,
         finish_lanes_avx2, coherence_sums_avx2, weigh_values_portable},
        {"sse4.1", CpuFeature::sse41, 4, integrate_lanes_sse41, form_beams_sse41,
         bandpass_rows_sse41, nullptr, coherence_sums_sse41, weigh_values_portable},
#endif
#if defined(__ARM_NEON) && !defined(__aarch64__)
        {"neon", CpuFeature::neon, 4, integrate_lanes_neon, form_beams_neon, bandpass_rows_neon,
         finish_lanes_neon, coherence_sums_neon, weigh_values_neon},
#endif
        {"portable", CpuFeature::none, 4, integrate_lanes_portable, form_beams_portable,
         bandpass_rows_portable, nullptr, coherence_sums_portable, weigh_values_portable},
    };
    return table;
}

const EngineVariant& chosen_engine_variant() {
    static const EngineVariant* chosen = [] {
        std::vector<VariantNeed> order;
        for (const EngineVariant& v : engine_variants()) order.push_back({v.name, v.needs});
        const size_t i = choose_variant(order, this_cpu());
        // If nothing matched, the last row is taken. The pointer stays valid because the table is
        // static.
        return &engine_variants()[i < order.size() ? i : order.size() - 1];
    }();
    return *chosen;
}

}  // namespace fastbeam

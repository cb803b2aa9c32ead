/*
 * Finds the kernel variant that suits the running processor: a list of variants is walked in order
 * of preference, and the first entry whose feature the CPU has wins. The architecture is fixed
 * when the code is compiled, while the features are probed once at run time and then shared by
 * later callers.
 */
#include "engine/variant_choice.h"

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

#include "engine/variants.h"
#include "simd/lanes.h"

namespace fastbeam {

bool CpuFeatures::has(CpuFeature f) const {
    switch (f) {
    case CpuFeature::none: return true;
    case CpuFeature::sse41: return sse41;
    case CpuFeature::avx2: return avx2;
    case CpuFeature::neon: return neon;
    }
    return false;
}

// Each list ends with portable, which needs no feature, so a search through it always succeeds.
const std::vector<VariantNeed>& variant_order(CpuArch arch) {
    static const std::vector<VariantNeed> x86_64 = {
        {"avx2", CpuFeature::avx2}, {"sse4.1", CpuFeature::sse41}, {"portable", CpuFeature::none}};
    static const std::vector<VariantNeed> arm32 = {
        {"neon", CpuFeature::neon}, {"portable", CpuFeature::none}};
    static const std::vector<VariantNeed> other = {{"portable", CpuFeature::none}};
    switch (arch) {
    case CpuArch::x86_64: return x86_64;
    case CpuArch::arm32: return arm32;
    case CpuArch::other: break;
    }
    return other;
}

// With the x86_64 list and a CPU that has only sse41, entry 0 fails and 1 is returned. A result of
// order.size() means nothing fits, so test for it before indexing.
size_t choose_variant(const std::vector<VariantNeed>& order, const CpuFeatures& cpu) {
    for (size_t i = 0; i < order.size(); ++i)
        if (cpu.has(order[i].needs)) return i;
    return order.size();
}

CpuArch this_arch() {
#if defined(__x86_64__)
    return CpuArch::x86_64;
#elif defined(__arm__)
    return CpuArch::arm32;
#else
    return CpuArch::other;
#endif
}

const CpuFeatures& this_cpu() {
    static const CpuFeatures cpu = [] {
        CpuFeatures f;
#if SIMD_X86_VARIANTS
        f.sse41 = simd::cpu_runs_sse41();
        f.avx2 = simd::cpu_runs_avx2();
#endif
#if defined(__arm__) && defined(__linux__)
        f.neon = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
#endif
        return f;
    }();
    return cpu;
}

const char* fast_engine_variant() { return chosen_engine_variant().name; }

}  // namespace fastbeam

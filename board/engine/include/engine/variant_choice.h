#pragma once
// How the fast engine chooses its machine variant (the vector loops compiled once per
// instruction set; all give the same packets). Every architecture has a stated order
// of preference, the fastest first as bench/engine measures them (BM_FastVariant),
// each variant with the one CPU feature it needs beyond the architecture's baseline.
// The engine runs the first variant in its architecture's order whose feature this
// machine has; the portable variant, last in every order, needs none.
#include <cstddef>
#include <vector>

namespace fastbeam {

enum class CpuArch { x86_64, arm32, other };
enum class CpuFeature { none, sse41, avx2, neon };

// What a machine offers; `none` it always has.
struct CpuFeatures {
    bool sse41 = false, avx2 = false, neon = false;
    bool has(CpuFeature f) const;
};

// A variant by name and the feature it needs.
struct VariantNeed {
    const char* name;
    CpuFeature needs;
};

// The variants of an architecture in the order of preference:
//   x86_64: avx2 (AVX2), sse4.1 (SSE4.1), portable
//   arm32:  neon (NEON), portable
//   other:  portable
const std::vector<VariantNeed>& variant_order(CpuArch arch);

// The index in `order` of the first variant whose feature `cpu` has; order.size()
// when none has it (an order that ends with the portable variant always has one).
size_t choose_variant(const std::vector<VariantNeed>& order, const CpuFeatures& cpu);

// The architecture this program is built for, and the features of the machine it
// runs on (read once).
CpuArch this_arch();
const CpuFeatures& this_cpu();

// The name of the variant make_fast_engine runs on this machine.
const char* fast_engine_variant();

}  // namespace fastbeam

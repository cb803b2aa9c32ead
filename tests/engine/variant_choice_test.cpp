// The fast engine's choice of machine variant: the stated order of every
// architecture, the choice for given CPU features, and the variants built into this
// program against the order of its architecture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/variant_choice.h"
#include "engine/variants.h"

namespace {

using namespace fastbeam;

std::vector<std::string> names(const std::vector<VariantNeed>& order) {
    std::vector<std::string> n;
    for (const VariantNeed& v : order) n.push_back(v.name);
    return n;
}

TEST(VariantChoice, EveryArchitectureStatesItsOrderAndEndsWithThePortableVariant) {
    using N = std::vector<std::string>;
    EXPECT_EQ(names(variant_order(CpuArch::x86_64)), (N{"avx2", "sse4.1", "portable"}));
    EXPECT_EQ(names(variant_order(CpuArch::arm32)), (N{"neon", "portable"}));
    EXPECT_EQ(names(variant_order(CpuArch::other)), (N{"portable"}));
    for (CpuArch a : {CpuArch::x86_64, CpuArch::arm32, CpuArch::other})
        EXPECT_EQ(variant_order(a).back().needs, CpuFeature::none);
}

TEST(VariantChoice, TheFirstVariantInTheOrderWhoseFeatureTheMachineHas) {
    struct Row {
        CpuArch arch;
        CpuFeatures cpu;
        const char* want;
    };
    const Row rows[] = {  // CpuFeatures{sse4.1, avx2, neon}
        {CpuArch::x86_64, CpuFeatures{true, true, false}, "avx2"},
        {CpuArch::x86_64, CpuFeatures{false, true, false}, "avx2"},  // AVX2 alone suffices
        {CpuArch::x86_64, CpuFeatures{true, false, false}, "sse4.1"},
        {CpuArch::x86_64, CpuFeatures{false, false, false}, "portable"},
        {CpuArch::x86_64, CpuFeatures{false, false, true}, "portable"},  // NEON is not x86's
        {CpuArch::arm32, CpuFeatures{false, false, true}, "neon"},
        {CpuArch::arm32, CpuFeatures{false, false, false}, "portable"},
        {CpuArch::arm32, CpuFeatures{true, true, false}, "portable"},  // x86's features are not ARM's
        {CpuArch::other, CpuFeatures{true, true, true}, "portable"},
    };
    for (const Row& r : rows) {
        const std::vector<VariantNeed>& order = variant_order(r.arch);
        const size_t i = choose_variant(order, r.cpu);
        ASSERT_LT(i, order.size());
        EXPECT_STREQ(order[i].name, r.want)
            << "arch " << int(r.arch) << ", sse4.1 " << r.cpu.sse41 << ", avx2 " << r.cpu.avx2
            << ", neon " << r.cpu.neon;
    }
    EXPECT_EQ(choose_variant({{"avx2", CpuFeature::avx2}}, CpuFeatures{}), size_t{1});
}

// This program carries every variant of its architecture's order, in that order, and
// the engine runs the one the choice names for this machine.
TEST(VariantChoice, TheBuiltVariantsFollowTheOrderAndTheEngineRunsTheChosenOne) {
    std::vector<VariantNeed> built;
    for (const EngineVariant& v : engine_variants()) built.push_back({v.name, v.needs});
    const std::vector<VariantNeed>& order = variant_order(this_arch());
    EXPECT_EQ(names(built), names(order));
    for (size_t i = 0; i < built.size() && i < order.size(); ++i)
        EXPECT_EQ(built[i].needs, order[i].needs) << order[i].name;

    const size_t i = choose_variant(order, this_cpu());
    ASSERT_LT(i, order.size());
    EXPECT_STREQ(fast_engine_variant(), order[i].name);
    EXPECT_STREQ(chosen_engine_variant().name, order[i].name);
    EXPECT_TRUE(chosen_engine_variant().runs_here());
    for (size_t k = 0; k < i; ++k) EXPECT_FALSE(engine_variants()[k].runs_here()) << order[k].name;
}

}  // namespace

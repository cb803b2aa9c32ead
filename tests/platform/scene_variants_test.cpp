// Every machine variant of the simulated array's vector loops gives the portable
// variant's words, bit for bit: scenes with and without noise, a blast, a moving
// reflector, over frames in a row (the modulators run on from frame to frame).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scene.h"

namespace {

// Frames of `scene` from the named variant: `frames` frames of 21 blocks, each after
// a 40 kHz square burst of 3000 transmit words.
std::vector<uint32_t> frames_of(const platform::Scene& scene, const std::string& variant,
                                int frames) {
    auto src = platform::make_scene_source(scene, 11, variant);
    EXPECT_NE(src, nullptr) << variant;
    if (!src) return {};
    std::vector<uint16_t> burst(3000);
    for (std::size_t j = 0; j < burst.size(); ++j)
        burst[j] = static_cast<uint16_t>(0x4000u | ((j / 1250) & 1u));
    const uint32_t blocks = 21;
    src->start_cycle(blocks);
    std::vector<uint32_t> words(static_cast<std::size_t>(frames) * blocks * 2500);
    for (int f = 0; f < frames; ++f) {
        src->set_frame_time(f / 30.0);
        src->begin_frame(burst.data(), burst.size());
        for (uint32_t b = 0; b < blocks; ++b)
            src->read_block(words.data() + (static_cast<std::size_t>(f) * blocks + b) * 2500);
    }
    return words;
}

struct SceneCase {
    const char* name;
    platform::Scene scene;
};

std::vector<SceneCase> scene_cases() {
    platform::Scene quiet_moving;
    quiet_moving.targets = {{1.2, 30.0, 1.0, 40.0}};
    quiet_moving.noise = 0.0;
    quiet_moving.direct = 0.0;
    platform::Scene noise_only;
    noise_only.noise = 0.05;
    return {{"builtin", platform::builtin_scene()},
            {"noiseless moving reflector", quiet_moving},
            {"noise only", noise_only}};
}

class SceneVariants : public ::testing::TestWithParam<platform::SceneVariant> {};

TEST_P(SceneVariants, WordsEqualThePortableVariant) {
    const platform::SceneVariant& v = GetParam();
    if (!v.runs_here) GTEST_SKIP() << v.name << " does not run on this machine";
    for (const SceneCase& c : scene_cases()) {
        SCOPED_TRACE(c.name);
        const auto want = frames_of(c.scene, "portable", 2);
        const auto got = frames_of(c.scene, v.name, 2);
        ASSERT_EQ(got.size(), want.size());
        size_t first = want.size();
        for (size_t i = 0; i < want.size() && first == want.size(); ++i)
            if (got[i] != want[i]) first = i;
        EXPECT_EQ(first, want.size()) << "first differing word " << first;
    }
}

TEST(SceneVariants, PortableFirstAndUnknownNamesRefused) {
    const auto all = platform::scene_variants();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().name, "portable");
    EXPECT_TRUE(all.front().runs_here);
    EXPECT_EQ(platform::make_scene_source(platform::builtin_scene(), 1, "no-such-variant"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Variants, SceneVariants, ::testing::ValuesIn(platform::scene_variants()),
                         [](const ::testing::TestParamInfo<platform::SceneVariant>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

}  // namespace

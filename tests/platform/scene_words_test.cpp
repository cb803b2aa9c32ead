// The simulated array's words stay those it gave when they were recorded here: a
// digest of three frames in a row for a table of scenes, seeds and bursts, on every
// machine variant. A faster synthesis must not move a single bit (recordings,
// cross-build packet comparisons and the pictures of the documentation rest on it).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/scene.h"

namespace {

// FNV-1a over the words' bytes, least significant first.
uint64_t digest(const std::vector<uint32_t>& words) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b) {
            h ^= (w >> (8 * b)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
    return h;
}

struct WordsCase {
    const char* name;
    platform::Scene scene;
    uint64_t seed;
    uint32_t burst_words;  // a 40 kHz square drive of this many transmit words
    uint32_t blocks;       // blocks of 2500 words per frame
    uint64_t want;         // digest of the three frames
};

platform::Scene ten_reflectors() {
    platform::Scene s;
    for (int i = 0; i < 10; ++i) s.targets.push_back({0.3 + 0.14 * i, -45.0 + 10.0 * i, 0.005, 0.0});
    s.noise = 0.01;
    s.direct = 0.001;
    return s;
}
platform::Scene loud_and_moving() {
    platform::Scene s;
    s.targets = {{0.25, 20.0, 0.8, 0.0}, {0.9, 30.0, 0.02, 45.0}};
    s.noise = 0.3;  // clips often at the modulators' input limit
    s.direct = 0.9;
    return s;
}
platform::Scene quiet_moving() {
    platform::Scene s;
    s.targets = {{1.2, 30.0, 1.0, 40.0}};
    return s;
}
platform::Scene noise_only() {
    platform::Scene s;
    s.noise = 0.05;
    return s;
}

std::vector<WordsCase> cases() {
    return {
        {"builtin seed 1", platform::builtin_scene(), 1, 1250, 21, 0x3f90e72b9194b773ull},
        {"builtin seed 7", platform::builtin_scene(), 7, 1250, 21, 0x0dfe80be21f4cb7aull},
        {"builtin, short frames", platform::builtin_scene(), 1, 1250, 3, 0xe3b553f8479bb301ull},
        {"ten reflectors", ten_reflectors(), 3, 3000, 21, 0xb1aa2368422eb726ull},
        {"loud and moving", loud_and_moving(), 5, 2500, 21, 0x4c71b93fd8132a39ull},
        {"noiseless moving reflector", quiet_moving(), 11, 3000, 21, 0x82955ada4c151cc9ull},
        {"noise only", noise_only(), 2, 0, 5, 0xe848fcd764bab8aeull},
        {"silent", platform::Scene{}, 1, 1250, 4, 0xfa838dec8dec79c1ull},
    };
}

std::vector<uint32_t> frames_of(const WordsCase& c, const std::string& variant) {
    auto src = platform::make_scene_source(c.scene, c.seed, variant);
    if (!src) return {};
    std::vector<uint16_t> burst(c.burst_words);
    for (std::size_t j = 0; j < burst.size(); ++j)
        burst[j] = static_cast<uint16_t>(0x4000u | ((j / 1250) & 1u));
    src->start_cycle(c.blocks);
    const int frames = 3;
    std::vector<uint32_t> words(static_cast<std::size_t>(frames) * c.blocks * 2500);
    for (int f = 0; f < frames; ++f) {
        src->set_frame_time(0.25 + f / 30.0);
        src->begin_frame(burst.data(), burst.size());
        for (uint32_t b = 0; b < c.blocks; ++b)
            src->read_block(words.data() + (static_cast<std::size_t>(f) * c.blocks + b) * 2500);
    }
    return words;
}

TEST(SceneWords, EveryVariantGivesTheRecordedWords) {
    for (const platform::SceneVariant& v : platform::scene_variants()) {
        if (!v.runs_here) continue;
        SCOPED_TRACE(v.name);
        for (const WordsCase& c : cases()) {
            SCOPED_TRACE(c.name);
            const uint64_t got = digest(frames_of(c, v.name));
            EXPECT_EQ(got, c.want) << std::hex << "0x" << got;
        }
    }
}

}  // namespace

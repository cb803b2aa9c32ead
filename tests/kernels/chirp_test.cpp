/*
 * Records the words chirp2s_hw writes to its stream and compares them as runs, which keeps an
 * expectation of 5102 words short.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kernels/wavgen.h"

namespace {

class Recorder : public TxWordStream {
public:
    void write(uint16_t word) override { words.push_back(word); }
    std::vector<uint16_t> words;
};

// Run-length encoding of a word stream: (word, count) pairs.
std::vector<std::pair<uint16_t, uint32_t>> runs(const std::vector<uint16_t>& w)
{
    std::vector<std::pair<uint16_t, uint32_t>> r;
    for (uint16_t x : w) {
        if (!r.empty() && r.back().first == x)
            ++r.back().second;
        else
            r.push_back({x, 1});
    }
    return r;
}

}  // namespace

TEST(Chirp, FortyKilohertzTwoPeriodsOneBraking)
{
    Recorder rec;
    chirp2s_hw(40000, 2500, 2, 1, rec);
    ASSERT_EQ(rec.words.size(), 5102u);
    // The five runs with 0x4000 set add up to 5000 words, twice the 2500 passed in. Bit 0 starts
    // high in the first 2500 and is mostly inverted in the second.
    const std::vector<std::pair<uint16_t, uint32_t>> expected = {
        {0x2000, 100}, {0x0000, 1}, {0x4001, 1251}, {0x4000, 1249},
        {0x4001, 1},   {0x4000, 1251}, {0x4001, 1248}, {0x0000, 1}};
    EXPECT_EQ(runs(rec.words), expected);
}

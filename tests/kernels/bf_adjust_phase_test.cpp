/*
 * Checks a delay line that stores one value per call, and the kernel that shifts each of the 25
 * microphone bits of a word stream by its own table entry. steer runs the kernel into a pre-filled
 * guarded buffer, and expect_bit_delayed compares one bit column with the shifted input. Inputs
 * come from fixed seeds, so a failure repeats. One test rebuilds the kernel's whole output from 25
 * one-bit delay lines, which ties the two parts together.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "guarded.h"
#include "kernels/bf_adjust_phase.h"
#include "kernels/delay_buffer.h"

namespace {

using Delays = std::array<uint32_t, 25>;

std::vector<uint32_t> random_words(uint32_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> w(n);
    for (auto& x : w)
        x = rng();
    return w;
}

Guarded<uint32_t> steer(const std::vector<uint32_t>& in, const Delays& d)
{
    // The fill value makes a word the kernel left unwritten show up in the comparisons. The
    // guarded buffer itself is returned so that the caller can still check intact().
    Guarded<uint32_t> out(in.size(), 0xDEADBEEFu);
    bf_adjust_phase(in.data(), d.data(), out.data(), static_cast<uint32_t>(in.size()));
    return out;
}

// Bit k of output word j equals bit k of input word j - eff for every j >= eff.
void expect_bit_delayed(const std::vector<uint32_t>& in, const Guarded<uint32_t>& out,
                        uint32_t k, uint32_t eff)
{
    // Words before eff have no source word in the input and are skipped. With eff at or above
    // in.size() nothing would be compared, so callers need inputs longer than the delay.
    for (uint32_t j = eff; j < in.size(); ++j)
        ASSERT_EQ((out[j] >> k) & 1u, (in[j - eff] >> k) & 1u)
            << "microphone " << k << " word " << j << " delay " << eff;
}

TEST(DelayBuffer, ReturnsTheValueStoredDelayCallsEarlier)
{
    for (uint32_t d : {0u, 1u, 5u, 2047u}) {
        delayBuffer<uint32_t> line(d);
        std::vector<uint32_t> got;
        // Storing i + 1 keeps stored values nonzero, so a 0 can only mean a position not yet
        // written. 3000 calls also run past 2048, making the indices wrap; at delay 2047, step
        // 2047 returns the 1 stored at step 0.
        for (uint32_t i = 0; i < 3000; ++i)
            got.push_back(line.getDelayed(i + 1));
        for (uint32_t i = d; i < 3000; ++i)
            ASSERT_EQ(got[i], i + 1 - d) << "delay " << d << " step " << i;
        // Positions never written in this line read as 0.
        for (uint32_t i = 0; i < d; ++i)
            ASSERT_EQ(got[i], 0u) << "delay " << d << " step " << i;
    }
}

TEST(DelayBuffer, DelayIsNarrowedTo16BitsThenTakenModulo2048)
{
    // 0x10803 goes through both reductions: 16 bits leave 0x0803, which is 2051, and modulo 2048
    // leaves 3. 65541 is 65536 + 5, so narrowing alone gives 5.
    const struct {
        uint32_t given;
        uint16_t top;
    } cases[] = {{0, 0}, {2047, 2047}, {2048, 0}, {2049, 1}, {65541, 5}, {0x10803u, 0x003}};
    for (const auto& c : cases) {
        delayBuffer<bool> line(c.given);
        EXPECT_EQ(line.top, c.top) << c.given;
        EXPECT_EQ(line.bottom, 0u) << c.given;
    }
}

TEST(DelayBuffer, SetDelayKeepsContents)
{
    delayBuffer<uint32_t> line(0);
    line.getDelayed(7);  // stored at index 0
    line.SetDelay(1);    // top 1, bottom 0: the next read is index 0 again
    EXPECT_EQ(line.getDelayed(9), 7u);
    EXPECT_EQ(line.getDelayed(11), 9u);
}

TEST(Steering, LengthZeroWritesNothing)
{
    Delays d{};
    std::vector<uint32_t> in = {0x1234u};
    Guarded<uint32_t> out(0, 0xDEADBEEFu);
    bf_adjust_phase(in.data(), d.data(), out.data(), 0);
    EXPECT_TRUE(out.intact());
}

TEST(Steering, ZeroDelaysPassMicrophoneBitsAndClearTheRest)
{
    std::vector<uint32_t> in = random_words(300, 1);
    // An all-ones word guarantees that bits 25 to 31 are set at least once, so clearing them is
    // really exercised.
    in.push_back(0xFFFFFFFFu);
    const Guarded<uint32_t> out = steer(in, Delays{});
    for (uint32_t j = 0; j < in.size(); ++j)
        ASSERT_EQ(out[j], in[j] & 0x01FFFFFFu) << j;
    EXPECT_EQ(out[in.size() - 1], 0x01FFFFFFu);
    EXPECT_TRUE(out.intact());
}

TEST(Steering, SingleBitMovesByItsMicrophonesDelay)
{
    std::vector<uint32_t> in(40, 0);
    in[10] = 1u;
    Delays d{};
    d[0] = 3;
    const Guarded<uint32_t> out = steer(in, d);
    for (uint32_t j = 3; j < in.size(); ++j)
        EXPECT_EQ(out[j], j == 13 ? 1u : 0u) << j;
}

// Only the low 11 bits of a table entry count, after narrowing to 16 bits.
TEST(Steering, DelayEntriesTakeEffectModulo2048)
{
    const struct {
        uint32_t entry;
        uint32_t effective;
    } cases[] = {{2048, 0}, {2049, 1}, {65541, 5}, {2047, 2047}, {0xFFFF0003u, 3}};
    // 4200 words still leave 2153 to compare at the longest delay, 2047.
    const std::vector<uint32_t> in = random_words(4200, 2);
    for (const auto& c : cases) {
        for (uint32_t k : {0u, 12u, 24u}) {
            Delays d{};
            d[k] = c.entry;
            const Guarded<uint32_t> out = steer(in, d);
            expect_bit_delayed(in, out, k, c.effective);
        }
    }
}

TEST(Steering, LongestDelayOver4096Words)
{
    const std::vector<uint32_t> in = random_words(4096, 3);
    // Each microphone gets the longest delay in turn while the others stay at 0; 4096 - 2047
    // leaves 2049 words to compare.
    for (uint32_t k = 0; k < 25; ++k) {
        Delays d{};
        d[k] = 2047;
        const Guarded<uint32_t> out = steer(in, d);
        expect_bit_delayed(in, out, k, 2047);
        EXPECT_TRUE(out.intact());
    }
}

// The word-wise stage gives exactly what 25 separate one-bit delay lines, cleared at
// the start, give: every bit of every word, the ones before each delay included.
TEST(Steering, MatchesTwentyFiveOneBitLines)
{
    std::mt19937 rng(4);
    for (int trial = 0; trial < 4; ++trial) {
        Delays d;
        for (auto& x : d)
            x = rng();
        const std::vector<uint32_t> in = random_words(5000, 10 + trial);
        const Guarded<uint32_t> out = steer(in, d);

        std::vector<delayBuffer<bool>> lines(25);
        // The entries are full 32-bit random values. The cast does the 16-bit narrowing, leaving
        // the reduction modulo 2048 to SetDelay.
        for (uint32_t k = 0; k < 25; ++k)
            lines[k].SetDelay(static_cast<uint16_t>(d[k]));
        for (uint32_t j = 0; j < in.size(); ++j) {
            uint32_t expect = 0;
            for (uint32_t k = 0; k < 25; ++k)
                if (lines[k].getDelayed(((in[j] >> k) & 1u) != 0))
                    expect |= 1u << k;
            ASSERT_EQ(out[j], expect) << "trial " << trial << " word " << j;
        }
        EXPECT_TRUE(out.intact());
    }
}

TEST(Steering, TwoCallsGiveIdenticalWords)
{
    Delays d;
    // Delays run from 7 to 1927, all different and below 2048, so no two microphones share a
    // shift.
    for (uint32_t k = 0; k < 25; ++k)
        d[k] = 80 * k + 7;
    const std::vector<uint32_t> in = random_words(6000, 5);
    const Guarded<uint32_t> first = steer(in, d);
    // A different call in between must leave no trace.
    steer(random_words(6000, 6), Delays{});
    const Guarded<uint32_t> second = steer(in, d);
    EXPECT_EQ(first.values(), second.values());
}

}  // namespace

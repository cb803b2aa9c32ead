/*
 * Checks the drive words that chirp2s_hw writes for a burst, and the fixed-point type and
 * rectangular-wave step declared with it. The burst tests capture the stream in a Recorder, then
 * compare it as run lengths, against a phase model in plain int64_t arithmetic, or with another
 * captured stream. A captured stream is 100 lead-in words, a zero word, length * period burst
 * words and a closing zero word. The fixed-point tests pin truncation and wrap-around, on which
 * the exact word counts of the burst depend.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kernels/wavgen.h"

namespace {

class Recorder : public TxWordStream {
public:
    void write(uint16_t word) override { words.push_back(word); }
    std::vector<uint16_t> words;
};

using Runs = std::vector<std::pair<uint16_t, uint32_t>>;

// Run-length encoding of a word stream: (word, count) pairs.
Runs runs(const std::vector<uint16_t>& w)
{
    Runs r;
    for (uint16_t x : w) {
        // The empty check must come first, as back() needs an element.
        if (!r.empty() && r.back().first == x)
            ++r.back().second;
        else
            r.push_back({x, 1});
    }
    return r;
}

std::vector<uint16_t> chirp(int32_t f, uint32_t period, uint32_t length, uint32_t braking)
{
    // A fresh recorder per call keeps the words of separate bursts apart.
    Recorder rec;
    chirp2s_hw(f, period, length, braking, rec);
    return rec.words;
}

// Lead-in and closing words common to every burst.
void expect_frame(const std::vector<uint16_t>& w, size_t burst_words)
{
    // Checked before the indexing below, and fatally, so a short stream is not read past its end.
    // ASSERT_EQ needs this function to return void.
    ASSERT_EQ(w.size(), 102 + burst_words);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(w[i], 0x2000) << i;
    EXPECT_EQ(w[100], 0x0000);
    EXPECT_EQ(w.back(), 0x0000);
}

TEST(Chirp, FortyKilohertzTwoPeriodsOneBraking)
{
    // The phase step is 40000 * 1677 / 2^25, about 1.99914, slightly under 2. Level 1 therefore
    // lasts 1251 words and the phase wraps only after 2501, one word into the second period. That
    // word has level 0, inverted by braking to the single 0x4001; the next 1251 words are level 1,
    // sent as 0x4000.
    const Runs expected = {{0x2000, 100}, {0x0000, 1},    {0x4001, 1251}, {0x4000, 1249},
                           {0x4001, 1},   {0x4000, 1251}, {0x4001, 1248}, {0x0000, 1}};
    EXPECT_EQ(runs(chirp(40000, 2500, 2, 1)), expected);
}

// The burst against the phase rule in raw units of 2^-25: level 1 while q < 2500 * 2^25,
// q grows by f * 1677 and loses 4999 * 2^25 once when it reaches that value; braking
// periods carry the opposite level.
struct BurstCase {
    const char* name;
    int32_t f;
    uint32_t period;
    uint32_t length;
    uint32_t braking;
};

class ChirpBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(ChirpBurst, FollowsThePhaseRule)
{
    const BurstCase& c = GetParam();
    const std::vector<uint16_t> w = chirp(c.f, c.period, c.length, c.braking);
    const uint32_t total = c.length * c.period;
    expect_frame(w, total);
    const int64_t one = int64_t{1} << 25;
    int64_t q = 0;
    // The phase runs on across period boundaries: period only sets how many words are sent and
    // where braking starts, while f alone sets the step.
    for (uint32_t j = 0; j < total; ++j) {
        bool level = q < 2500 * one;
        q += int64_t{c.f} * 1677;
        if (q >= 4999 * one)
            q -= 4999 * one;
        // With 8 periods of 2500 words and 2 braking, inversion starts at burst word 15000. With
        // braking equal to length it starts at word 0.
        if (j >= (c.length - c.braking) * c.period)
            level = !level;
        ASSERT_EQ(w[101 + j], level ? 0x4001 : 0x4000) << "burst word " << j;
    }
}

// Tone1Hz advances the phase by only 300 * 1677 raw units in all, far below the 2500 * 2^25
// threshold, so its level changes just once, where braking begins.
INSTANTIATE_TEST_SUITE_P(
    Chirp, ChirpBurst,
    ::testing::Values(BurstCase{"Default40kHz", 40000, 2500, 8, 2},
                      BurstCase{"NoBraking", 40000, 2500, 3, 0},
                      BurstCase{"AllBraking", 40000, 2500, 3, 3},
                      BurstCase{"Tone25kHz", 25000, 4000, 4, 1},
                      BurstCase{"Tone41kHz", 41000, 2439, 5, 2},
                      BurstCase{"Tone1Hz", 1, 100, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Chirp, BrakingEdges)
{
    const std::vector<uint16_t> none = chirp(40000, 2500, 2, 0);
    const std::vector<uint16_t> all = chirp(40000, 2500, 2, 2);
    expect_frame(none, 5000);
    expect_frame(all, 5000);
    // The phase starts at 0, which is level 1, so a fully braked burst opens with the inverted
    // word.
    EXPECT_EQ(all[101], 0x4000);
    for (size_t i = 101; i < 5101; ++i)
        ASSERT_EQ(none[i] ^ all[i], 0x0001) << i;  // every burst word inverted
}

TEST(Chirp, EmptyBurst)
{
    const std::vector<uint16_t> lead_only = chirp(40000, 2500, 0, 0);
    expect_frame(lead_only, 0);
    // A period of 0 also makes length * period zero, whatever the braking count, so just the 102
    // frame words remain.
    EXPECT_EQ(chirp(40000, 0, 5, 1), lead_only);
}

// Defined though not meaningful: more braking periods than periods wraps the bound in
// unsigned arithmetic; a negative frequency runs the phase below 0 (level 0).
TEST(Chirp, OutOfRangeSettingsStayDefined)
{
    const std::vector<uint16_t> over = chirp(40000, 2500, 2, 3);
    expect_frame(over, 5000);
    // Only the frame, the length and repeatability are pinned here, not the levels of the burst
    // words.
    EXPECT_EQ(over, chirp(40000, 2500, 2, 3));

    const std::vector<uint16_t> neg = chirp(-40000, 2500, 1, 0);
    expect_frame(neg, 2500);
    EXPECT_EQ(neg[101], 0x4001);  // q = 0 for the first word
    for (size_t i = 102; i < 2601; ++i)
        ASSERT_EQ(neg[i], 0x4000) << i;
}

TEST(Chirp, TwoCallsGiveTheSameWords)
{
    EXPECT_EQ(chirp(40000, 2500, 8, 2), chirp(40000, 2500, 8, 2));
}

// --- fixed-point phase ---

TEST(FixedPoint, RateConstantTruncatesTo1677)
{
    float rate;
    // The float is built from its bit pattern so that the exact single-precision value is under
    // test. Scaled by 2^25 it is about 1677.72, which truncates to 1677.
    const uint32_t bits = 0x3851B717u;
    std::memcpy(&rate, &bits, sizeof rate);
    EXPECT_EQ(rate, 5e-5f);
    EXPECT_EQ(fix_int_t::from_float(rate).raw, 1677);
    EXPECT_EQ((fix_int_t(40000) * fix_int_t::from_float(rate)).raw, 40000 * 1677);
}

TEST(FixedPoint, TruncationTowardMinusInfinity)
{
    // Negative values tell flooring from cutting toward zero: -5e-5 scales to about -1677.72 and
    // must give -1678, and -1e-9 must give -1 rather than 0.
    const struct {
        float v;
        int64_t raw;
    } cases[] = {{0.5f, int64_t{1} << 24},
                 {-0.5f, -(int64_t{1} << 24)},
                 {1e-9f, 0},
                 {-1e-9f, -1},
                 {-5e-5f, -1678},
                 {3.0f, int64_t{3} << 25}};
    for (const auto& c : cases)
        EXPECT_EQ(fix_int_t::from_float(c.v).raw, c.raw) << c.v;
    const fix_int_t minus_half = fix_int_t::from_float(-0.5f);
    EXPECT_EQ(minus_half.int_part(), -1);
    EXPECT_EQ(fix_int_t::from_float(2.75f).int_part(), 2);
}

TEST(FixedPoint, WrapsAt50Bits)
{
    // Raw values are signed 50-bit numbers, so they run from -2^49 to 2^49 - 1 and one step past
    // either end lands on the other.
    const int64_t top = (int64_t{1} << 49) - 1;  // largest raw value
    EXPECT_EQ((fix_int_t::from_raw(top) + fix_int_t::from_raw(1)).raw, -(int64_t{1} << 49));
    EXPECT_EQ((fix_int_t::from_raw(-(int64_t{1} << 49)) - fix_int_t::from_raw(1)).raw, top);
    // An integer keeps 25 integer bits, the sign included.
    EXPECT_EQ(fix_int_t(int64_t{1} << 24).int_part(), -(1 << 24));
    EXPECT_EQ(fix_int_t((int64_t{1} << 25) + 7).int_part(), 7);
    // The product is cut back to 25 fractional bits and to 50 bits in all.
    EXPECT_EQ((fix_int_t(1 << 20) * fix_int_t(1 << 10)).raw, 0);
    EXPECT_EQ((fix_int_t(-3) * fix_int_t(5)).int_part(), -15);
    // The exact product is half a raw unit below zero, so flooring gives -1; products truncate the
    // same way as from_float.
    EXPECT_EQ((fix_int_t::from_float(-0.5f) * fix_int_t::from_raw(1)).raw, -1);
    EXPECT_EQ((fix_int_t::from_float(1.5f) * fix_int_t::from_float(-2.25f)).raw,
              fix_int_t::from_float(-3.375f).raw);
}

TEST(RectangularWave, LevelFirstThenAdvanceAndWrapAtDMinusOne)
{
    // The level is 1 below half the first argument, with the half rounded down: 5001 still
    // switches at 2500, and 1 has a half of 0 and so no high part.
    EXPECT_EQ(get_w(5000, 2499), 1u);
    EXPECT_EQ(get_w(5000, 2500), 0u);
    EXPECT_EQ(get_w(5001, 2500), 0u);
    EXPECT_EQ(get_w(1, 0), 0u);

    // q is passed by reference and carries the phase from call to call, so the order of these
    // calls matters. Each return value belongs to the phase before the step: 2499 gives 1 although
    // q leaves as 2500.
    fix_int_t q(2499);
    EXPECT_EQ(wavgen_rect(5000, q, fix_int_t(1)), 1);
    EXPECT_EQ(q.int_part(), 2500);
    EXPECT_EQ(wavgen_rect(5000, q, fix_int_t(2498)), 0);
    EXPECT_EQ(q.raw, 4998 * (int64_t{1} << 25));  // below 4999: kept
    EXPECT_EQ(wavgen_rect(5000, q, fix_int_t(1)), 0);
    EXPECT_EQ(q.raw, 0);  // reached 4999: loses 4999 once
    // 4000 + 7000 = 11000, less 4999 is 6001.
    fix_int_t r(4000);
    wavgen_rect(5000, r, fix_int_t(7000));
    EXPECT_EQ(r.int_part(), 6001);  // only once, even when still above
}

}  // namespace

/*
 * Checks three stages that turn one-bit microphone words into sums: the per-microphone decimator,
 * the beam sum over its interleaved output, and the variant that adds the bits of a word before
 * decimating. Small wrappers run each kernel into a guarded buffer and return the values. Expected
 * numbers follow from counting a set bit as +1 and a clear bit as -1, with a gain of 25 per order.
 * Several tests repeat a call to show that no state survives between calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "guarded.h"
#include "kernels/bf_dec2sum.h"

namespace {

constexpr uint32_t kAllMics = 0x01FFFFFFu;

std::vector<int32_t> dec2stream(const std::vector<uint32_t>& words, uint32_t order,
                                uint32_t max_delay)
{
    Guarded<int32_t> out(words.size(), 0x5A5A5A5A);
    bf_dec2stream(words.data(), out.data(), static_cast<uint32_t>(words.size()), order,
                  max_delay);
    EXPECT_TRUE(out.intact());
    return out.values();
}

// Samples of microphone m: elements m, 25 + m, 50 + m, ...
std::vector<int32_t> mic_samples(const std::vector<int32_t>& stream, uint32_t m, size_t n)
{
    // A stream too short for n samples gives a shorter vector, which then fails the comparison on
    // size instead of reading past the end.
    std::vector<int32_t> s;
    for (size_t i = m; i < stream.size() && s.size() < n; i += 25)
        s.push_back(stream[i]);
    return s;
}

// The length of expected also decides how many samples are compared.
struct CicCase {
    const char* name;
    uint32_t even_word;  // words at even indices
    uint32_t odd_word;   // words at odd indices
    // 12 & 7 is 4 and 9 & 7 is 1, while 5 and 7 survive the mask and are clamped to 4, and 0 is
    // raised to 1.
    uint32_t order;
    uint32_t max_delay;
    uint32_t mic;
    std::vector<int32_t> expected;  // first samples of that microphone
};

class CicSequence : public ::testing::TestWithParam<CicCase> {};

TEST_P(CicSequence, FirstSamplesOfOneMicrophone)
{
    const CicCase& c = GetParam();
    // 400 words give 16 samples per microphone, more than the longest expected list.
    std::vector<uint32_t> words(400);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = (i % 2 == 0) ? c.even_word : c.odd_word;
    const std::vector<int32_t> stream = dec2stream(words, c.order, c.max_delay);
    EXPECT_EQ(mic_samples(stream, c.mic, c.expected.size()), c.expected);
}

// Word 0 is not integrated at max_delay 0, so microphone 0 starts at 0. Its next sample, after 25
// ones through four integrators, is 28*27*26*25/24 = 20475, and the settled value is 25^4 =
// 390625.
const std::vector<int32_t> kOrder4Ones = {0, 20475, 210925, 377975, 390625, 390625, 390625};
const std::vector<int32_t> kOrder4Zeros = {0, -20475, -210925, -377975, -390625, -390625};

// In the alternating cases element 25 covers words 1 to 25, with 13 clear and 12 set bits, hence
// -1. Microphone 1 reaches the same value at element 1, which has seen word 1 alone.
INSTANTIATE_TEST_SUITE_P(
    Decimator, CicSequence,
    ::testing::Values(
        CicCase{"Order1OnesMic0", 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0, 0, {0, 25, 25, 25, 25}},
        CicCase{"Order1OnesMic24", 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0, 24, {24, 25, 25, 25}},
        CicCase{"Order4OnesMic0", kAllMics, kAllMics, 4, 0, 0, kOrder4Ones},
        CicCase{"Order4ZerosMic0", 0, 0, 4, 0, 0, kOrder4Zeros},
        CicCase{"AlternatingMic0", kAllMics, 0, 1, 0, 0, {0, -1, 1, -1, 1, -1}},
        CicCase{"AlternatingMic1", kAllMics, 0, 1, 0, 1, {-1, 1, -1, 1, -1}},
        // Only the low 3 bits of the order count; orders outside 1..4 are clamped.
        CicCase{"Order12ActsAs4", kAllMics, kAllMics, 12, 0, 0, kOrder4Ones},
        CicCase{"Order5ActsAs4", kAllMics, kAllMics, 5, 0, 0, kOrder4Ones},
        CicCase{"Order7ActsAs4", kAllMics, kAllMics, 7, 0, 0, kOrder4Ones},
        CicCase{"Order0ActsAs1", kAllMics, kAllMics, 0, 0, 0, {0, 25, 25, 25}},
        CicCase{"Order9ActsAs1", kAllMics, kAllMics, 9, 0, 0, {0, 25, 25, 25}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decimator, IntegrationStartsAfterMaxDelay)
{
    const std::vector<int32_t> s = dec2stream(std::vector<uint32_t>(200, kAllMics), 1, 30);
    for (uint32_t i = 0; i <= 30; ++i)
        EXPECT_EQ(s[i], 0) << i;
    // Element i has summed words 31 to i, so element 31 is 1 and element 54 is 24. Element 55 is
    // the first to cover a full 25 words.
    for (uint32_t i = 31; i <= 54; ++i)
        EXPECT_EQ(s[i], static_cast<int32_t>(i - 30)) << i;
    for (uint32_t i = 55; i < s.size(); ++i)
        EXPECT_EQ(s[i], 25) << i;
}

// A full frame of ones at order 4: the integrators wrap many times over 32 bits, the
// outputs stay exact.
TEST(Decimator, WrappingIntegratorsKeepLongRunsExact)
{
    // Wrapping does no harm because the differences are taken modulo 2^32 too and the true result,
    // 390625, fits in 32 bits.
    const std::vector<int32_t> s = dec2stream(std::vector<uint32_t>(102400, kAllMics), 4, 0);
    // Starting at element 125 skips the first five samples of every microphone, which include the
    // ramp-up.
    for (size_t i = 4 * 25 + 25; i < s.size(); ++i)
        ASSERT_EQ(s[i], 390625) << i;
}

TEST(Decimator, LengthZeroWritesNothing)
{
    const uint32_t word = kAllMics;
    int32_t guard = 0x5A5A5A5A;
    bf_dec2stream(&word, &guard, 0, 4, 0);
    EXPECT_EQ(guard, 0x5A5A5A5A);
}

TEST(Decimator, TwoCallsGiveTheSameStream)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> words(5000);
    for (auto& w : words)
        w = rng();
    const std::vector<int32_t> a = dec2stream(words, 4, 100);
    // A run with other data and another max_delay in between would expose integrator or comb
    // values carried over to the next call.
    dec2stream(std::vector<uint32_t>(5000, kAllMics), 4, 0);
    EXPECT_EQ(dec2stream(words, 4, 100), a);
}

// --- beam sum ---

std::vector<int32_t> sumstream(const std::vector<int32_t>& in, uint32_t mic_num,
                               uint32_t start, size_t expected_outputs)
{
    // The buffer holds exactly the expected number of outputs: one too many breaks the guard, and
    // one too few leaves the fill value in the result.
    Guarded<int32_t> out(expected_outputs, 0x5A5A5A5A);
    bf_sumstream(in.data(), out.data(), static_cast<uint32_t>(in.size()), mic_num, start);
    EXPECT_TRUE(out.intact()) << "more than " << expected_outputs << " outputs";
    return out.values();
}

std::vector<int32_t> one_to(int32_t n)
{
    std::vector<int32_t> v(n);
    for (int32_t i = 0; i < n; ++i)
        v[i] = i + 1;
    return v;
}

struct SumCase {
    const char* name;
    uint32_t len;
    uint32_t mic_num;
    uint32_t start;
    std::vector<int32_t> expected;
};

class BeamSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(BeamSum, SumsOnTheCountingInput)
{
    const SumCase& c = GetParam();
    EXPECT_EQ(sumstream(one_to(c.len), c.mic_num, c.start, c.expected.size()), c.expected);
}

// On the input 1, 2, 3, ... each output takes the first mic_num elements of a group of 25: 1 + 2 =
// 3, then 26 + 27 = 53. With start index 30 the first group gives 0 and the second adds 31 to 50,
// which is 810.
INSTANTIATE_TEST_SUITE_P(
    Sum, BeamSum,
    ::testing::Values(SumCase{"AllMics", 50, 25, 0, {325, 950}},
                      SumCase{"TwoMics", 50, 2, 0, {3, 53}},
                      SumCase{"StartIndex30", 50, 25, 30, {0, 810}},
                      SumCase{"IncompleteGroupDropped", 49, 25, 0, {325}},
                      SumCase{"NoMics", 75, 0, 0, {0, 0, 0}},
                      SumCase{"MicNumAbove25ActsAs25", 50, 40, 0, {325, 950}},
                      SumCase{"Empty", 0, 25, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The pipeline's start index max_delay + 2500: a multiple of 25 gives a clean first
// sample, any other a partial one for the group that holds it.
TEST(BeamSum, StartIndexOfThePipeline)
{
    const std::vector<int32_t> ones(4096 * 25, 1);
    {
        // 3500 / 25 = 140 exactly, so group 140 is the first to count and is complete.
        const std::vector<int32_t> s = sumstream(ones, 25, 1000 + 2500, 4096);
        for (uint32_t n = 0; n < 140; ++n)
            ASSERT_EQ(s[n], 0) << n;
        EXPECT_EQ(s[140], 25);
    }
    {
        // 3510 is 140 * 25 + 10, so group 140 loses its first 10 elements.
        const std::vector<int32_t> s = sumstream(ones, 25, 1010 + 2500, 4096);
        for (uint32_t n = 0; n < 140; ++n)
            ASSERT_EQ(s[n], 0) << n;
        EXPECT_EQ(s[140], 15);  // microphones 10..24
        EXPECT_EQ(s[141], 25);
    }
}

TEST(BeamSum, SumWrapsModulo32Bits)
{
    std::vector<int32_t> in(25, 0);
    // INT32_MAX + 1 wraps to INT32_MIN; adding INT32_MIN wraps to 0, and -1 brings the
    // four-element sum to -1.
    in[0] = INT32_MAX;
    in[1] = 1;
    in[2] = INT32_MIN;
    in[3] = -1;
    EXPECT_EQ(sumstream(in, 2, 0, 1), std::vector<int32_t>{INT32_MIN});
    EXPECT_EQ(sumstream(in, 4, 0, 1), std::vector<int32_t>{-1});
}

// --- sum before decimation ---

TEST(BitAdder, RemainderAndCarry)
{
    // The steps share one adder, so their order matters. The set bits of a word are added to acc,
    // and a total of 32 or more gives a carry and keeps the rest: 3 + 32 = 35 carries and leaves
    // 3, then 3 + 29 = 32 carries and leaves 0.
    const struct {
        uint32_t word;
        bool carry;
        uint8_t acc;
    } steps[] = {{0xFFFFFFFFu, true, 0}, {0x0000FFFFu, false, 16}, {0x0000FFFFu, true, 0},
                 {0x00000000u, false, 0}, {0x00000007u, false, 3},  {0x00000000u, false, 3},
                 {0xFFFFFFFFu, true, 3},  {0x1FFFFFFFu, true, 0}};
    pdmsum32 adder;
    EXPECT_EQ(adder.acc, 0u);
    for (const auto& s : steps) {
        EXPECT_EQ(adder.sum(s.word), s.carry) << std::hex << s.word;
        EXPECT_EQ(adder.acc, s.acc) << std::hex << s.word;
    }
}

std::vector<int32_t> sum2dec(const std::vector<uint32_t>& words)
{
    // The kernel takes the number of outputs, not of words; 25 words go into each output.
    const uint32_t n = static_cast<uint32_t>(words.size() / 25);
    Guarded<int32_t> out(n, 0x5A5A5A5A);
    bf_sum2dec(words.data(), out.data(), n);
    EXPECT_TRUE(out.intact());
    return out.values();
}

TEST(SumThenDecimate, ConstantWordsGiveTheOrder4Step)
{
    // Unlike microphone 0 of the separate decimator there is no leading 0: the first output
    // already covers 25 words.
    EXPECT_EQ(sum2dec(std::vector<uint32_t>(150, 0xFFFFFFFFu)),
              (std::vector<int32_t>{20475, 210925, 377975, 390625, 390625, 390625}));
    EXPECT_EQ(sum2dec(std::vector<uint32_t>(150, 0)),
              (std::vector<int32_t>{-20475, -210925, -377975, -390625, -390625, -390625}));
    // Half the bits set: the requantised stream alternates 0, 1 and averages to zero.
    const std::vector<int32_t> half = sum2dec(std::vector<uint32_t>(25 * 40, 0x0000FFFFu));
    for (size_t n = 4; n < half.size(); ++n)
        EXPECT_LE(std::abs(half[n]), 1) << n;
}

TEST(SumThenDecimate, TwoCallsGiveTheSameOutput)
{
    std::mt19937 rng(8);
    std::vector<uint32_t> words(25 * 200);
    for (auto& w : words)
        w = rng() & kAllMics;
    EXPECT_EQ(sum2dec(words), sum2dec(words));
}

}  // namespace

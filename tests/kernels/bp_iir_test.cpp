/*
 * Checks the band-pass filter from its coefficient bits to its frequency response. The filter
 * helper runs it from a given offset into a guarded buffer; the tests then compare impulse and
 * step responses, offset starts, tone gains and repeated calls. Exact integer results depend on
 * single-precision coefficients and truncating conversion, so both are also tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "guarded.h"
#include "kernels/bp_iir.h"
#include "kernels/float_bits.h"

namespace {

std::vector<int32_t> filter(const std::vector<int32_t>& in, uint32_t offset = 0)
{
    Guarded<int32_t> out(in.size(), 0x5A5A5A5A);
    bp_iir(in.data(), out.data(), offset, static_cast<uint32_t>(in.size()));
    EXPECT_TRUE(out.intact());
    return out.values();
}

std::vector<int32_t> head(const std::vector<int32_t>& v, size_t n)
{
    // The min keeps the end iterator inside v when fewer than n values exist.
    return std::vector<int32_t>(v.begin(), v.begin() + std::min(n, v.size()));
}

uint32_t bits_of(float f)
{
    // Copying the bytes reads the representation without breaking the aliasing rules.
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(BandPassTables, CoefficientsHaveTheirExactBitPatterns)
{
    const struct {
        float value;
        uint32_t bits;
    } cases[] = {{NUM[0][0], 0x3E63CD71u}, {NUM[2][0], 0x3E63CD71u}, {DEN[1][1], 0xBF865497u},
                 {DEN[1][2], 0x3F378E32u}, {DEN[3][1], 0xBEE78E4Cu}, {DEN[3][2], 0x3F2A8494u},
                 {NUM[1][0], 0x3F800000u}, {NUM[1][2], 0xBF800000u}, {NUM[3][2], 0xBF800000u},
                 {DEN[1][0], 0x3F800000u}, {DEN[3][0], 0x3F800000u}, {NUM[4][0], 0x3F800000u}};
    for (const auto& c : cases)
        EXPECT_EQ(bits_of(c.value), c.bits) << c.value;
    // Negative zero compares equal to positive zero as a float, so only the bit pattern can show
    // that the sign is kept.
    EXPECT_EQ(bits_of(float_from_bits(0x80000000u)), 0x80000000u);
}

TEST(BandPass, ImpulseResponse)
{
    std::vector<int32_t> in(64, 0);
    in[0] = 1000000;
    EXPECT_EQ(head(filter(in), 6),
              (std::vector<int32_t>{49489, 74319, -79311, -206525, -60897, 175561}));
}

TEST(BandPass, StepResponseStartsAndDecaysToZero)
{
    const std::vector<int32_t> out = filter(std::vector<int32_t>(1000, 1000));
    // These are running sums of the impulse response at a thousandth of its size: 49.49, then
    // 49.49 + 74.32 = 123.81, then 123.81 - 79.31 = 44.50, each truncated.
    EXPECT_EQ(head(out, 6), (std::vector<int32_t>{49, 123, 44, -162, -222, -47}));
    // Truncation toward zero turns a tail smaller than 1 in magnitude into exact zeros.
    for (size_t i = 300; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
}

TEST(BandPass, EmptyAndFullyOffsetCalls)
{
    int32_t in = 1000000;
    int32_t guard = 0x5A5A5A5A;
    bp_iir(&in, &guard, 0, 0);
    EXPECT_EQ(guard, 0x5A5A5A5A);

    std::vector<int32_t> impulse(10, 0);
    impulse[0] = 1000000;
    // Offsets equal to the length, just above it and at the top of the 32-bit range must all give
    // zeros; the last would expose index arithmetic that wraps.
    for (uint32_t offset : {10u, 11u, 0xFFFFFFFFu})
        EXPECT_EQ(filter(impulse, offset), std::vector<int32_t>(10, 0)) << offset;
}

// From the offset on, the filter starts at rest: the output equals a call from index 0
// on the input that begins at the offset.
TEST(BandPass, OffsetStartsTheFilterFromRest)
{
    std::mt19937 rng(9);
    std::vector<int32_t> in(600);
    // The remainder is 0 to 2000000, so the samples lie between -1000000 and 1000000.
    for (auto& x : in)
        x = static_cast<int32_t>(rng() % 2000001) - 1000000;
    // 599 is the last valid index and leaves a tail of one sample.
    for (uint32_t k : {1u, 5u, 100u, 599u}) {
        const std::vector<int32_t> out = filter(in, k);
        const std::vector<int32_t> tail = filter(std::vector<int32_t>(in.begin() + k, in.end()));
        for (uint32_t i = 0; i < k; ++i)
            ASSERT_EQ(out[i], 0) << "offset " << k << " index " << i;
        EXPECT_EQ(std::vector<int32_t>(out.begin() + k, out.end()), tail) << "offset " << k;
    }
}

TEST(BandPass, TwoCallsGiveTheSameOutput)
{
    std::mt19937 rng(10);
    std::vector<int32_t> in(4096);
    for (auto& x : in)
        x = static_cast<int32_t>(rng());
    const std::vector<int32_t> a = filter(in);
    filter(std::vector<int32_t>(4096, 123456));
    EXPECT_EQ(filter(in), a);
}

// Sine of amplitude 1e6 at 192 kHz; the gain is the output RMS over the input RMS once
// the filter has settled.
struct ToneCase {
    const char* name;
    double hz;
    double min_gain;
    double max_gain;
};

class BandPassTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(BandPassTone, GainAfterSettling)
{
    const ToneCase& c = GetParam();
    const int n = 4096;
    std::vector<int32_t> in(n);
    // A cosine keeps the 0 Hz case meaningful: it becomes a constant 1000000, whereas a sine would
    // be all zeros and make the gain 0 / 0.
    for (int i = 0; i < n; ++i)
        in[i] = static_cast<int32_t>(std::lround(1e6 * std::cos(2.0 * M_PI * c.hz * i / 192000.0)));
    const std::vector<int32_t> out = filter(in);
    double pin = 0, pout = 0;
    // The first 2048 samples are left out so that the start-up transient does not count towards
    // the gain.
    for (int i = n / 2; i < n; ++i) {
        // Converting to double first avoids integer overflow, since a square reaches 1e12.
        pin += double(in[i]) * in[i];
        pout += double(out[i]) * out[i];
    }
    const double gain = std::sqrt(pout / pin);
    EXPECT_GE(gain, c.min_gain);
    EXPECT_LE(gain, c.max_gain);
}

// Half power is a gain of about 0.707, which the 0.65 to 0.76 bounds enclose. The 0 Hz bounds
// require exact zeros once settled.
INSTANTIATE_TEST_SUITE_P(BandPass, BandPassTone,
                         ::testing::Values(ToneCase{"Passes34kHz", 34000, 0.95, 1.05},
                                           ToneCase{"HalfPowerAt26kHz", 26000, 0.65, 0.76},
                                           ToneCase{"HalfPowerAt42kHz", 42000, 0.65, 0.76},
                                           ToneCase{"RejectsDC", 0, 0.0, 0.0},
                                           ToneCase{"Rejects90kHz", 90000, 0.0, 0.01}),
                         [](const auto& info) { return std::string(info.param.name); });

// Filter values are truncated toward zero; values no 32-bit integer can hold are given
// defined results.
TEST(BandPass, FloatToIntegerConversion)
{
    // 2147483520 is the largest float below 2^31, while 2147483648 is already one past INT32_MAX
    // and saturates. -2147483648 is still in range and converts exactly.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float v;
        int32_t expected;
    } cases[] = {{-0.9f, 0},
                 {0.9f, 0},
                 {49489.95f, 49489},
                 {-49489.95f, -49489},
                 {2147483520.0f, 2147483520},
                 {-2147483648.0f, INT32_MIN},
                 {2147483648.0f, INT32_MAX},
                 {3e9f, INT32_MAX},
                 {-3e9f, INT32_MIN},
                 {inf, INT32_MAX},
                 {-inf, INT32_MIN},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(float_to_i32_trunc(c.v), c.expected) << c.v;
}

// Full-scale input: every conversion stays defined (saturating should the filter value
// leave the 32-bit range) and repeatable.
TEST(BandPass, FullScaleInputStaysDefined)
{
    std::vector<int32_t> in(512);
    // Three samples at each extreme make a period of 6, or 32 kHz at 192 kHz. That lies inside the
    // pass band, so the output stays large.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 3) % 2 ? INT32_MAX : INT32_MIN;
    const std::vector<int32_t> a = filter(in);
    EXPECT_EQ(filter(in), a);
}

}  // namespace

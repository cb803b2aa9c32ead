/*
 * Runs the envelope kernels uenvs and uenv on small hand-computed signals and on random ones.
 * Expected outputs are the sum of sample magnitudes over the trailing window, divided by the
 * window length and truncated, taken at every sub_f-th input starting with index 0. The tests
 * reach uenvs through the envelope() helpers, which size a guarded buffer, run the kernel and
 * return the outputs. Fixed generator seeds make the random signals repeat from run to run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "guarded.h"
#include "kernels/uenv.h"

namespace {

size_t output_count(size_t len, uint32_t sub_f)
{
    // Rounds up, because input 0 already yields an output: 9 samples at factor 2 give outputs at
    // 0, 2, 4, 6 and 8, so 5. sub_f must not be 0 here.
    return (len + sub_f - 1) / sub_f;
}

std::vector<uint32_t> envelope(const std::vector<int32_t>& in, uint32_t win, uint32_t sub_f,
                               size_t expected_outputs)
{
    // One output too many changes the guard element, while one too few leaves 0xDEADBEEF in the
    // returned values, so the caller's comparison fails.
    Guarded<uint32_t> out(expected_outputs, 0xDEADBEEFu);
    uenvs(in.data(), out.data(), static_cast<uint32_t>(in.size()), win, sub_f);
    EXPECT_TRUE(out.intact()) << "more than " << expected_outputs << " outputs";
    return out.values();
}

std::vector<uint32_t> envelope(const std::vector<int32_t>& in, uint32_t win, uint32_t sub_f)
{
    return envelope(in, win, sub_f, output_count(in.size(), sub_f));
}

std::vector<int32_t> alternating_100(size_t n)
{
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = i % 2 ? -100 : 100;
    return v;
}

struct EnvCase {
    const char* name;
    std::vector<int32_t> in;
    uint32_t win;
    uint32_t sub_f;
    std::vector<uint32_t> expected;
};

class Envelope : public ::testing::TestWithParam<EnvCase> {};

TEST_P(Envelope, Values)
{
    const EnvCase& c = GetParam();
    EXPECT_EQ(envelope(c.in, c.win, c.sub_f), c.expected);
}

// The divisor is the full window even while it fills. For win 4 and factor 2 the sums at inputs 0,
// 2 and 4 are 100, 300 and 400, giving 25, 75 and 100. ShortBurstWin3 shows the truncation: 7 / 3
// = 2, 12 / 3 = 4, 15 / 3 = 5, then 8 / 3 = 2 once the 7 has left.
INSTANTIATE_TEST_SUITE_P(
    Window, Envelope,
    ::testing::Values(
        EnvCase{"TenSamplesWin4Sub2", alternating_100(10), 4, 2, {25, 75, 100, 100, 100}},
        EnvCase{"NineSamplesWin4Sub2", alternating_100(9), 4, 2, {25, 75, 100, 100, 100}},
        EnvCase{"ShortBurstWin3", {7, -5, 3, 0, 0, 0, 0, 0}, 3, 1, {2, 4, 5, 2, 1, 0, 0, 0}},
        EnvCase{"Win1IsMagnitude", {-3, 0, 5, INT32_MIN, INT32_MAX}, 1, 1,
                {3, 0, 5, 2147483648u, 2147483647u}},
        EnvCase{"WindowNeverFills", {10, -20, 30, -40}, 8, 1, {1, 3, 7, 12}},
        EnvCase{"MostNegativeSample", {INT32_MIN}, 2, 1, {1073741824u}},
        EnvCase{"Empty", {}, 4, 2, {}},
        // Defined beyond the supported range: a window of 0 never holds anything.
        EnvCase{"Win0GivesZero", {5, -6, 7}, 0, 1, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sub-sampling factor of 0 lets the counter reach 0 only at index 0.
TEST(Envelope, SubFactorZeroGivesOneOutput)
{
    // The count of 1 is passed explicitly since output_count would divide by zero. The output is
    // 40 / 2 = 20.
    EXPECT_EQ(envelope({40, 40, 40, 40}, 2, 0, 1), std::vector<uint32_t>{20});
}

// The running sum is 40 bits wide and wraps modulo 2^40, also while values leave it.
TEST(Envelope, SumWrapsAt40Bits)
{
    const uint64_t m = uint64_t{1} << 31;
    const uint64_t wrap = uint64_t{1} << 40;
    {
        const std::vector<uint32_t> out = envelope(std::vector<int32_t>(600, INT32_MIN), 1024, 1);
        EXPECT_EQ(out[0], static_cast<uint32_t>(m / 1024));
        EXPECT_EQ(out[510], static_cast<uint32_t>(511 * m / 1024));
        EXPECT_EQ(out[511], 0u);  // 512 * 2^31 = 2^40
        // 600 * 2^31 leaves 88 * 2^31 after the wrap. The 1024-sample window has not dropped
        // anything yet, so this covers additions only.
        EXPECT_EQ(out[599], static_cast<uint32_t>((600 * m % wrap) / 1024));
    }
    {
        const std::vector<uint32_t> out = envelope(std::vector<int32_t>(1500, INT32_MIN), 600, 1);
        const uint32_t steady = static_cast<uint32_t>((600 * m % wrap) / 600);
        // From index 599 on the window is full, and each step adds and drops the same magnitude,
        // so the wrapped sum must stay put.
        for (size_t i = 599; i < out.size(); ++i)
            ASSERT_EQ(out[i], steady) << i;
    }
}

// Against a direct sum over the window for random signals, windows and factors.
TEST(Envelope, MatchesDirectWindowSum)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20; ++trial) {
        const uint32_t len = 1 + rng() % 4096;
        const uint32_t win = 1 + rng() % 2047;
        const uint32_t sub_f = 1 + rng() % 40;
        std::vector<int32_t> in(len);
        for (auto& x : in)
            x = static_cast<int32_t>(rng()) >> (rng() % 32);
        const std::vector<uint32_t> out = envelope(in, win, sub_f);
        for (uint32_t k = 0; k < out.size(); ++k) {
            const uint32_t n = k * sub_f;
            uint64_t s = 0;
            // The test avoids unsigned underflow while the window fills: with win 4, n = 2 sums
            // inputs 0..2 and n = 10 sums 7..10.
            for (uint32_t i = (n + 1 > win ? n + 1 - win : 0); i <= n; ++i)
                s += static_cast<uint64_t>(std::llabs(static_cast<long long>(in[i])));
            ASSERT_EQ(out[k], static_cast<uint32_t>((s % (uint64_t{1} << 40)) / win))
                << "trial " << trial << " output " << k;
        }
    }
}

TEST(Envelope, TwoCallsGiveTheSameOutput)
{
    std::mt19937 rng(12);
    std::vector<int32_t> in(4096);
    for (auto& x : in)
        x = static_cast<int32_t>(rng());
    const std::vector<uint32_t> a = envelope(in, 37, 5);
    // Runs a different signal and window in between, so that window contents or a sum carried over
    // from one call to the next would show up in the repeat.
    envelope(std::vector<int32_t>(4096, -7), 2047, 1);
    EXPECT_EQ(envelope(in, 37, 5), a);
}

TEST(EnvelopeEveryInput, EqualsSubFactorOne)
{
    std::mt19937 rng(13);
    std::vector<int32_t> in(3000);
    for (auto& x : in)
        x = static_cast<int32_t>(rng());
    for (uint32_t win : {0u, 1u, 64u, 2047u}) {
        Guarded<uint32_t> out(in.size(), 0xDEADBEEFu);
        uenv(in.data(), out.data(), static_cast<uint32_t>(in.size()), win);
        EXPECT_TRUE(out.intact());
        EXPECT_EQ(out.values(), envelope(in, win, 1)) << "win " << win;
    }
    // With length 0 nothing may be written, not even a first output.
    uint32_t guard = 0xDEADBEEFu;
    uenv(in.data(), &guard, 0, 4);
    EXPECT_EQ(guard, 0xDEADBEEFu);
}

}  // namespace

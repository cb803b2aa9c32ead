#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <limits>
#include <vector>

#include "guarded.h"
#include "kernels/convert.h"
#include "kernels/findmax.h"
#include "kernels/logcomp.h"

namespace {

// --- peak search ---

struct Peak {
    uint32_t val = 0;
    uint16_t row = 0;
    uint16_t col = 0;
    bool operator==(const Peak& o) const { return val == o.val && row == o.row && col == o.col; }
};

std::ostream& operator<<(std::ostream& os, const Peak& p)
{
    return os << "{" << p.val << ", " << p.row << ", " << p.col << "}";
}

// Runs findMax and checks that the values pass through unchanged.
void search(const std::vector<uint32_t>& env, uint32_t max_start, uint32_t row, Peak& peak)
{
    Guarded<uint32_t> out(env.size(), 0xDEADBEEFu);
    findMax(env.data(), out.data(), static_cast<uint32_t>(env.size()), max_start, row, &peak.val,
            &peak.row, &peak.col);
    EXPECT_EQ(out.values(), env);
    EXPECT_TRUE(out.intact());
}

// One frame, direction after direction, from a zeroed peak.
struct PeakStep {
    std::vector<uint32_t> env;
    uint32_t max_start;
    uint32_t row;
    Peak after;
};

TEST(PeakSearch, FirstOfEqualValuesWinsAcrossDirections)
{
    const PeakStep frame[] = {
        {{5, 9, 9, 3}, 0, 2, {9, 2, 1}},    // index 0 never searched, first 9 wins
        {{0, 9, 0, 0}, 0, 3, {9, 2, 1}},    // equal value in a later direction: no change
        {{0, 10, 0, 0}, 0, 3, {10, 3, 1}},  // strictly larger: replaces
        {{99, 8, 7}, 0, 4, {10, 3, 1}},     // larger value only at index 0
        {{0, 0, 11, 0}, 1, 5, {11, 5, 2}},  // index 2 > max_start 1
        {{0, 0, 50, 0}, 2, 6, {11, 5, 2}},  // max_start at env_len - 2: index 2 excluded
        {{0, 0, 0, 60}, 3, 7, {11, 5, 2}},  // max_start at env_len - 1: nothing searched
        {{0, 0, 0, 60}, 99, 7, {11, 5, 2}},
        {{}, 0, 8, {11, 5, 2}},
    };
    Peak peak;
    for (const PeakStep& s : frame) {
        search(s.env, s.max_start, s.row, peak);
        EXPECT_EQ(peak, s.after) << "row " << s.row;
    }
}

TEST(PeakSearch, AllZeroFrameKeepsZeroPeak)
{
    Peak peak;
    for (uint32_t row = 0; row < 25; ++row)
        search(std::vector<uint32_t>(200, 0), 10, row, peak);
    EXPECT_EQ(peak, Peak{});
}

TEST(PeakSearch, RowAndColumnKeepTheirLow16Bits)
{
    std::vector<uint32_t> env(70001, 0);
    env[70000] = 5;
    Peak peak;
    search(env, 0, 0x12345u, peak);
    EXPECT_EQ(peak, (Peak{5, 0x2345, static_cast<uint16_t>(70000 & 0xFFFF)}));
}

// --- image conversion ---

std::vector<uint8_t> comp_bytes(const std::vector<uint32_t>& in, uint32_t normalize,
                                const std::vector<float>& comp, float treshold,
                                float inv_treshold, uint32_t ncmin, uint32_t ncmax)
{
    Guarded<uint8_t> out(in.size(), 0xA5);
    toImgComp(in.data(), out.data(), static_cast<uint32_t>(in.size()), normalize, comp.data(),
              treshold, inv_treshold, ncmin, ncmax);
    EXPECT_TRUE(out.intact());
    return out.values();
}

std::vector<uint8_t> img_bytes(const std::vector<uint32_t>& in, uint32_t min, uint32_t max)
{
    Guarded<uint8_t> out(in.size(), 0xA5);
    toImg(in.data(), out.data(), min, max, static_cast<uint32_t>(in.size()));
    EXPECT_TRUE(out.intact());
    return out.values();
}

struct LinearCase {
    const char* name;
    std::vector<uint32_t> in;
    uint32_t ncmin;
    uint32_t ncmax;
    std::vector<uint8_t> expected;
};

class LinearScaling : public ::testing::TestWithParam<LinearCase> {};

// toImg and toImgComp in every non-compensating mode give the same bytes.
TEST_P(LinearScaling, Bytes)
{
    const LinearCase& c = GetParam();
    const std::vector<float> comp(c.in.size(), 0.0f);  // read but unused
    EXPECT_EQ(img_bytes(c.in, c.ncmin, c.ncmax), c.expected);
    for (uint32_t normalize : {0u, 2u, 0xFFFFFFFFu})
        EXPECT_EQ(comp_bytes(c.in, normalize, comp, 0.5f, 2.0f, c.ncmin, c.ncmax), c.expected)
            << "normalize " << normalize;
}

INSTANTIATE_TEST_SUITE_P(
    Convert, LinearScaling,
    ::testing::Values(
        LinearCase{"DivisorIsNcmax", {99, 100, 600, 1100, 1101}, 100, 1100, {0, 0, 115, 231, 255}},
        LinearCase{"FullRangeFromZero", {0, 1, 500, 1000, 1001}, 0, 1000, {0, 0, 127, 255, 255}},
        LinearCase{"LargestExactNcmax", {16843009u, 8421504u}, 0, 16843009u, {255, 127}},
        // Beyond 16843009 the product wraps modulo 2^32 before the division.
        LinearCase{"ProductWraps", {20000000u}, 0, 20000000u, {40}},
        // Defined beyond the arithmetic: a divisor of 0 leaves only input 0, which gives 0.
        LinearCase{"NcmaxZero", {0, 1, 7}, 0, 0, {0, 255, 255}},
        LinearCase{"NcminAboveNcmax", {5, 50, 500}, 100, 10, {0, 0, 255}},
        LinearCase{"Empty", {}, 0, 10, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompCase {
    const char* name;
    std::vector<uint32_t> in;
    std::vector<float> comp;
    float treshold;
    float inv_treshold;
    std::vector<uint8_t> expected;
};

class RangeCompensation : public ::testing::TestWithParam<CompCase> {};

TEST_P(RangeCompensation, Bytes)
{
    const CompCase& c = GetParam();
    EXPECT_EQ(comp_bytes(c.in, 1, c.comp, c.treshold, c.inv_treshold, 0, 0), c.expected);
}

const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Convert, RangeCompensation,
    ::testing::Values(
        CompCase{"HalfThreshold", {400, 750, 1000, 5000}, {1000, 1000, 1000, 1000}, 0.5f, 2.0f,
                 {0, 127, 255, 255}},
        // One compensation value per element, in order.
        CompCase{"PerElementLevels", {500, 500, 500, 500}, {500, 1000, 2000, 250}, 0.2f, 1.25f,
                 {255, 95, 15, 255}},
        // Results the arithmetic leaves undefined, given defined values:
        CompCase{"ZeroLevelWithEcho", {10}, {0.0f}, 0.5f, 2.0f, {255}},    // +inf -> 1
        CompCase{"ZeroLevelNoEcho", {0}, {0.0f}, 0.5f, 2.0f, {0}},         // NaN -> 0
        CompCase{"NegativeLevel", {10}, {-5.0f}, 0.5f, 2.0f, {0}},         // below threshold
        CompCase{"ThresholdOne", {10, 2000}, {1000, 1000}, 1.0f, kInf, {0, 0}},  // 0*inf
        CompCase{"ThresholdAboveOne", {10}, {1000}, 2.0f, -1.0f, {255}},
        CompCase{"NegativeInverse", {750}, {1000}, 0.5f, -2.0f, {0}},
        CompCase{"HugeInverse", {750}, {1000}, 0.5f, 1e30f, {255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Convert, FloatToUnsignedConversion)
{
    const struct {
        float v;
        uint32_t expected;
    } cases[] = {{0.0f, 0},
                 {-0.9f, 0},
                 {-1.0f, 0},
                 {-1e20f, 0},
                 {127.99f, 127},
                 {255.0f, 255},
                 {4294967040.0f, 4294967040u},
                 {4294967296.0f, UINT32_MAX},
                 {kInf, UINT32_MAX},
                 {-kInf, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(float_to_u32_trunc(c.v), c.expected) << c.v;
}

// --- logarithmic compression ---

struct LogCase {
    const char* name;
    std::vector<uint32_t> in;
    float alpha;
    float beta;
    std::vector<uint32_t> words;
    std::vector<uint8_t> bytes;
};

class LogCompression : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogCompression, WordsAndBytes)
{
    const LogCase& c = GetParam();
    const uint32_t n = static_cast<uint32_t>(c.in.size());
    Guarded<uint32_t> words(n, 0xDEADBEEFu);
    Guarded<uint8_t> bytes(n, 0xA5);
    logcomp(c.in.data(), words.data(), n, c.alpha, c.beta);
    logcomp2char(c.in.data(), bytes.data(), n, c.alpha, c.beta);
    EXPECT_EQ(words.values(), c.words);
    EXPECT_EQ(bytes.values(), c.bytes);
    EXPECT_TRUE(words.intact());
    EXPECT_TRUE(bytes.intact());
}

INSTANTIATE_TEST_SUITE_P(
    Convert, LogCompression,
    ::testing::Values(
        LogCase{"Decades", {0, 9, 99, 999}, 100.0f, 0.0f, {0, 100, 200, 300}, {0, 100, 200, 255}},
        LogCase{"Offset", {0, 9}, 10.0f, 5.5f, {5, 15}, {5, 15}},
        LogCase{"Exactly255", {99}, 127.5f, 0.0f, {255}, {255}},
        // Defined beyond the arithmetic: negative and NaN levels give 0, huge ones saturate.
        LogCase{"NegativeLevel", {0, 9}, 1.0f, -50.0f, {0, 0}, {0, 0}},
        LogCase{"NaNLevel", {9}, std::numeric_limits<float>::quiet_NaN(), 0.0f, {0}, {0}},
        LogCase{"HugeLevel", {9}, 1e10f, 0.0f, {UINT32_MAX}, {255}},
        LogCase{"Empty", {}, 1.0f, 0.0f, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// --- the decibel display's coefficients ---

// outf worked out in double from the decibel definition, not from alpha and beta.
double decibel_level(uint32_t v, double db, uint32_t maxval)
{
    return 255.0 + 255.0 / db * 20.0 * std::log10((double(v) + 1.0) / (double(maxval) + 1.0));
}

struct DecibelCase {
    float db;
    uint32_t maxval;
};

class DecibelDisplay : public ::testing::TestWithParam<DecibelCase> {};

TEST_P(DecibelDisplay, BytesFollowTheDecibelScaleWithExactEnds)
{
    const DecibelCase c = GetParam();
    const log_db_coefficients k = log_db_coefficients_for(c.db, c.maxval);
    const double bottom = (double(c.maxval) + 1.0) * std::pow(10.0, -c.db / 20.0) - 1.0;
    std::vector<uint32_t> in = {0, 1, 2, 5, 17, 100, 1000, 12000, 24000, 100000, 1u << 20,
                                UINT32_MAX};
    // The ends and their neighbours, whatever the scale.
    in.push_back(c.maxval);
    if (c.maxval > 0) in.push_back(c.maxval - 1);
    if (c.maxval < UINT32_MAX) in.push_back(c.maxval + 1);
    if (bottom >= 0.0) in.push_back(static_cast<uint32_t>(bottom));  // at or just below the bottom
    const uint32_t n = static_cast<uint32_t>(in.size());
    Guarded<uint8_t> bytes(n, 0xA5);
    logcomp2char(in.data(), bytes.data(), n, k.alpha, k.beta);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = in[i];
        const double level = decibel_level(v, c.db, c.maxval);
        SCOPED_TRACE(::testing::Message() << "value " << v << ", level " << level);
        if (v >= c.maxval) {
            EXPECT_EQ(bytes.values()[i], 255);  // maxval exactly, and everything above
        } else if (double(v) <= bottom) {
            EXPECT_EQ(bytes.values()[i], 0);  // D dB below and lower: 0, never a wrapped byte
        } else {
            // Single precision against double: one byte step only where the level sits
            // within a millionth of a step of a boundary.
            const double want = std::floor(level);
            const int got = bytes.values()[i];
            if (std::fabs(level - std::round(level)) > 1e-3)
                EXPECT_EQ(got, static_cast<int>(want));
            else
                EXPECT_LE(std::fabs(got - level), 1.0);
        }
    }
    EXPECT_TRUE(bytes.intact());
}

INSTANTIATE_TEST_SUITE_P(Convert, DecibelDisplay,
                         ::testing::Values(DecibelCase{60.0f, 24000}, DecibelCase{10.0f, 24000},
                                           DecibelCase{90.0f, 24000}, DecibelCase{40.0f, 1},
                                           DecibelCase{33.3f, 390625},
                                           DecibelCase{90.0f, 4000000000u},
                                           DecibelCase{20.0f, 0}),
                         [](const auto& info) {
                             return "db" + std::to_string(int(info.param.db)) + "_maxval" +
                                    std::to_string(info.param.maxval);
                         });

TEST(DecibelDisplay, GoldenBytesAtSixtyDecibels)
{
    // maxval 24000, 60 dB: 4.25 bytes a decibel, level 255 + 4.25 x 20 log10((v + 1) /
    // 24001), worked out by hand:
    //   v = 12000: -6.02 dB -> 229.41 -> 229;  v = 5370: -13.06 dB -> 199.74 -> 199;
    //   v = 2400: -20.00 dB -> 170.01 -> 170;  v = 23: 0.0004 dB below the bottom -> 0;
    //   v = 0: -117.3, which truncated to a byte would wrap to 138.
    const uint32_t in[] = {24000, 12000, 5370, 2400, 23, 0};
    const uint8_t want[] = {255, 229, 199, 170, 0, 0};
    const log_db_coefficients k = log_db_coefficients_for(60.0f, 24000);
    uint8_t out[6];
    logcomp2char(in, out, 6, k.alpha, k.beta);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
    // The plain 8-bit truncation of the lowest level would have wrapped.
    const float lowest = std::log10(1.0f) * k.alpha + k.beta;
    EXPECT_LT(lowest, -117.0f);
    EXPECT_GT(lowest, -118.0f);
}

// The fast engine's building blocks against straightforward scalar forms, each machine
// variant of the vector loops in turn.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/beam_sum.h"
#include "engine/lane_bandpass.h"
#include "engine/lane_beams.h"
#include "engine/variants.h"
#include "engine_variants_param.h"
#include "kernels/bp_iir.h"

namespace {

using namespace fastbeam;

// Scalar cascade of running sums of -b over words 0 .. r of one stream.
uint32_t scalar_integral(const std::vector<uint32_t>& words, uint32_t order, uint32_t mic,
                         uint32_t r) {
    uint32_t y[4] = {};
    for (uint32_t i = 0; i <= r; ++i) {
        y[0] -= (words[i] >> mic) & 1u;
        for (int s = 1; s < 4; ++s)
            y[s] += y[s - 1];
    }
    return y[order - 1];
}

// The vector loops of one machine variant (the test is skipped where it cannot run).
class EngineParts : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (!variant().runs_here())
            GTEST_SKIP() << variant().name << " does not run on this machine";
    }
    const EngineVariant& variant() const { return engine_variants()[GetParam()]; }
};

std::vector<uint32_t> random_words(size_t n, uint32_t seed) {
    std::vector<uint32_t> words(n);
    uint32_t x = seed;
    for (auto& w : words) {
        x = x * 1664525u + 1013904223u;
        w = x ^ (x >> 7);
    }
    return words;
}

// W streams side by side, as the engine lays out a step's words: word t of stream k
// at [t W + k].
std::vector<uint32_t> side_by_side(const std::vector<std::vector<uint32_t>>& streams) {
    const size_t w = streams.size(), n = streams[0].size();
    std::vector<uint32_t> out(n * w);
    for (size_t k = 0; k < w; ++k)
        for (size_t t = 0; t < n; ++t)
            out[t * w + k] = streams[k][t];
    return out;
}

// Every order and every way the microphones split into passes (two at a time, a last
// one alone), in two calls, the second going on from the state the first left. Each
// lane is its own stream. Rows of microphones past the count, and the value after
// each row's run, stay untouched.
TEST_P(EngineParts, IntegratorsMatchScalarRunningSumsInEveryLane) {
    const uint32_t w = variant().lanes, periods = 24, first = 10;
    std::vector<std::vector<uint32_t>> streams;
    for (uint32_t k = 0; k < w; ++k)
        streams.push_back(random_words(25 * periods, 100 + k));
    const auto lane_words = side_by_side(streams);
    const size_t row_stride = size_t{periods} * w + 1;  // one guard value per row
    for (uint32_t order = 1; order <= 4; ++order) {
        for (uint32_t mics : {1u, 2u, 3u, 8u, 24u, 25u}) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", " << mics << " microphones");
            std::vector<uint32_t> values(25 * 25 * row_stride, 0xDEADBEEFu);
            std::vector<uint32_t> state(4 * 25 * w, 0);
            variant().integrate(lane_words.data(), first, order, mics, state.data(), values.data(),
                                row_stride);
            variant().integrate(lane_words.data() + 25 * first * w, periods - first, order, mics,
                                state.data(), values.data() + first * w, row_stride);
            for (uint32_t m = 0; m < 25; ++m)
                for (uint32_t ph = 0; ph < 25; ++ph) {
                    const uint32_t* row = values.data() + (25 * m + ph) * row_stride;
                    ASSERT_EQ(row[periods * w], 0xDEADBEEFu) << "guard of " << m << "," << ph;
                    for (uint32_t p = 0; p < periods; p += (m < mics ? 1 : 7))
                        for (uint32_t k = 0; k < w; ++k) {
                            const uint32_t want = m < mics ? scalar_integral(streams[k], order, m, 25 * p + ph)
                                                           : 0xDEADBEEFu;
                            ASSERT_EQ(row[p * w + k], want)
                                << "mic " << m << " phase " << ph << " period " << p << " lane " << k;
                        }
                }
        }
    }
}

TEST(CombWeights, AreMinusTwiceTheAlternatingBinomials) {
    const int32_t want[4][5] = {{-2, 2, 0, 0, 0}, {-2, 4, -2, 0, 0}, {-2, 6, -6, 2, 0},
                                {-2, 8, -12, 8, -2}};
    for (uint32_t order = 1; order <= 4; ++order) {
        uint32_t w[5];
        comb_weights(order, w);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(static_cast<int32_t>(w[k]), want[order - 1][k]) << order << " " << k;
    }
    EXPECT_EQ(cic_gain(4), 390625u);
}

// Band-pass input rows of different character. Rows 0, 1 and 3 ring down into
// subnormals (an impulse; a step, which the band-pass rejects; a tone that stops at
// sample 600); row 2 swings between the ends of the input range; rows 4 on are tones
// of different levels and pitches whose filter values never come near 0.
int32_t bandpass_row_value(uint32_t r, uint32_t n) {
    switch (r) {
    case 0: return n == 0 ? 1000000 : 0;
    case 1: return 9765625;
    case 2: return (n & 1) ? INT32_MIN : INT32_MAX;
    case 3: return n < 600 ? static_cast<int32_t>(3e5 * __builtin_sin(n * 0.9)) : 0;
    default:
        return static_cast<int32_t>((1e3 + 4e5 * (r - 4)) * __builtin_sin(n * (0.7 + 0.05 * r)));
    }
}

TEST_P(EngineParts, BandpassLanesEachEqualTheScalarFilter) {
    // Lanes that flush subnormals leave rows 0..3's group to the scalar filter and
    // filter the others; 18 rows leave a group of four with two. The filtered rows go
    // to a buffer of their own, or over the beam rows kBandpassLag rows before them
    // (the engine's layout).
    const uint32_t rows = 18, len = 1203, stride = 1216;
    const uint32_t held = (rows + 7) / 8 * 8;  // the lanes may filter up to a multiple of 8
    for (const bool lagged : {false, true}) {
        std::vector<int32_t> buf((held + kBandpassLag) * stride, 0), apart(held * stride, 0);
        int32_t* in = buf.data() + kBandpassLag * stride;
        int32_t* out = lagged ? buf.data() : apart.data();
        std::vector<int32_t> beams(rows * stride, 0);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t n = 0; n < len; ++n)
                beams[r * stride + n] = in[r * stride + n] = bandpass_row_value(r, n);
        variant().bandpass(in, out, rows, (len + 7) & ~7u, stride);
        std::vector<int32_t> want(len);
        for (uint32_t r = 0; r < rows; ++r) {
            bp_iir(beams.data() + r * stride, want.data(), 0, len);
            for (uint32_t n = 0; n < len; ++n)
                ASSERT_EQ(out[r * stride + n], want[n])
                    << (lagged ? "lagged" : "apart") << " row " << r << " sample " << n;
        }
    }
}

#if defined(__ARM_NEON) && !defined(__aarch64__)
// NEON flushes subnormals, so a group of four rows in which a filter value comes near
// 0 goes to the scalar filter. The outputs seldom show a guard that never trips (what
// the flushing changes mostly truncates to the same integers), so the groups are
// checked one by one: every group with a row that rings down leaves the lanes, and
// no group of rows that keep sounding does.
TEST(NeonBandpass, GroupsThatRingDownAreLeftToTheScalarFilter) {
    const uint32_t len = 1204, stride = 1216;
    struct Case {
        uint32_t rows[4];
        bool in_lanes;
    };
    const Case cases[] = {
        {{4, 5, 6, 7}, true},  {{8, 9, 10, 11}, true}, {{2, 12, 13, 14}, true},
        {{0, 5, 6, 7}, false}, {{4, 1, 6, 7}, false},  {{4, 5, 6, 3}, false},
    };
    std::vector<int32_t> in(4 * stride), out(4 * stride);
    for (const Case& c : cases) {
        for (uint32_t l = 0; l < 4; ++l)
            for (uint32_t n = 0; n < stride; ++n)
                in[l * stride + n] = bandpass_row_value(c.rows[l], n);
        EXPECT_EQ(bandpass_group_neon(in.data(), out.data(), stride, len), c.in_lanes)
            << "rows " << c.rows[0] << " " << c.rows[1] << " " << c.rows[2] << " " << c.rows[3];
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Variants, EngineParts,
                         ::testing::ValuesIn(testvariants::engine_variant_indices()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return testvariants::engine_variant_label(i.param);
                         });

}  // namespace

// The fast engine's building blocks against straightforward scalar forms, each machine
// variant of the vector loops in turn.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/beam_sum.h"
#include "engine/lane_bandpass.h"
#include "engine/pdm_integrators.h"
#include "engine/variants.h"
#include "engine_variants_param.h"
#include "kernels/bp_iir.h"

namespace {

using namespace fastbeam;

// Scalar cascade of running sums of -b, restarted at word 25 q_begin.
uint32_t scalar_integral(const std::vector<uint32_t>& words, uint32_t len, uint32_t order,
                         uint32_t mic, uint32_t q_begin, uint32_t r) {
    uint32_t y[4] = {};
    for (uint32_t i = 25 * q_begin; i <= r; ++i) {
        const uint32_t b = i < len ? (words[i] >> mic) & 1u : 0u;
        y[0] -= b;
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

// A ring that keeps every (microphone, phase) row.
struct FullRing {
    std::vector<int32_t> row_of = std::vector<int32_t>(25 * 25);
    std::vector<uint32_t> values;
    IntegratorRing ring;
    FullRing(uint32_t len, uint32_t mirror, uint32_t stride) {
        for (int32_t i = 0; i < 25 * 25; ++i) row_of[size_t(i)] = i;
        values.assign(size_t{25 * 25} * stride + 1, 0xDEADBEEFu);
        ring.row_of = row_of.data();
        ring.values = values.data();
        ring.stride = stride;
        ring.mask = len - 1;
        ring.mirror = mirror;
    }
    uint32_t at(uint32_t m, uint32_t ph, uint32_t pos) const {
        return values[(m * 25 + ph) * ring.stride + pos];
    }
};

TEST_P(EngineParts, IntegratorsMatchScalarRunningSumsForEveryOrder) {
    const auto words = random_words(1000, 12345);
    const uint32_t len = 987;  // ends inside the last block: later words count as 0
    const uint32_t q_begin = 8, q_mid = 24, q_end = 40;
    for (uint32_t order = 1; order <= 4; ++order) {
        SCOPED_TRACE(order);
        FullRing r(64, 0, 72);
        IntegratorState st{};
        // Two calls: the second goes on from the state the first left.
        variant().integrate(words.data(), len, order, 25, q_begin, q_mid, st, r.ring);
        variant().integrate(words.data(), len, order, 25, q_mid, q_end, st, r.ring);
        for (uint32_t m : {0u, 7u, 8u, 13u, 24u})
            for (uint32_t ph = 0; ph < 25; ph += 6)
                for (uint32_t q = q_begin; q < q_end; q += 5)
                    ASSERT_EQ(r.at(m, ph, q), scalar_integral(words, len, order, m, q_begin, 25 * q + ph))
                        << "mic " << m << " phase " << ph << " q " << q;
        // Outside [q_begin, q_end) and past the last row nothing is written.
        EXPECT_EQ(r.at(0, 0, q_begin - 1), 0xDEADBEEFu);
        EXPECT_EQ(r.at(24, 24, q_end), 0xDEADBEEFu);
        EXPECT_EQ(r.values.back(), 0xDEADBEEFu);
    }
}

// Every way the microphones split into passes: one group of lanes, several groups in
// one pass, a last microphone alone in scalar registers beside them or after a single
// group. Rows of microphones past the count stay untouched.
TEST_P(EngineParts, IntegratorsMatchScalarRunningSumsForEveryMicrophoneCount) {
    const auto words = random_words(1200, 4242);
    for (uint32_t mics : {1u, 7u, 8u, 9u, 16u, 17u, 20u, 24u, 25u}) {
        for (uint32_t order : {2u, 4u}) {
            SCOPED_TRACE(testing::Message() << mics << " microphones, order " << order);
            FullRing r(64, 8, 80);
            IntegratorState st{};
            variant().integrate(words.data(), 1200, order, mics, 0, 16, st, r.ring);
            variant().integrate(words.data(), 1200, order, mics, 16, 40, st, r.ring);
            for (uint32_t m = 0; m < 25; ++m)
                for (uint32_t ph = m % 3; ph < 25; ph += 3)
                    for (uint32_t q = 1; q < 40; q += 6) {
                        const uint32_t got = r.at(m, ph, q);
                        if (m < mics) {
                            ASSERT_EQ(got, scalar_integral(words, 1200, order, m, 0, 25 * q + ph))
                                << "mic " << m << " phase " << ph << " q " << q;
                        } else {
                            ASSERT_EQ(got, 0xDEADBEEFu) << "mic " << m << " phase " << ph;
                        }
                    }
        }
    }
}

// A ring longer than any the engine lays out (8192 periods), one phase kept: the lanes
// with no row are skipped rather than stored aside, and the kept rows are right.
TEST_P(EngineParts, IntegratorsFillARingLongerThanTheEnginesOwn) {
    const auto words = random_words(1200, 99);
    const uint32_t len_ring = 8192, stride = len_ring + 16;
    std::vector<int32_t> row_of(25 * 25, -1);
    for (int32_t m = 0; m < 25; ++m)
        row_of[size_t(m) * 25 + 5] = m;
    std::vector<uint32_t> values(size_t{25} * stride + 1, 0xDEADBEEFu);
    IntegratorRing ring;
    ring.row_of = row_of.data();
    ring.values = values.data();
    ring.stride = stride;
    ring.mask = len_ring - 1;
    ring.mirror = 8;
    IntegratorState st{};
    variant().integrate(words.data(), 1200, 3, 25, 0, 48, st, ring);
    for (uint32_t m = 0; m < 25; ++m)
        for (uint32_t q = 0; q < 48; q += 5)
            ASSERT_EQ(values[m * stride + q], scalar_integral(words, 1200, 3, m, 0, 25 * q + 5))
                << "mic " << m << " q " << q;
    EXPECT_EQ(values[48], 0xDEADBEEFu);
    EXPECT_EQ(values.back(), 0xDEADBEEFu);
}

// A ring of 16 periods with an 8-period mirror: after each call the last 16 periods
// are in place and positions 0..7 repeat at 16..23.
TEST_P(EngineParts, IntegratorsWrapTheRingAndFillItsMirror) {
    const auto words = random_words(3000, 777);
    FullRing r(16, 8, 32);
    IntegratorState st{};
    for (uint32_t q = 0; q < 112; q += 8) {
        variant().integrate(words.data(), 3000, 3, 25, q, q + 8, st, r.ring);
        for (uint32_t m : {1u, 12u, 24u})
            for (uint32_t ph : {0u, 11u, 24u})
                for (uint32_t p = (q + 8 >= 16 ? q + 8 - 16 : 0); p < q + 8; ++p) {
                    const uint32_t want = scalar_integral(words, 3000, 3, m, 0, 25 * p + ph);
                    ASSERT_EQ(r.at(m, ph, p & 15), want) << "period " << p;
                    if ((p & 15) < 8) {
                        ASSERT_EQ(r.at(m, ph, (p & 15) + 16), want) << "mirror of " << p;
                    }
                }
    }
}

TEST_P(EngineParts, IntegratorsStoreOnlyTheRowsAsked) {
    std::vector<uint32_t> words(400, 0xFFFFFFFFu);
    FullRing r(16, 0, 16);
    for (int32_t i = 0; i < 25 * 25; ++i)
        r.row_of[size_t(i)] = (i % 25 == 3) ? i : -1;  // phase 3 of every microphone
    IntegratorState st{};
    variant().integrate(words.data(), 400, 2, 9, 0, 16, st, r.ring);
    EXPECT_NE(r.at(8, 3, 5), 0xDEADBEEFu);
    for (uint32_t m = 0; m < 25; ++m)
        for (uint32_t ph = 0; ph < 25; ++ph)
            for (uint32_t p = 0; p < 16; ++p)
                if (ph != 3 || m >= 9) {
                    ASSERT_EQ(r.at(m, ph, p), 0xDEADBEEFu) << m << " " << ph;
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

TEST_P(EngineParts, BandpassLanesEachEqualTheScalarFilter) {
    // Rows of different character: impulse, step (decays into subnormals), a tone,
    // extremes of the input range.
    const uint32_t rows = 16, len = 1203, stride = 1216;
    std::vector<int32_t> in(rows * stride, 0), out(rows * stride, 0);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t n = 0; n < len; ++n) {
            int32_t v = 0;
            switch (r % 4) {
            case 0: v = n == 0 ? 1000000 : 0; break;
            case 1: v = 9765625; break;
            case 2: v = static_cast<int32_t>(5e6 * __builtin_sin(n * 1.1)) ; break;
            case 3: v = (n & 1) ? INT32_MIN : INT32_MAX; break;
            }
            in[r * stride + n] = v;
        }
    variant().bandpass(in.data(), out.data(), rows, (len + 7) & ~7u, stride);
    std::vector<int32_t> want(len);
    for (uint32_t r = 0; r < rows; ++r) {
        bp_iir(in.data() + r * stride, want.data(), 0, len);
        for (uint32_t n = 0; n < len; ++n)
            ASSERT_EQ(out[r * stride + n], want[n]) << "row " << r << " sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, EngineParts,
                         ::testing::ValuesIn(testvariants::engine_variant_indices()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return testvariants::engine_variant_label(i.param);
                         });

}  // namespace

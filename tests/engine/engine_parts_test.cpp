// The fast engine's building blocks against straightforward scalar forms.
#include <gtest/gtest.h>

#include <vector>

#include "engine/beam_sum.h"
#include "engine/lane_bandpass.h"
#include "engine/pdm_integrators.h"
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

TEST(IntegrateMicPhases, MatchesScalarRunningSumsForEveryOrder) {
    std::vector<uint32_t> words(1000);
    uint32_t x = 12345;
    for (auto& w : words) {
        x = x * 1664525u + 1013904223u;
        w = x ^ (x >> 7);
    }
    const uint32_t len = 987;  // ends inside the last block: later words count as 0
    const uint32_t q_begin = 8, q_end = 40, stride = 48;
    for (uint32_t order = 1; order <= 4; ++order) {
        SCOPED_TRACE(order);
        std::vector<uint32_t> phases(25 * 25 * stride + 1, 0xDEADBEEFu);
        integrate_mic_phases(words.data(), len, order, 25, q_begin, q_end, phases.data(), stride);
        for (uint32_t m : {0u, 7u, 8u, 13u, 24u})
            for (uint32_t ph = 0; ph < 25; ph += 6)
                for (uint32_t q = q_begin; q < q_end; q += 5)
                    ASSERT_EQ(phases[(m * 25 + ph) * stride + q],
                              scalar_integral(words, len, order, m, q_begin, 25 * q + ph))
                        << "mic " << m << " phase " << ph << " q " << q;
        // Outside [q_begin, q_end) and past the last row nothing is written.
        EXPECT_EQ(phases[0 * stride + q_begin - 1], 0xDEADBEEFu);
        EXPECT_EQ(phases[(24 * 25 + 24) * stride + q_end], 0xDEADBEEFu);
        EXPECT_EQ(phases.back(), 0xDEADBEEFu);
    }
}

TEST(IntegrateMicPhases, StoresOnlyTheMicrophonesAsked) {
    std::vector<uint32_t> words(400, 0xFFFFFFFFu);
    const uint32_t stride = 16;
    std::vector<uint32_t> phases(25 * 25 * stride, 7u);
    integrate_mic_phases(words.data(), 400, 2, 9, 0, 16, phases.data(), stride);
    EXPECT_NE(phases[(8 * 25) * stride + 3], 7u);
    for (uint32_t i = 9 * 25 * stride; i < phases.size(); ++i)
        ASSERT_EQ(phases[i], 7u) << i;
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

TEST(BandpassRows, EachLaneEqualsTheScalarFilter) {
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
    bandpass_rows(in.data(), out.data(), rows, (len + 7) & ~7u, stride);
    std::vector<int32_t> want(len);
    for (uint32_t r = 0; r < rows; ++r) {
        bp_iir(in.data() + r * stride, want.data(), 0, len);
        for (uint32_t n = 0; n < len; ++n)
            ASSERT_EQ(out[r * stride + n], want[n]) << "row " << r << " sample " << n;
    }
}

}  // namespace

// The end of the fast engine's chain over many rows (RowFinish::rows, eight rows at a
// time in each machine variant's lanes, and row by row without one) against the
// kernels it stands for: uenvs, findMax over the rows in order, toImgComp. Bytes,
// the guard bytes between and after the rows, and the peak must be identical on a
// table of configurations.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/row_finish.h"
#include "engine/variants.h"
#include "engine_variants_param.h"
#include "kernels/convert.h"
#include "kernels/findmax.h"
#include "kernels/uenv.h"

namespace {

using namespace fastbeam;

struct Config {
    const char* name;
    uint32_t win, sf, len, normalize, minval, maxval;
};

const Config kConfigs[] = {
    {"win1_sf1", 1, 1, 1203, 0, 0, 24000},
    {"win2_sf3_product_wraps", 2, 3, 997, 0, 100, 40000000},
    {"default", 50, 2, 2000, 0, 0, 1000000},
    {"odd_length_sf2", 50, 2, 2001, 0, 3000, 700000},
    {"maxval0", 50, 2, 1203, 0, 0, 0},
    {"minval_above_maxval", 7, 7, 1203, 0, 900000, 5000},
    {"widest_window_sf7", 2047, 7, 4096, 0, 5, 3000000000u},
    {"window_longer_than_row", 2047, 1, 1500, 0, 0, 2000000},
    {"compensated", 50, 2, 1203, 1, 0, 24000},
    {"compensated_sf3_win2", 2, 3, 1001, 1, 0, 24000},
    {"fewer_outputs_than_lanes", 3, 2, 11, 0, 0, 100000},
    {"one_output", 9, 2, 2, 0, 0, 100000},
    // Outside the window's range: the kernels themselves.
    {"window0_kernels", 0, 2, 1203, 0, 0, 24000},
    {"window2048_kernels", 2048, 3, 3000, 0, 0, 24000},
};

uint32_t next_random(uint32_t& r) {
    r = r * 1664525u + 1013904223u;
    return r;
}

// Row r of a set of kinds: random samples of a few amplitudes; constant magnitudes
// whose steady envelope sits on or next to minval and maxval; two identical plateaus
// (equal peaks in one row and across rows: the first must stay); full-scale samples
// whose window sums need more than 32 bits.
void fill_row(int32_t* x, uint32_t len, uint32_t r, const Config& c, uint32_t& rnd) {
    const uint32_t edges[4] = {c.minval ? c.minval - 1 : 0, c.minval, c.maxval,
                               c.maxval < INT32_MAX ? c.maxval + 1 : c.maxval};
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t u = next_random(rnd);
        const int32_t sign = (u >> 31) ? -1 : 1;
        int32_t v = 0;
        switch (r % 9) {
        case 0: v = static_cast<int32_t>(u >> 12) - (1 << 19); break;
        case 1: v = static_cast<int32_t>(u >> 9) - (1 << 22); break;
        case 2:
        case 3: v = sign * static_cast<int32_t>(edges[(r / 9) * 2 + r % 9 - 2] & 0x7FFFFFFF); break;
        case 4:
        case 5: v = sign * ((i / 64) % 5 == 2 ? 777777 : 1000); break;  // plateaus of ties
        case 6: v = (u & 1) ? INT32_MIN : INT32_MAX; break;               // wide
        case 7: v = i % 300 == 17 ? INT32_MIN : static_cast<int32_t>(u >> 20); break;
        default: v = static_cast<int32_t>(u); break;                        // wide
        }
        x[i] = v;
    }
}

struct Result {
    std::vector<uint8_t> bytes;
    Peak peak;
};

constexpr uint32_t kGuard = 3;  // bytes after each row that nothing may write
constexpr uint8_t kFill = 0xA5;

BeamSetup setup_for(const Config& c, const std::vector<float>& comp) {
    BeamParams p;
    p.pcm_length = c.len;
    p.env_win = c.win;
    p.env_sf = c.sf;
    p.normalize = c.normalize;
    p.minval = c.minval;
    p.maxval = c.maxval;
    p.treshold = 0.1f;
    BeamTables t;
    t.comptab = comp.data();
    t.inv_treshold = 1.0f / 0.9f;
    return make_beam_setup(p, t);
}

// The kernels, row after row.
Result by_kernels(const BeamSetup& s, const std::vector<int32_t>& x, size_t stride,
                  uint32_t rows, Peak start) {
    const uint32_t env_len = s.eth_out_len, out_stride = env_len + kGuard;
    Result res{std::vector<uint8_t>(size_t{rows} * out_stride, kFill), start};
    std::vector<uint32_t> env(s.pcm_length + 1), copy(s.pcm_length + 1);
    for (uint32_t r = 0; r < rows; ++r) {
        uenvs(x.data() + r * stride, env.data(), s.pcm_length, s.env_win, s.env_sf);
        findMax(env.data(), copy.data(), env_len, s.peak_start, r, &res.peak.val, &res.peak.row,
                &res.peak.col);
        toImgComp(copy.data(), res.bytes.data() + r * out_stride, env_len, s.normalize,
                  s.comptab, s.treshold, s.inv_treshold, s.minval, s.maxval);
    }
    return res;
}

Result by_rows(const BeamSetup& s, FinishLanesFn lanes, const std::vector<int32_t>& x,
               size_t stride, uint32_t rows, Peak start) {
    const uint32_t out_stride = s.eth_out_len + kGuard;
    Result res{std::vector<uint8_t>(size_t{rows} * out_stride, kFill), start};
    RowFinish finish(s, lanes);
    finish.rows(x.data(), stride, rows, res.peak, res.bytes.data(), out_stride);
    return res;
}

// Every configuration, 19 rows (two full groups of eight and three in a last one),
// the buffer ending with the last row's samples (reads past it would show under the
// address sanitizer); from a zero peak, and from a peak no row reaches.
void expect_equal_to_kernels(FinishLanesFn lanes) {
    const uint32_t rows = 19;
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(c.name);
        std::vector<float> comp(c.len);
        for (uint32_t i = 0; i < c.len; ++i)
            comp[i] = 200.0f + 37.0f * static_cast<float>(i);
        const BeamSetup s = setup_for(c, comp);
        const size_t stride = c.len + 5;
        std::vector<int32_t> x((rows - 1) * stride + c.len);
        uint32_t rnd = 12345u + c.win * 7u + c.sf;
        for (uint32_t r = 0; r < rows; ++r) {
            fill_row(x.data() + r * stride, c.len, r, c, rnd);
            if (r + 1 < rows)  // what lies between rows is not theirs
                for (size_t i = c.len; i < stride; ++i)
                    x[r * stride + i] = static_cast<int32_t>(next_random(rnd));
        }
        for (const Peak start : {Peak{0, 0, 0}, Peak{0xFFFFFFF0u, 7, 9}}) {
            const Result want = by_kernels(s, x, stride, rows, start);
            const Result got = by_rows(s, lanes, x, stride, rows, start);
            EXPECT_EQ(got.peak.val, want.peak.val);
            EXPECT_EQ(got.peak.row, want.peak.row);
            EXPECT_EQ(got.peak.col, want.peak.col);
            ASSERT_EQ(got.bytes.size(), want.bytes.size());
            for (size_t i = 0; i < want.bytes.size(); ++i)
                ASSERT_EQ(int(got.bytes[i]), int(want.bytes[i]))
                    << "row " << i / (s.eth_out_len + kGuard) << " byte "
                    << i % (s.eth_out_len + kGuard);
        }
    }
}

TEST(RowFinishRows, RowByRowEqualsTheKernels) { expect_equal_to_kernels(nullptr); }

// One row (run) against the kernels it stands for, on rows whose sums need more than
// 32 bits (full-scale magnitudes, the widest window) and on ordinary ones, linear
// scaling with a product past 32 bits and the compensation.
TEST(RowFinish, EqualsUenvsFindMaxAndToImgComp) {
    struct Case {
        const char* name;
        uint32_t win, sf, normalize, minval, maxval;
        int32_t amplitude;
    };
    const Case cases[] = {
        {"full scale, widest window", 2047, 2, 0, 0, 0xFFFFFFFFu, INT32_MIN},
        {"full scale, window 1, sf 1", 1, 1, 0, 100, 3000000000u, INT32_MAX},
        {"ordinary, product wraps", 50, 3, 0, 7, 40000000, 20000000},
        {"ordinary, compensated", 64, 2, 1, 0, 24000, 300000},
        {"window longer than the row", 1500, 4, 0, 0, 24000, 50000},
    };
    const uint32_t len = 1203;
    std::vector<float> comp(len, 0.0f);
    for (uint32_t i = 0; i < len; ++i) comp[i] = 1000.0f + 3.0f * i;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BeamSetup s =
            setup_for(Config{c.name, c.win, c.sf, len, c.normalize, c.minval, c.maxval}, comp);
        std::vector<int32_t> x(len);
        uint32_t r = 99;
        for (uint32_t i = 0; i < len; ++i) {
            r = r * 1664525u + 1013904223u;
            const double u = (r >> 8) / 16777216.0;
            x[i] = c.amplitude == INT32_MIN ? (i % 3 ? INT32_MIN : INT32_MAX)
                                            : static_cast<int32_t>((u - 0.5) * 2.0 * c.amplitude);
        }
        fastbeam::RowFinish finish(s);
        fastbeam::Peak got{5, 1, 2};
        std::vector<uint8_t> got_row(s.eth_out_len + 1, 0xA5);
        finish.run(x.data(), 3, got, got_row.data());

        std::vector<uint32_t> env(len), copy(len);
        uint32_t val = 5;
        uint16_t prow = 1, pcol = 2;
        uenvs(x.data(), env.data(), len, c.win, c.sf);
        findMax(env.data(), copy.data(), s.eth_out_len, s.peak_start, 3, &val, &prow, &pcol);
        std::vector<uint8_t> want_row(s.eth_out_len + 1, 0xA5);
        toImgComp(copy.data(), want_row.data(), s.eth_out_len, c.normalize, comp.data(),
                  s.treshold, s.inv_treshold, c.minval, c.maxval);
        EXPECT_EQ(got.val, val);
        EXPECT_EQ(got.row, prow);
        EXPECT_EQ(got.col, pcol);
        EXPECT_EQ(got_row, want_row);  // the byte past the row included
    }
}

class RowFinishLanes : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (!variant().runs_here())
            GTEST_SKIP() << variant().name << " does not run on this machine";
        if (!variant().finish_lanes)
            GTEST_SKIP() << variant().name << " takes the rows one by one (RowFinishRows)";
    }
    const EngineVariant& variant() const { return engine_variants()[GetParam()]; }
};

TEST_P(RowFinishLanes, EqualTheKernels) {
    expect_equal_to_kernels(variant().finish_lanes);
}

// The peak's rules where they decide: equal values in one row (the first index stays),
// in different rows of one group of lanes and of different groups (the first row
// stays), a larger value later, and values at indices up to max_start (never taken).
TEST_P(RowFinishLanes, PeakTakesTheFirstOfEqualValuesAcrossRowsAndGroups) {
    Config c{"ties", 1, 1, 400, 0, 0, 1000};
    std::vector<float> comp(c.len, 1.0f);
    const BeamSetup s = setup_for(c, comp);  // max_start 300
    const uint32_t rows = 20;
    std::vector<int32_t> x(size_t{rows} * c.len, 0);
    auto at = [&](uint32_t r, uint32_t i) -> int32_t& { return x[size_t{r} * c.len + i]; };
    at(0, 300) = 99999;  // at max_start: ignored
    at(2, 310) = -5000;
    at(2, 320) = 5000;   // the same value later in the row
    at(5, 305) = 5000;   // earlier index, later row of the same group
    at(12, 302) = 5000;  // a later group
    Result want = by_kernels(s, x, c.len, rows, Peak{});
    Result got = by_rows(s, variant().finish_lanes, x, c.len, rows, Peak{});
    EXPECT_EQ(want.peak.row, 2);
    EXPECT_EQ(want.peak.col, 310);
    EXPECT_EQ(got.peak.val, want.peak.val);
    EXPECT_EQ(got.peak.row, want.peak.row);
    EXPECT_EQ(got.peak.col, want.peak.col);
    at(17, 399) = 5001;  // strictly larger, last index of a later group
    want = by_kernels(s, x, c.len, rows, Peak{});
    got = by_rows(s, variant().finish_lanes, x, c.len, rows, Peak{});
    EXPECT_EQ(want.peak.row, 17);
    EXPECT_EQ(got.peak.val, want.peak.val);
    EXPECT_EQ(got.peak.row, want.peak.row);
    EXPECT_EQ(got.peak.col, want.peak.col);
    EXPECT_EQ(got.bytes, want.bytes);
}

// The peak search leaves out outputs 0 .. max_start (300 / env_sf). A lane pass asks
// only in the blocks of samples (eight for AVX2, four for NEON) that come before the
// first output past max_start, and from there on asks nothing, so where that output's
// sample falls inside a block decides: a spike just inside the excluded zone must stay
// out and one just past it must be taken, in every variant (those without a lane
// pass run row by row). Window 1, so output k is the magnitude of sample k x env_sf:
// a spike of 50000 at output p of row 3, and an echo of 20000 at max_start + 5 of row
// 1 that the peak is when the spike is out.
class PeakGate : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (!variant().runs_here())
            GTEST_SKIP() << variant().name << " does not run on this machine";
    }
    const EngineVariant& variant() const { return engine_variants()[GetParam()]; }
};

TEST_P(PeakGate, SpikesEitherSideOfTheExcludedZonesEdge) {
    const uint32_t rows = 9;  // a group of eight and a last row alone
    for (const uint32_t sf : {1u, 2u, 3u, 7u, 8u, 9u, 16u}) {
        Config c{"gate", 1, sf, 1203, 0, 0, 100000};
        std::vector<float> comp(c.len, 1.0f);
        const BeamSetup s = setup_for(c, comp);
        const uint32_t max_start = s.peak_start;
        ASSERT_EQ(max_start, 300 / sf);
        for (int offset = -3; offset <= 3; ++offset) {
            const uint32_t p = max_start + offset;
            SCOPED_TRACE("env_sf " + std::to_string(sf) + ", spike at output " + std::to_string(p) +
                         " (max_start " + std::to_string(max_start) + ")");
            std::vector<int32_t> x(size_t{rows} * c.len, 3);
            x[size_t{1} * c.len + (max_start + 5) * sf] = -20000;
            x[size_t{3} * c.len + p * sf] = 50000;
            const Result want = by_kernels(s, x, c.len, rows, Peak{});
            const Result got = by_rows(s, variant().finish_lanes, x, c.len, rows, Peak{});
            const bool taken = p > max_start;
            EXPECT_EQ(want.peak.col, taken ? p : max_start + 5);
            EXPECT_EQ(want.peak.row, taken ? 3 : 1);
            EXPECT_EQ(got.peak.val, want.peak.val);
            EXPECT_EQ(got.peak.row, want.peak.row);
            EXPECT_EQ(got.peak.col, want.peak.col);
            EXPECT_EQ(got.bytes, want.bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PeakGate,
                         ::testing::ValuesIn(testvariants::engine_variant_indices()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return testvariants::engine_variant_label(i.param);
                         });

INSTANTIATE_TEST_SUITE_P(Variants, RowFinishLanes,
                         ::testing::ValuesIn(testvariants::engine_variant_indices()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return testvariants::engine_variant_label(i.param);
                         });

}  // namespace

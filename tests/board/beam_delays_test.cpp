// The delay table of the start-up cycle: geometry, normalisation and printout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/beam_delays.h"

namespace {

struct Table {
    std::vector<uint32_t> rows;
    uint32_t max_delay = 0;
    std::string printed;
};

Table build(float fi0, uint32_t directions) {
    point_t array[hw::kMics];
    buildMicArray(array);
    Table t;
    t.rows.assign(std::size_t(directions) * hw::kMics, 0xDEADBEEFu);
    std::FILE* out = std::tmpfile();
    computeBeamDelays(array, fi0, directions, t.rows.data(), &t.max_delay, out);
    std::rewind(out);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) t.printed.append(chunk, n);
    std::fclose(out);
    return t;
}

TEST(DelayTable, OneBroadsideDirectionIsTheIndexTermAlone) {
    const Table t = build(0.0f, 1);
    for (uint32_t i = 0; i < hw::kMics; ++i) EXPECT_EQ(t.rows[i], i);
    EXPECT_EQ(t.max_delay, 24u);
}

TEST(DelayTable, InitialFanIsSymmetricAboutTheAxis) {
    const Table t = build(-50.0f, 25);
    uint32_t largest = 0, smallest = 0xFFFFFFFFu;
    for (uint32_t v : t.rows) {
        largest = std::max(largest, v);
        smallest = std::min(smallest, v);
    }
    EXPECT_EQ(smallest, 0u);
    EXPECT_EQ(t.max_delay, largest);
    EXPECT_EQ(t.max_delay, t.rows[24]);  // row 0, microphone 24
    EXPECT_LT(t.max_delay, 1310u);
    for (uint32_t i = 1; i < hw::kMics; ++i) {
        EXPECT_EQ(t.rows[12 * hw::kMics + i], t.rows[12 * hw::kMics + i - 1] + 1) << "row 12, mic " << i;
        EXPECT_GT(t.rows[i], t.rows[i - 1]) << "row 0 grows toward microphone 24";
        EXPECT_LT(t.rows[24 * hw::kMics + i], t.rows[24 * hw::kMics + i - 1]) << "row 24 falls";
    }
}

TEST(DelayTable, PositiveAngleFansTowardMinusAngle) {
    // The step is ((-fi0) + (-fi0)) / (directions - 1): from +50 the fan runs down
    // to -50, as the viewer draws it (row 0 toward microphone 24, the last row toward
    // microphone 0, the middle row broadside), not on to +150.
    const Table t = build(50.0f, 25);
    for (uint32_t i = 1; i < hw::kMics; ++i) {
        EXPECT_LT(t.rows[i], t.rows[i - 1]) << "row 0 falls toward microphone 24";
        EXPECT_EQ(t.rows[12 * hw::kMics + i], t.rows[12 * hw::kMics + i - 1] + 1) << "row 12, mic " << i;
        EXPECT_GT(t.rows[24 * hw::kMics + i], t.rows[24 * hw::kMics + i - 1]) << "row 24 grows";
    }
    EXPECT_EQ(t.max_delay, t.rows[24 * hw::kMics + 24]);
}

// Rows of the initial fan (fi0 -50, 25 directions) as the board computes them: at
// -50 degrees a neighbour is 3.8 mm x sin 50 = 2.91 mm farther, 40.7 PDM clocks of
// 4.8 MHz at 343 m/s, plus the index term.
TEST(DelayTable, InitialFanGoldenRows) {
    const Table t = build(-50.0f, 25);
    struct Row {
        uint32_t k;
        uint32_t delays[25];
    };
    const Row golden[] = {
        {0, {0, 42, 84, 125, 167, 209, 251, 292, 334, 376, 417, 459, 501, 543, 584, 626, 668,
             710, 751, 793, 835, 877, 918, 960, 1002}},
        {6, {219, 243, 266, 290, 313, 337, 360, 384, 407, 431, 454, 478, 501, 524, 548, 571, 595,
             618, 642, 665, 689, 712, 736, 759, 783}},
        {12, {489, 490, 491, 492, 493, 494, 495, 496, 497, 498, 499, 500, 501, 502, 503, 504, 505,
              506, 507, 508, 509, 510, 511, 512, 513}},
        {24, {978, 938, 898, 859, 819, 779, 739, 700, 660, 620, 580, 541, 501, 461, 421, 382, 342,
              302, 263, 223, 183, 143, 104, 64, 24}},
    };
    for (const Row& r : golden)
        for (uint32_t i = 0; i < hw::kMics; ++i)
            EXPECT_EQ(t.rows[r.k * hw::kMics + i], r.delays[i]) << "row " << r.k << ", mic " << i;
    EXPECT_EQ(t.max_delay, 1002u);
}

// Every row against a plane wave worked out in double precision, apart from the
// table's own arithmetic: row k steers to fi0 - 2 k fi0 / (directions - 1), and from
// microphone 0 to microphone i the path grows by -3.8 i sin(fi_k) mm, that many mm
// x 4.8e6 / 343000 clocks, plus the index term. The rounding of the two entries (and
// the far point's 100 m instead of infinity) leaves less than 1.5 clocks between them.
TEST(DelayTable, RowsFollowThePlaneWaveAtTheClockRate) {
    for (const float fi0 : {-50.0f, -20.0f, 35.0f}) {
        const uint32_t directions = 9;
        const Table t = build(fi0, directions);
        for (uint32_t k = 0; k < directions; ++k) {
            const double fi = fi0 - k * 2.0 * fi0 / (directions - 1);
            const double per_mic_mm = -3.8 * std::sin(fi * 3.14159265358979 / 180.0);
            for (uint32_t i = 1; i < hw::kMics; ++i) {
                const double want = i * per_mic_mm * 4.8e6 / 343000.0 + i;
                const double got = double(t.rows[k * hw::kMics + i]) - double(t.rows[k * hw::kMics]);
                EXPECT_NEAR(got, want, 1.5) << "fi0 " << fi0 << ", row " << k << ", mic " << i;
            }
        }
    }
}

TEST(DelayTable, PrintoutHasOneAlignedLinePerDirection) {
    const Table t = build(-50.0f, 25);
    std::istringstream lines(t.printed);
    const std::regex format("Beam direction [ 0-9]{2} delays: ( {0,3}[0-9]{1,4} ){25}");
    std::string line;
    uint32_t k = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(k, 25u);
        EXPECT_TRUE(std::regex_match(line, format)) << line;
        char head[32];
        std::snprintf(head, sizeof head, "Beam direction %2u delays: ", k);
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        std::istringstream values(line.substr(std::string(head).size()));
        for (uint32_t i = 0; i < hw::kMics; ++i) {
            uint32_t v;
            values >> v;
            EXPECT_EQ(v, t.rows[k * hw::kMics + i]);
        }
        ++k;
    }
    EXPECT_EQ(k, 25u);
    EXPECT_NE(t.printed.find("Beam direction  0 delays:    0 "), std::string::npos);
}

}  // namespace

// The delay table of the start-up cycle: geometry, normalisation and printout.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/beam_delays.h"

namespace {

// Builds the delay table for a start angle and a number of directions, then checks its values, its
// maximum and its printed form. Each test goes through build, which runs computeBeamDelays on a
// fresh array and returns the rows, the largest delay and the captured text together. Rows lie one
// direction after another, so microphone i of direction k is at k * kMics + i.
struct Table {
    std::vector<uint32_t> rows;
    uint32_t max_delay = 0;
    std::string printed;
};

Table build(float fi0, uint32_t directions) {
    point_t array[kMics];
    buildMicArray(array);
    Table t;
    // The filler is far above any plausible delay, so an entry left unwritten shows up instead of
    // passing as a zero.
    t.rows.assign(std::size_t(directions) * kMics, 0xDEADBEEFu);
    std::FILE* out = std::tmpfile();
    computeBeamDelays(array, fi0, directions, t.rows.data(), &t.max_delay, out);
    // The stream was just written, and C requires a reposition before reading from it; this one
    // also returns to the first line.
    std::rewind(out);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) t.printed.append(chunk, n);
    std::fclose(out);
    return t;
}

TEST(DelayTable, OneBroadsideDirectionIsTheIndexTermAlone) {
    const Table t = build(0.0f, 1);
    for (uint32_t i = 0; i < kMics; ++i) EXPECT_EQ(t.rows[i], i);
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
    for (uint32_t i = 1; i < kMics; ++i) {
        // Row 12 is the middle of the fan: -50 + 12 * (100 / 24) = 0, so only the index term is
        // left, one more per microphone.
        EXPECT_EQ(t.rows[12 * kMics + i], t.rows[12 * kMics + i - 1] + 1) << "row 12, mic " << i;
        EXPECT_GT(t.rows[i], t.rows[i - 1]) << "row 0 grows toward microphone 24";
        EXPECT_LT(t.rows[24 * kMics + i], t.rows[24 * kMics + i - 1]) << "row 24 falls";
    }
}

TEST(DelayTable, PositiveAngleFansTowardMinusAngle) {
    // The step is ((-fi0) + (-fi0)) / (directions - 1): from +50 the fan runs down
    // to -50, as the viewer draws it (row 0 toward microphone 24, the last row toward
    // microphone 0, the middle row broadside), not on to +150.
    const Table t = build(50.0f, 25);
    for (uint32_t i = 1; i < kMics; ++i) {
        EXPECT_LT(t.rows[i], t.rows[i - 1]) << "row 0 falls toward microphone 24";
        EXPECT_EQ(t.rows[12 * kMics + i], t.rows[12 * kMics + i - 1] + 1) << "row 12, mic " << i;
        EXPECT_GT(t.rows[24 * kMics + i], t.rows[24 * kMics + i - 1]) << "row 24 grows";
    }
    EXPECT_EQ(t.max_delay, t.rows[24 * kMics + 24]);
}

TEST(DelayTable, PrintoutHasOneAlignedLinePerDirection) {
    const Table t = build(-50.0f, 25);
    std::istringstream lines(t.printed);
    const std::regex format("Beam direction [ 0-9]{2} delays: ( {0,3}[0-9]{1,4} ){25}");
    std::string line;
    uint32_t k = 0;
    while (std::getline(lines, line)) {
        // A 26th line would index past the 25 * 25 table entries below, so the test stops here.
        ASSERT_LT(k, 25u);
        EXPECT_TRUE(std::regex_match(line, format)) << line;
        char head[32];
        std::snprintf(head, sizeof head, "Beam direction %2u delays: ", k);
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        std::istringstream values(line.substr(std::string(head).size()));
        for (uint32_t i = 0; i < kMics; ++i) {
            uint32_t v;
            values >> v;
            EXPECT_EQ(v, t.rows[k * kMics + i]);
        }
        ++k;
    }
    EXPECT_EQ(k, 25u);
    EXPECT_NE(t.printed.find("Beam direction  0 delays:    0 "), std::string::npos);
}

}  // namespace

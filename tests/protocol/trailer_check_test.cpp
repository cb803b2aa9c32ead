// A trailer is checked against its header, and the lost frames are counted from the
// sequence numbers, as every receiver does it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sonar/sequence_count.h"
#include "sonar/trailer_check.h"
#include "trailer_cases.h"

namespace {

// Feeds tables of made-up datagrams and sequence numbers to the receiver helpers and compares the
// outcome. The trailer tests build a datagram, read its header and hand both to
// read_checked_trailer. The peak test sets only the image size and peak fields of a header. The
// sequence tests add numbers one by one to a fresh sequence_count and look at its totals only at
// the end, so each row states a net result.
TEST(TrailerCheck, EachCaseGetsItsReason) {
    for (const trailer_cases::trailer_case& c : trailer_cases::cases()) {
        trailer_cases::frame_fields f;
        c.change(f);
        const std::vector<uint8_t> d = trailer_cases::datagram(f);
        const sonar::packet_header_t h = sonar::read_header(d.data());
        sonar::frame_trailer t;
        const char* why = nullptr;
        const sonar::trailer_state st = sonar::read_checked_trailer(d.data(), d.size(), h, &t, &why);
        ASSERT_NE(st, sonar::trailer_state::none) << c.name;
        // A null reason stands for a valid trailer; std::string cannot be built from null, so both
        // sides turn it into a dash first.
        EXPECT_EQ(std::string(why ? why : "-"), std::string(c.why ? c.why : "-")) << c.name;
        EXPECT_EQ(st == sonar::trailer_state::valid, c.why == nullptr) << c.name;
        // The sequence number must come out for refused trailers as well as valid ones.
        EXPECT_EQ(t.sequence, 7u) << c.name;
    }
}

TEST(TrailerCheck, ABareFrameHasNone) {
    trailer_cases::frame_fields f;
    std::vector<uint8_t> d = trailer_cases::datagram(f);
    // Keeps the header and 25 x 1000 image bytes, so nothing is left where a trailer would start.
    d.resize(sonar::kHeaderBytes + 25u * 1000u);
    // Starts non-null, so the check below shows that the call cleared it.
    const char* why = "x";
    EXPECT_EQ(sonar::read_checked_trailer(d.data(), d.size(), sonar::read_header(d.data()), nullptr, &why),
              sonar::trailer_state::none);
    EXPECT_EQ(why, nullptr);
}

TEST(PeakInImage, ThePeakMustLieInsideTheImageOrBeNone) {
    struct row {
        uint32_t max_val;
        uint16_t max_row, max_col;
        bool inside;
    };
    // Row 24 and column 999 are the last ones inside a 25 x 1000 image. With max_val 0 there is no
    // peak, so its position does not matter.
    for (const row r : {row{1, 24, 999, true}, row{1, 25, 0, false}, row{1, 0, 1000, false},
                        row{0, 60000, 60000, true}, row{7, 65535, 65535, false}}) {
        sonar::packet_header_t h;
        h.height = 25;
        h.width = 1000;
        h.max_val = r.max_val;
        h.max_row = r.max_row;
        h.max_col = r.max_col;
        EXPECT_EQ(sonar::peak_in_image(h), r.inside) << r.max_row << " " << r.max_col;
    }
}

// The numbers as they arrive, and what the count makes of them.
TEST(SequenceCount, LateFramesJumpsAndRestarts) {
    struct row {
        const char* name;
        std::vector<uint64_t> seqs;
        uint64_t lost, late, restarts, strays;
    };
    const uint64_t big = uint64_t(1) << 63;
    const row rows[] = {
        {"in order", {0, 1, 2, 3}, 0, 0, 0, 0},
        {"one swapped pair", {0, 1, 3, 2, 4}, 0, 1, 0, 0},
        {"two lost", {5, 6, 9, 10}, 2, 0, 0, 0},
        {"two lost, one comes late", {5, 6, 9, 8, 10}, 1, 1, 0, 0},
        {"a repeated number", {5, 6, 6, 7}, 0, 0, 0, 0},
        {"one stray number far ahead", {10, 11, big, 12, 13}, 0, 0, 0, 1},
        {"one stray number far back", {1000, 1001, 3, 1002, 1003}, 0, 0, 0, 1},
        {"a stray, then a frame lost", {10, 11, big, 13, 14}, 1, 0, 0, 1},
        {"a restarted program", {500, 501, 0, 1, 3}, 1, 0, 1, 0},
        {"late beyond the window is a new sequence", {100, 101, 102, 30, 31}, 0, 0, 1, 0},
        {"a gap at the limit is lost", {0, 10001}, 10000, 0, 0, 0},
        {"a gap beyond it is a new sequence", {0, 10002}, 0, 0, 1, 0},
        {"a wide gap, then a frame of it late", {0, 70, 69, 71}, 68, 1, 0, 0},
    };
    for (const row& r : rows) {
        sonar::sequence_count c;
        // A late frame takes back a loss already counted: in 0, 70, 69, 71 the jump counts 69
        // lost, then 69 arrives and 68 remain.
        for (uint64_t s : r.seqs) c.add(s);
        EXPECT_EQ(c.lost(), r.lost) << r.name;
        EXPECT_EQ(c.late(), r.late) << r.name;
        EXPECT_EQ(c.restarts(), r.restarts) << r.name;
        EXPECT_EQ(c.strays(), r.strays) << r.name;
    }
}

// After break_run the next number starts a new run: neither 2 to 900 nor 903 to 10 counts as a
// loss or a restart, so only the missing 902 is lost.
TEST(SequenceCount, ABreakInTheRunCountsNoGap) {
    sonar::sequence_count c;
    for (uint64_t s : {0, 1, 2}) c.add(s);
    c.break_run();  // a seek
    for (uint64_t s : {900, 901, 903}) c.add(s);
    c.break_run();
    for (uint64_t s : {10, 11}) c.add(s);
    EXPECT_EQ(c.lost(), 1u);
    EXPECT_EQ(c.restarts(), 0u);
}

}  // namespace

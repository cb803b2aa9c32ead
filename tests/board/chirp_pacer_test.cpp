// The chirp schedule on made-up times: no clock is read and nothing sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "main/chirp_pacer.h"

namespace {

using clock_type = chirp_pacer::clock;
using std::chrono::nanoseconds;

// An arbitrary start of the cycle, far from the clock's epoch.
const clock_type::time_point kFirst = clock_type::time_point{} + std::chrono::hours(1000);

nanoseconds ns(int64_t n) { return nanoseconds(n); }

int64_t since_first(clock_type::time_point t) {
    return std::chrono::duration_cast<nanoseconds>(t - kFirst).count();
}

}  // namespace

TEST(ChirpPacer, SlotTimesAreWholePeriodsFromTheFirstChirpWithoutDrift) {
    struct row {
        uint32_t cps;
        uint64_t slot;
        int64_t offset_ns;
    };
    const row rows[] = {
        {30, 1, 33333333},           {30, 3, 100000000},
        {30, 30, 1000000000},        {30, 599, 19966666666},
        {7, 1, 142857142},           {7, 6, 857142857},
        {7, 7, 1000000000},          {7, 140, 20000000000},
        {1, 5, 5000000000},          {960, 1, 1041666},
        {960, 959, 998958333},       {960, 960, 1000000000},
        // A year at 960 chirps a second: still exact to the nanosecond.
        {960, 960ull * 86400 * 365, 86400ll * 365 * 1000000000},
        {960, 960ull * 86400 * 365 + 1, 86400ll * 365 * 1000000000 + 1041666},
    };
    for (const row& r : rows) {
        EXPECT_EQ(chirp_pacer::slot_offset(r.slot, r.cps), ns(r.offset_ns))
            << "cps " << r.cps << " slot " << r.slot;
    }
}

TEST(ChirpPacer, SlotAtIsTheLastSlotAtOrBeforeATime) {
    for (uint32_t cps : {1u, 7u, 30u, 960u}) {
        for (uint64_t k : {0ull, 1ull, 2ull, 29ull, 1000ull, 123456789ull}) {
            const nanoseconds at = chirp_pacer::slot_offset(k, cps);
            EXPECT_EQ(chirp_pacer::slot_at(at, cps), k) << cps << " " << k;
            EXPECT_EQ(chirp_pacer::slot_at(chirp_pacer::slot_offset(k + 1, cps) - ns(1), cps), k)
                << cps << " " << k;
        }
    }
    EXPECT_EQ(chirp_pacer::slot_at(ns(-5), 30), 0u);
}

// Frames that take less than a period each, with random work: every chirp starts
// exactly on its slot, so the mean rate is cps whatever the work took.
TEST(ChirpPacer, OnTimeFramesStartExactlyOnTheGrid) {
    for (uint32_t cps : {7u, 30u}) {
        const int64_t period = 1000000000ll / cps;
        std::mt19937 rng(cps);
        std::uniform_int_distribution<int64_t> work(0, period - 1);
        chirp_pacer pacer(cps);
        pacer.start(kFirst);
        clock_type::time_point chirp = kFirst;
        for (uint64_t k = 1; k <= 20u * cps; ++k) {
            chirp = pacer.next(chirp + ns(work(rng)));
            ASSERT_EQ(chirp - kFirst, chirp_pacer::slot_offset(k, cps)) << "chirp " << k;
        }
        EXPECT_EQ(pacer.slot(), 20u * cps);
        EXPECT_EQ(pacer.skipped(), 0u);
        EXPECT_EQ(since_first(chirp), 20ll * 1000000000) << "twenty seconds, to the nanosecond";
    }
}

// One frame late by less than a period: that chirp starts at once, the next one
// is back on its slot, nothing is skipped.
TEST(ChirpPacer, ALateFrameDoesNotShiftTheOnesAfterIt) {
    chirp_pacer pacer(30);
    pacer.start(kFirst);
    EXPECT_EQ(since_first(pacer.next(kFirst + ns(10000000))), 33333333);
    // Slot 2 is due at 66666666; the frame is ready 20 ms after that.
    const clock_type::time_point late = kFirst + ns(86666666);
    EXPECT_EQ(pacer.next(late), late) << "a late chirp starts at once";
    EXPECT_EQ(pacer.slot(), 2u);
    EXPECT_EQ(since_first(pacer.next(late + ns(5000000))), 100000000) << "slot 3 as planned";
    EXPECT_EQ(pacer.skipped(), 0u);
}

// A stall of 1.05 s at cps 30: the 31 slots it covered are given up, not chirped
// back to back. The next chirp starts at once in the slot the stall reached, the
// one after on the old grid.
TEST(ChirpPacer, AfterAStallTheMissedSlotsAreGivenUpNotBurst) {
    chirp_pacer pacer(30);
    pacer.start(kFirst);
    const clock_type::time_point resumed = kFirst + ns(1050000000);
    EXPECT_EQ(pacer.next(resumed), resumed);
    EXPECT_EQ(pacer.slot(), 31u) << "1.05 s lies in slot 31";
    EXPECT_EQ(pacer.skipped(), 30u) << "slots 1 to 30";
    const clock_type::time_point after = pacer.next(resumed + ns(11000000));
    EXPECT_EQ(since_first(after), 1066666666) << "slot 32, on the grid of the first chirp";
    EXPECT_EQ(pacer.skipped(), 30u);
}

// Frames that always take longer than a period (a beamformer slower than cps):
// one chirp a frame, no backlog, each in the slot it reaches.
TEST(ChirpPacer, FramesSlowerThanAPeriodChirpAsFastAsTheyCome) {
    chirp_pacer pacer(30);
    pacer.start(kFirst);
    clock_type::time_point chirp = kFirst;
    const nanoseconds frame = ns(50000000);  // 1.5 periods
    std::vector<uint64_t> slots;
    for (int k = 0; k < 6; ++k) {
        const clock_type::time_point ready = chirp + frame;
        chirp = pacer.next(ready);
        EXPECT_EQ(chirp, ready) << "no wait when already late";
        slots.push_back(pacer.slot());
    }
    EXPECT_EQ(slots, (std::vector<uint64_t>{1, 3, 4, 6, 7, 9}));
    EXPECT_EQ(pacer.skipped(), 3u);
}

TEST(ChirpPacer, StartingAgainBeginsANewGrid) {
    chirp_pacer pacer(7);
    pacer.start(kFirst);
    pacer.next(kFirst + ns(5000000000));
    const clock_type::time_point again = kFirst + ns(9000000000);
    pacer.start(again);
    EXPECT_EQ(pacer.next(again), again + chirp_pacer::slot_offset(1, 7));
    EXPECT_EQ(pacer.slot(), 1u);
    EXPECT_EQ(pacer.skipped(), 0u);
}

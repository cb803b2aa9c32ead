#pragma once
// When each chirp of a start-up cycle starts. Chirp slot k lies k / cps seconds
// after the cycle's first chirp, whatever the chirps before it took, so neither
// the work of a frame nor an oversleep adds to the period: a late chirp does not
// shift the ones after it. A chirp is never started before its slot; one that
// comes late starts at once, in the slot it reaches (at most one chirp a slot):
// after a stall of a period or more, the slots missed are given up rather than
// chirped back to back, and the chirps go on on the same grid.
#include <chrono>
#include <cstdint>

class chirp_pacer {
public:
    using clock = std::chrono::steady_clock;

    // cps: chirps per second, at least 1.
    explicit chirp_pacer(uint32_t cps);

    // The cycle's first chirp starts at t: slot 0.
    void start(clock::time_point first);

    // Given the time now (read by the caller; nothing here reads a clock), the
    // time at which the next chirp starts, and that chirp's slot becomes current:
    //   slot = max(current + 1, slots whole periods at or before now)
    //   when = max(now, first + slot_offset(slot))
    clock::time_point next(clock::time_point now);

    uint64_t slot() const { return slot_; }        // the slot of the latest chirp
    uint64_t skipped() const { return skipped_; }  // slots given up so far

    // The time from the first chirp to slot k: k x 10^9 / cps nanoseconds,
    // truncated, exact for every k (no sum of rounded periods, no overflow).
    static clock::duration slot_offset(uint64_t k, uint32_t cps);
    // The last slot at or before a time d after the first chirp: the largest k
    // with slot_offset(k) <= d (0 for a negative d), exact for every d.
    static uint64_t slot_at(clock::duration d, uint32_t cps);

private:
    uint32_t cps_;
    clock::time_point first_{};
    uint64_t slot_ = 0;
    uint64_t skipped_ = 0;
};

#pragma once
// The integrator and comb halves of the CIC decimators and the beam sum, with the
// frame cut into lane segments: vector lane k integrates its own stretch of the frame
// (segment k) from rest, so the cascade runs on whole vectors with no transposes, and
// every value lands where the directions' sums read it, one vector of W segments at
// a time.
//
// Why restarting is exact: a cascade of N running sums started from rest at some word
// differs from the same cascade started earlier by an integer polynomial of degree
// below N in the word index (the earlier start's registers carried forward). Sampled
// once a period, that stays a polynomial of degree below N in the period, which the
// comb's N differences cancel exactly, also modulo 2^32. So every sample whose comb
// window lies wholly within a segment's run gets the value of one continuous run;
// each segment's run starts early enough (the comb's order and the spread of the
// microphones' offsets before its first sample) for all of its samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/beam_sum.h"
#include "hardware/hardware.h"

namespace fastbeam {

// Values per step and row (periods x lanes): a step integrates 64 / W periods, and
// its values (a run of W-lane vectors for each of the 625 (microphone, phase) rows,
// 160 KB) stay in L2 while the directions' sums take them (16 periods of eight lanes
// measured slower with AVX2; with four lanes, 16 periods halve what each run costs
// besides its additions). 25 periods of a step must be whole W x W transposes.
constexpr uint32_t kLaneStepValues = 64;
constexpr uint32_t lane_step_periods(uint32_t lanes) { return kLaneStepValues / lanes; }
static_assert(lane_step_periods(8) * hw::kDecimation % 8 == 0 &&
                  lane_step_periods(4) * hw::kDecimation % 4 == 0,
              "a step's words are whole W x W transposes");

// Where each direction's samples come from, fixed per setup (make_lane_plan).
//  - Samples n_first .. samples - 1 are formed; segment k takes the `per_lane`
//    samples from n_first + k per_lane on (the last segments may have fewer or none).
//  - Segment k integrates from rest from period first_q[k] = n_first + k per_lane +
//    off_lo - order on; its local period p is period first_q[k] + p, for p below
//    `periods` = per_lane + order + spread (spread = off_hi - off_lo).
//  - Microphone m of direction d reads row row[d][m] = 25 m + ph (its phase) at local
//    period j + shift[d][m], for the comb input j (sample n_first + k per_lane + j -
//    order).
struct LanePlan {
    uint32_t lanes = 8;  // W
    uint32_t order = 4, mics = 0, directions = 0;
    uint32_t n_first = 0, samples = 0, per_lane = 0, periods = 0;
    uint32_t partial_from = 0;  // 0, or the first microphone of sample n_first
    Comb comb;
    std::vector<uint64_t> first_word;   // W: 25 first_q[k]
    std::vector<uint32_t> row;          // directions x 25: 25 m + phase
    std::vector<uint32_t> shift;        // directions x 25
    uint32_t spread = 0;
    // The comb reads inputs 0 .. read_end - 1: whole vectors of W samples, and `order`
    // more.
    uint32_t read_end = 0;
};

// The plan for a setup (see engine/fast_engine.cpp for the setups it takes); false
// when no sample can be formed (no microphones, the first sample past the last, or
// delays the steering lines cannot hold), leaving every beam sample 0.
bool make_lane_plan(uint32_t lanes, uint32_t order, uint32_t mics, uint32_t directions,
                    const uint32_t* delays, uint32_t n_first, uint32_t partial_from,
                    uint32_t samples, LanePlan& plan);

// Working memory of form_beams for one plan, kept between frames.
struct LaneScratch {
    std::vector<uint32_t> words;   // a step's words, lane by lane
    std::vector<uint32_t> values;  // a step's integrator values, 25 x 25 rows
    std::vector<uint32_t> state;   // 4 x 25 x W cascade registers
    std::vector<uint32_t> sums;    // directions x sum_stride comb inputs (W lanes each)
    std::vector<uint32_t> low;     // directions x 5: lane 0's sums of microphones below
                                   // partial_from
    std::vector<int32_t> runs;     // directions x mics pairs, in words: where a run of
                                   // the microphone starts in `values`, and where it
                                   // lands in the sums from the step's first input
    size_t sum_stride = 0;         // values per direction in sums
    explicit LaneScratch(const LanePlan& plan);
};

// integrate_lanes runs the cascades of microphones 0 .. mics - 1 over `periods` x 25
// words of W segments side by side: lane_words[(25 p + ph) W + k] is segment k's word
// of local period p, phase ph. Stage 1 accumulates -b (b the microphone's bit), stage
// s + 1 accumulates stage s; all stages wrap modulo 2^32 and continue from `state`
// (4 x 25 x W registers, all 0 for rest) and leave it after the last word. The value
// of stage `order` (1..4) after word (p, ph) of microphone m is stored at
// values + (25 m + ph) row_stride + W p (W values, one per segment).
//
// form_beams forms every beam sample of the plan into beams (row d at d x row_stride,
// samples n_first .. samples - 1; nothing else is written) from the frame's len
// words (words past len count as all bits 0): the sum of the microphones' decimator
// outputs, as engine/beam_sum.h defines it.
//
// The two passes' types, and one function of each per machine variant, W its lanes
// (engine/variants.h holds the table; the NEON ones on 32-bit ARM only).
using IntegrateLanesFn = void(const uint32_t* lane_words, uint32_t periods, uint32_t order,
                              uint32_t mics, uint32_t* state, uint32_t* values,
                              size_t row_stride);
using FormBeamsFn = void(const LanePlan& plan, const uint32_t* words, uint32_t len,
                         LaneScratch& scratch, int32_t* beams, size_t row_stride);
IntegrateLanesFn integrate_lanes_portable, integrate_lanes_sse41, integrate_lanes_avx2,
    integrate_lanes_neon;
FormBeamsFn form_beams_portable, form_beams_sse41, form_beams_avx2, form_beams_neon;

}  // namespace fastbeam

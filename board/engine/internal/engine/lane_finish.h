#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/divide.h"

namespace fastbeam {

// What the lane pass needs of the configuration, fixed at construction.
struct LaneFinishSetup {
    uint32_t win = 1;        // window, 1..2047
    uint32_t sf = 1;         // keep every sf-th mean, >= 1
    uint32_t env_len = 0;    // outputs per row
    uint32_t max_start = 0;  // the peak is taken from outputs with index > max_start
    Divider32 by_win;        // divides by win
    Divider32 by_max;        // divides by maxval (1 when maxval is 0)
    uint32_t minval = 0, maxval = 0;
    // A mean above this gives 255: maxval, or minval - 1 when minval > maxval (the
    // means below minval give 0 before that rule).
    uint32_t saturate_above = 0;
    bool linear = true;      // bytes by linear scaling, else the envelope values
};

// Words of scratch the lane pass needs.
inline size_t lane_finish_scratch(const LaneFinishSetup& s) {
    const uint32_t used = s.env_len ? (s.env_len - 1) * s.sf + 1 : 0;
    return size_t{8} * (s.win + ((used + 7) & ~7u));
}

// What the pass found in each lane.
struct LanePeaks {
    uint32_t val[8];  // largest mean at an index > max_start (0 if none is above 0)
    uint32_t col[8];  // the first index holding it
    uint32_t top[8];  // largest magnitude among the samples read
};

// Eight rows side by side, one per vector lane: per lane the envelope (window sums of
// magnitudes over `win` samples, modulo 2^32, as while the window fills; the mean is
// floor(S / win) at every sf-th sample), the lane's best mean (index > max_start,
// strictly greater: the first of equal values), and the row's bytes: below minval 0,
// above maxval 255, else the low 8 bits of ((v - minval) * 255 mod 2^32) / maxval; or,
// when not linear, the means themselves. The sums equal the 40-bit sums of the kernels
// exactly in the lanes where top * win < 2^32; other lanes are to be done again with
// wide sums. Reads samples [0, (env_len - 1) * sf] of every row (all eight must be
// valid); writes env_len values to out[l] for l < count only. `scratch` holds
// lane_finish_scratch(s) words.
typedef void (*FinishLanesFn)(const int32_t* const rows[8], uint32_t count,
                              const LaneFinishSetup& s, uint32_t* scratch,
                              void* const out[8], LanePeaks& peaks);

// The AVX2 and the NEON variants' (x86-64 and 32-bit ARM only; engine/variants.h holds
// the table). The portable and SSE4.1 variants have none: their compilers split
// eight-lane vectors into pieces that make this pass slower than the scalar one.
void finish_lanes_avx2(const int32_t* const rows[8], uint32_t count, const LaneFinishSetup& s,
                       uint32_t* scratch, void* const out[8], LanePeaks& peaks);
void finish_lanes_neon(const int32_t* const rows[8], uint32_t count, const LaneFinishSetup& s,
                       uint32_t* scratch, void* const out[8], LanePeaks& peaks);

}  // namespace fastbeam

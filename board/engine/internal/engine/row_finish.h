#pragma once
#include <cstdint>
#include <vector>

#include "engine/beam_engine.h"
#include "engine/divide.h"
#include "engine/lane_finish.h"

namespace fastbeam {

// The running peak of a frame, as findMax keeps it.
struct Peak {
    uint32_t val = 0;
    uint16_t row = 0, col = 0;
};

// The end of one direction's chain in one pass over its band-passed samples: the
// envelope of uenvs (the 40-bit window sum of magnitudes, its mean floor(S / env_win)
// kept at every env_sf-th sample), findMax's peak update (index > 300 / env_sf, value
// strictly above the peak: the first of equal values stays) and toImgComp's bytes, or
// logcomp2char's for the decibel display.
// The window's leaving magnitude is taken from the samples themselves rather than a
// delay line, and the divisions are multiplies by reciprocals fixed at construction
// (engine/divide.h). With env_win outside 1..2047 or env_sf 0 the kernels themselves
// run, which define those cases.
class RowFinish {
public:
    // `lanes`: the machine variant's pass over eight rows at once (engine/variants.h);
    // without one, rows() takes the rows one by one.
    explicit RowFinish(const BeamSetup& s, FinishLanesFn lanes = nullptr);
    // Row `row` of bytes (env_len of them) from pcm_length samples.
    void run(const int32_t* samples, uint32_t row, Peak& peak, uint8_t* out);
    // Rows 0 .. count - 1 (row r at samples + r x stride, its bytes at out + r x
    // out_stride), in order, eight at a time in the variant's lanes: the same bytes and
    // peak as run() on each row in turn.
    void rows(const int32_t* samples, size_t stride, uint32_t count, Peak& peak, uint8_t* out,
              size_t out_stride);

    // The envelope values alone (what uenvs gives, env_len of them) of rows 0 .. count
    // - 1, row r's at env + r x env_stride; no peak, no bytes.
    void envelopes(const int32_t* samples, size_t stride, uint32_t count, uint32_t* env,
                   size_t env_stride);
    // The bytes of a row of envelope values: toImgComp's, or logcomp2char's.
    void convert(const uint32_t* env, uint8_t* out) const;
    // Coherence-weighted beams: findMax's peak update runs on a row of weighted
    // envelope values (the variant's weigh_values, engine/coherence_fast.h) as row
    // `row`, and they become the row's bytes as convert() makes them.
    void weighted_row(const uint32_t* env, uint32_t row, Peak& peak, uint8_t* out) const;
    uint32_t env_len() const { return env_len_; }
    // The bytes of its own scratch rows.
    size_t scratch_bytes() const {
        return 4 * (env_.size() + copy_.size() + scratch_.size() + lane_env_.size());
    }

private:
    // One row's envelope values into env_.
    void envelope_row(const int32_t* samples);
    // The pass with sums of type Sum (32 bits when they cannot exceed it, else 64),
    // bytes by linear scaling or (Linear false) envelope values for toImgComp.
    template <typename Sum, bool Linear>
    void finish(const int32_t* samples, uint32_t row, Peak& peak, uint8_t* out);

    BeamSetup s_;
    uint32_t env_len_ = 0, max_start_ = 0;
    bool fast_ = false;
    bool linear_ = true;  // bytes by linear scaling inside the pass
    EnvelopeDivider by_win_;
    Divider32 by_win32_;
    Divider32 by_max_;
    std::vector<uint32_t> env_, copy_;  // the envelope row (kernel and compensated paths)
    FinishLanesFn lanes_ = nullptr;
    LaneFinishSetup lane_setup_;
    std::vector<uint32_t> scratch_;     // the lane pass's
    std::vector<uint32_t> lane_env_;    // its eight envelope rows (compensated path)
};

}  // namespace fastbeam

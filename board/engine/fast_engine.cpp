// The fast beamformer. Per frame:
//  1. The integrators of the CIC decimators run once per microphone over the raw PDM
//     words (not once per direction over steered words), the frame cut into segments
//     side by side in vector lanes, each integrated from rest far enough ahead of its
//     samples (engine/lane_beams.h).
//  2. Per direction, each microphone's delayed integrator values are added and the
//     combs applied once to that sum: the beam sum. The combs cancel the integrators'
//     history exactly in wrapping 32-bit arithmetic, and every beam sample that the
//     beam sum keeps (from index max_delay + 2500 on) lies far past the decimators'
//     build-up, so this equals steering, decimating and summing direction by
//     direction.
//  3. The band-pass runs eight directions side by side in vector lanes, each lane with
//     the scalar filter's operations in the scalar filter's order. It filters in place
//     but for a lag: the beam rows lie kBandpassLag rows into one buffer and filtered
//     row d is written over beam row d - kBandpassLag, whose samples have been read
//     (engine/lane_bandpass.h), so the frame goes through one buffer of rows, not two,
//     and NEON's scalar refilter of a group still finds the group's beam rows.
//  4. Envelope, peak search and image conversion in one pass over eight directions
//     side by side, the divisions as multiplies by reciprocals (engine/row_finish.h).
//  Steps 1 and 2 run in chunks of beam samples, each a lane plan of its own, so that a
//  frame can be formed while it is captured (BeamEngine::advance): a chunk runs once
//  the words its segments read have landed, and after the last block only the tail
//  chunk and steps 3 and 4 remain. The restart of each chunk's segments is exact as
//  any segment's is (engine/lane_beams.h), so the chunks change no byte.
//  With coherence-weighted beams (engine/coherence.h) step 4 gives the envelope
//  values alone; the weights of the frame (engine/coherence_fast.h) scale them, and
//  the peak search and the conversion take the weighted values.
//
// The vector loops of steps 1 to 4 and of the weights are compiled once per machine
// variant, one entry each in engine/variants.h: portable (plain C++ and vector
// extensions), sse4.1 and avx2 on x86-64, neon (intrinsics and assembly) on 32-bit
// ARM. Each architecture states its order, the fastest first as bench/engine
// measures them, and the CPU feature each variant needs (engine/variant_choice.h):
// avx2, sse4.1, portable on x86-64; neon, portable on 32-bit ARM. make_fast_engine
// runs the first whose feature the CPU reports (cpuid on x86-64, the kernel's HWCAP
// on ARM). All of them give the same packets, and the differential tests run each
// one that runs here.
//
// Assumes the setup the board program validates: pdm_length = 25 x pcm_length,
// pcm_length <= 4096, max_delay the largest delay of the table (all below 2048),
// cic_order 1..4, env_win 1..2047, env_sf >= 1, directions >= 1. Orders outside 1..4
// are taken as the decimator takes them (0 as 1, 5..7 as 4); other values outside the
// ranges give defined but unspecified rows, never out-of-bounds access.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/beam_engine.h"
#include "engine/coherence_fast.h"
#include "engine/lane_bandpass.h"
#include "engine/lane_beams.h"
#include "engine/row_finish.h"
#include "engine/variants.h"
#include "sonar/protocol.h"

namespace {

using namespace fastbeam;

uint32_t round_up8(uint32_t v) { return (v + 7u) & ~7u; }

// A row stride (in elements) that is never a multiple of a large power of two: rows
// read side by side would otherwise fall into the same few L1 sets.
uint32_t spread_stride(uint32_t len) { return ((len + 63u) & ~63u) + 24u; }

class FastEngine final : public BeamEngine {
public:
    FastEngine(const BeamSetup& s, const EngineVariant& v) : s_(s), v_(v), finish_(s, v.finish_lanes) {
        const uint32_t mics = std::min<uint32_t>(s.mic_num, hw::kMics);
        // Beam samples come from complete groups of 25 PDM words.
        const uint32_t samples = std::min<uint32_t>(s.pcm_length, s.pdm_length / hw::kDecimation);
        const uint64_t start = s.beam_start;
        const uint32_t n_first = static_cast<uint32_t>(std::min<uint64_t>(start / hw::kDecimation, samples));
        const uint32_t partial = static_cast<uint32_t>(start % hw::kDecimation);
        active_ = plan_chunks(v.lanes, mics, n_first, partial, samples);
        rows_ = round_up8(s.directions);
        row_stride_ = spread_stride(std::max<uint32_t>(s.pcm_length, 1));
        rows_buf_.assign(size_t{rows_ + kBandpassLag} * row_stride_, 0);
        n_first_ = active_ ? chunks_.front().plan.n_first : 0;
        samples_ = active_ ? samples : 0;
        if (active_) {
            // One scratch for every chunk: the one of the chunk whose comb reads most.
            const Chunk* widest = &chunks_.front();
            for (const Chunk& c : chunks_)
                if (c.plan.read_end > widest->plan.read_end) widest = &c;
            scratch_ = std::make_unique<LaneScratch>(widest->plan);
        }
        if (s.imaging == beam_imaging::cf) {
            coherence_ = std::make_unique<CoherenceWeights>(s, v);
            env_.assign(size_t{s.directions} * std::max<uint32_t>(finish_.env_len(), 1), 0);
        }
    }

    const char* name() const override { return "fast"; }

    void form_frame(const uint32_t* frame, uint8_t* packet) override {
        begin_frame(frame);
        advance(s_.pdm_length);
        finish_frame(packet);
    }

    void begin_frame(const uint32_t* frame) override {
        frame_ = frame;
        next_chunk_ = 0;
        clear_unformed();
    }

    uint32_t words_for_advance() const override {
        return next_chunk_ < chunks_.size() ? chunks_[next_chunk_].words : 0;
    }

    void advance(uint32_t landed) override {
        for (; next_chunk_ < chunks_.size() && chunks_[next_chunk_].words <= landed; ++next_chunk_)
            v_.form_beams(chunks_[next_chunk_].plan, frame_, s_.pdm_length, *scratch_, beams(),
                          row_stride_);
    }

    // The beams, the weights' sums and the packet read words 0 .. pdm_length - 1.
    uint32_t words_for_finish() const override { return s_.pdm_length; }

    void finish_frame(uint8_t* packet) override {
        advance(s_.pdm_length);
        sonar::packet_write_peak(packet, 0, 0, 0);
        const uint32_t dirs = s_.directions;
        v_.bandpass(beams(), filtered(), dirs, round_up8(s_.pcm_length), row_stride_);

        Peak peak;
        uint8_t* payload = packet + sonar::kHeaderBytes;
        if (coherence_)
            weighted_rows(frame_, peak, payload);
        else
            finish_.rows(filtered(), row_stride_, dirs, peak, payload, s_.eth_out_len);
        sonar::packet_write_peak(packet, peak.val, peak.row, peak.col);
    }

    std::vector<WorkingSetBuffer> working_set() const {
        std::vector<WorkingSetBuffer> out;
        auto add = [&out](const char* name, size_t bytes, unsigned steps) {
            if (bytes) out.push_back({name, bytes, steps});
        };
        const unsigned finish = coherence_ ? step_finish | step_weights : step_finish;
        add("words", size_t{s_.pdm_length} * 4, coherence_ ? step_beams | step_weights : step_beams);
        if (scratch_) {
            const LaneScratch& sc = *scratch_;
            add("lane_words", sc.words.size() * 4, step_beams);
            add("values", sc.values.size() * 4, step_beams);
            add("state", (sc.state.size() + sc.low.size()) * 4, step_beams);
            add("sums", sc.sums.size() * 4, step_beams);
        }
        add("rows", rows_buf_.size() * 4, step_beams | step_bandpass | finish);
        add("finish_scratch", finish_.scratch_bytes(), finish);
        if (coherence_) {
            add("weights", coherence_->bytes(), step_weights);
            add("env", env_.size() * 4, finish);
        }
        add("packet", sonar::kHeaderBytes + size_t{s_.directions} * s_.eth_out_len, finish);
        return out;
    }

private:
    // The beam samples formed together: one lane plan over samples plan.n_first ..
    // plan.samples - 1, which can run once the frame's first `words` words are in.
    struct Chunk {
        LanePlan plan;
        uint32_t words = 0;
    };

    // Two chunks, as measured best on x86 (stream_bench: the tail against the whole
    // frame's work): the body, every sample that the blocks before the last block
    // the engine reads allow, and the tail, the rest, which waits for that last
    // block. Each chunk restarts its segments' integrators (order + spread periods),
    // so more chunks cost more work; one chunk when the body would be empty. False
    // when no sample can be formed (make_lane_plan).
    bool plan_chunks(uint32_t lanes, uint32_t mics, uint32_t n_first, uint32_t partial,
                     uint32_t samples) {
        auto plan = [&](uint32_t first, uint32_t end, Chunk& c) {
            const bool ok = make_lane_plan(lanes, s_.effective_order, mics, s_.directions,
                                           s_.beam_delays, first, first == n_first ? partial : 0u,
                                           end, c.plan);
            c.words = words_read(c.plan);
            return ok;
        };
        Chunk whole;
        if (!plan(n_first, samples, whole)) return false;
        const uint32_t blocks = (whole.words + hw::kBlockWords - 1) / hw::kBlockWords;
        const uint64_t body_words = uint64_t{blocks > 0 ? blocks - 1 : 0} * hw::kBlockWords;
        // The body's last segment reads a little past its last sample's words (the
        // steps' rounding): from the last sample those words hold, down to the first
        // end whose words are in.
        Chunk body, tail;
        for (uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(body_words / hw::kDecimation, samples));
             end > n_first; --end) {
            if (plan(n_first, end, body) && body.words <= body_words) {
                if (!plan(end, samples, tail)) break;
                chunks_.push_back(std::move(body));
                chunks_.push_back(std::move(tail));
                return true;
            }
        }
        chunks_.push_back(std::move(whole));
        return true;
    }

    // The words form_beams reads for `plan`: each segment's periods, taken in steps
    // of lane_step_periods(lanes) from its first word (the last segment's the latest), and nothing
    // past the frame's pdm_length words.
    uint32_t words_read(const LanePlan& plan) const {
        if (plan.first_word.empty()) return 0;
        const uint64_t q = lane_step_periods(plan.lanes);
        const uint64_t steps = (uint64_t{plan.periods} + q - 1) / q;
        const uint64_t end = plan.first_word.back() + steps * q * hw::kDecimation;
        return static_cast<uint32_t>(std::min<uint64_t>(end, s_.pdm_length));
    }

    int32_t* beams() { return rows_buf_.data() + size_t{kBandpassLag} * row_stride_; }
    int32_t* filtered() { return rows_buf_.data(); }

    // The beam samples form_beams leaves alone (before n_first and from `samples` to
    // the filtered length) are 0 in every frame; the last frame's filtered rows lie
    // over them.
    void clear_unformed() {
        const uint32_t len = round_up8(s_.pcm_length);
        for (uint32_t d = 0; d < s_.directions; ++d) {
            int32_t* row = beams() + size_t{d} * row_stride_;
            std::fill(row, row + std::min(n_first_, len), 0);
            if (samples_ < len) std::fill(row + samples_, row + len, 0);
        }
    }

    // The envelope values weighted by the frame's coherence, then findMax's peak update
    // and the rows' bytes.
    void weighted_rows(const uint32_t* frame, Peak& peak, uint8_t* payload) {
        const uint32_t n = finish_.env_len();
        finish_.envelopes(filtered(), row_stride_, s_.directions, env_.data(), n);
        coherence_->compute(frame);
        for (uint32_t d = 0; d < s_.directions; ++d) {
            uint32_t* env = env_.data() + size_t{d} * n;
            v_.weigh_values(coherence_->weights() + d * coherence_->stride(), env, n);
            finish_.weighted_row(env, d, peak, payload + size_t{d} * s_.eth_out_len);
        }
    }

    BeamSetup s_;
    const EngineVariant& v_;
    RowFinish finish_;
    std::vector<Chunk> chunks_;  // in the order of their samples; none when inactive
    std::unique_ptr<LaneScratch> scratch_;
    const uint32_t* frame_ = nullptr;  // the frame begun
    size_t next_chunk_ = 0;            // its first chunk not yet formed
    bool active_ = false;
    uint32_t rows_ = 0, row_stride_ = 0;
    uint32_t n_first_ = 0, samples_ = 0;  // the beam samples form_beams writes
    // rows_ + kBandpassLag rows of row_stride_: beam row d at row d + kBandpassLag,
    // band-passed into row d.
    std::vector<int32_t> rows_buf_;
    std::unique_ptr<CoherenceWeights> coherence_;  // coherence-weighted beams only
    std::vector<uint32_t> env_;       // their envelope rows, weighted in place
};

}  // namespace

namespace fastbeam {

std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup& setup, const EngineVariant& v) {
    return std::make_unique<FastEngine>(setup, v);
}

std::vector<WorkingSetBuffer> fast_engine_working_set(const BeamSetup& setup,
                                                      const EngineVariant& v) {
    return FastEngine(setup, v).working_set();
}

}  // namespace fastbeam

std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup& setup) {
    return fastbeam::make_fast_engine(setup, fastbeam::chosen_engine_variant());
}

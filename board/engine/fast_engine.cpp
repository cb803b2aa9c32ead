// The fast beamformer. Per frame:
//  1. The integrators of the CIC decimators run once per microphone over the raw PDM
//     words (not once per direction over steered words), their values stored by phase
//     (word index modulo 25) so that each direction's delayed samples are contiguous.
//  2. Per direction, the 25 delayed integrator runs are added and the combs applied
//     once to that sum: the beam sum. The combs cancel the integrators' history exactly
//     in wrapping 32-bit arithmetic, and every beam sample that the beam sum keeps (from
//     index max_delay + 2500 on) lies far past the decimators' build-up, so this equals
//     steering, decimating and summing direction by direction.
//  3. The band-pass runs eight directions side by side in vector lanes, each lane with
//     the scalar filter's operations in the scalar filter's order.
//  4. Envelope, peak search and image conversion in one pass over eight directions
//     side by side, the divisions as multiplies by reciprocals (engine/row_finish.h).
//
// Assumes the setup the board program validates: pdm_length = 25 x pcm_length,
// pcm_length <= 4096, max_delay the largest delay of the table (all below 2048),
// cic_order 1..4, env_win 1..2047, env_sf >= 1, directions >= 1. Orders outside 1..4
// are taken as the decimator takes them (0 as 1, 5..7 as 4); other values outside the
// ranges give defined but unspecified rows, never out-of-bounds access.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/beam_engine.h"
#include "engine/beam_sum.h"
#include "engine/lane_bandpass.h"
#include "engine/pdm_integrators.h"
#include "engine/row_finish.h"
#include "engine/variants.h"
#include "sonar/protocol.h"

namespace {

using namespace fastbeam;

constexpr uint32_t kDelayMask = 2047;  // the steering delay lines hold 11 bits

uint32_t round_up8(uint32_t v) { return (v + 7u) & ~7u; }

// A row stride (in elements) that is never a multiple of a large power of two: rows
// read side by side would otherwise fall into the same few L1 sets.
uint32_t spread_stride(uint32_t len) { return ((len + 63u) & ~63u) + 24u; }

// Beam-sample periods integrated per step: small enough that a step's integrator
// values stay in L2 (and on the Cortex-A9's 512 KB), large enough to amortise the
// per-direction work of a step.
constexpr uint32_t kStepQ = 56;

// The shortest ring. The periods a step reads need about 128; periods that fall below
// the mirror are stored twice, so a longer ring takes fewer second stores (a quarter
// of the blocks at 256 instead of half). On x86-64 that ring outgrows the L2, but
// the lines waiting for their turn come back from the L3 at less cost than the
// stores saved (5 % of the frame measured on Zen 3); the Cortex-A9 has no L3 behind
// its 512 KB L2 and keeps the shorter ring.
#if defined(__x86_64__)
constexpr uint32_t kMinRing = 256;
#else
constexpr uint32_t kMinRing = 8;
#endif
static_assert(kStepQ <= kMaxBeamRun, "a step's samples fit one beam_block call");

class FastEngine final : public BeamEngine {
public:
    FastEngine(const BeamSetup& s, const EngineVariant& v) : s_(s), v_(v), finish_(s, v.finish_lanes) {
        order_ = s.effective_order;
        mics_ = std::min<uint32_t>(s.mic_num, kMics);
        // Beam samples come from complete groups of 25 PDM words.
        samples_ = std::min<uint32_t>(s.pcm_length, s.pdm_length / kPhases);
        const uint64_t start = s.beam_start;
        n_first_ = static_cast<uint32_t>(std::min<uint64_t>(start / kPhases, samples_));
        partial_from_ = static_cast<uint32_t>(start % kPhases);
        active_ = mics_ > 0 && n_first_ < samples_ && s.beam_delays != nullptr;

        rows_ = round_up8(s.directions);
        row_stride_ = spread_stride(std::max<uint32_t>(s.pcm_length, 1));
        beams_.assign(size_t{rows_} * row_stride_, 0);
        filtered_.assign(beams_.size(), 0);

        if (!active_)
            return;
        // Where each direction's samples of microphone m sit among the phases: word
        // 25 n + m - d_m = 25 (n + off) + ph. Only the (microphone, phase) rows that
        // some direction reads are kept.
        std::vector<int32_t> ph_of(size_t{s.directions} * kMics);
        off_.resize(size_t{s.directions} * kMics);
        row_of_.assign(size_t{kMics} * kPhases, -1);
        int32_t off_lo = 0, off_hi = -100000;
        uint32_t rows = 0;
        for (uint32_t dir = 0; dir < s.directions; ++dir) {
            for (uint32_t m = 0; m < mics_; ++m) {
                const int32_t t = int32_t(m) - int32_t(s.beam_delays[25 * dir + m] & 0xFFFFu & kDelayMask);
                const int32_t ph = ((t % 25) + 25) % 25;
                const int32_t off = (t - ph) / 25;
                ph_of[size_t{dir} * kMics + m] = ph;
                off_[size_t{dir} * kMics + m] = off;
                off_lo = std::min(off_lo, off);
                off_hi = std::max(off_hi, off);
                int32_t& r = row_of_[m * kPhases + uint32_t(ph)];
                if (r < 0)
                    r = int32_t(rows++);
            }
        }
        // The integrators start from rest at a multiple of 8 periods, at least `order`
        // periods before the first value read.
        const int64_t lowest = int64_t{n_first_} - int64_t{order_} + off_lo;
        if (lowest < 0) {  // only with delays the steering lines cannot hold
            active_ = false;
            return;
        }
        q_begin_ = uint32_t(lowest) & ~7u;
        comb_ = Comb(order_, mics_);
        off_hi_ = off_hi;
        // The ring holds every period a step's samples read: kStepQ new ones, the
        // spread of the offsets and the comb's `order` before them.
        uint32_t ring_len = kMinRing;
        while (ring_len < kStepQ + uint32_t(off_hi - off_lo) + order_ + 8)
            ring_len *= 2;
        ring_.mask = ring_len - 1;
        ring_.mirror = round_up8(kStepQ + order_);
        // Rows an odd number of cache lines apart spread over every L1 set; 8 values
        // of slack past the mirror take the whole vectors read beyond a run's end.
        uint32_t lines = (ring_len + ring_.mirror + 8 + 15) / 16;
        if (lines % 2 == 0)
            ++lines;
        ring_.stride = lines * 16;
        ring_values_.assign(size_t{rows} * ring_.stride + 8, 0);
        ring_.values = ring_values_.data();
        ring_.row_of = row_of_.data();
        row_.resize(off_.size());
        for (size_t i = 0; i < row_.size(); ++i) {
            const uint32_t m = uint32_t(i % kMics);
            row_[i] = m < mics_ ? size_t(row_of_[m * kPhases + uint32_t(ph_of[i])]) * ring_.stride : 0;
        }
    }

    const char* name() const override { return "fast"; }

    void form_frame(const uint32_t* frame, uint8_t* packet) override {
        sonar::packet_write_peak(packet, 0, 0, 0);
        const uint32_t dirs = s_.directions;
        if (active_)
            form_beams(frame);
        v_.bandpass(beams_.data(), filtered_.data(), dirs, round_up8(s_.pcm_length),
                    row_stride_);

        Peak peak;
        uint8_t* payload = packet + sonar::kHeaderBytes;
        finish_.rows(filtered_.data(), row_stride_, dirs, peak, payload, s_.eth_out_len);
        sonar::packet_write_peak(packet, peak.val, peak.row, peak.col);
    }

private:
    // Integrate kStepQ periods at a time into the ring, then form every direction's
    // samples whose values are all in it.
    void form_beams(const uint32_t* frame) {
        IntegratorState state{};
        uint32_t n = n_first_;
        for (uint32_t q = q_begin_; n < samples_; q += kStepQ) {
            v_.integrate(frame, s_.pdm_length, order_, mics_, q, q + kStepQ, state, ring_);
            // Sample n reads periods up to n + off_hi: those below q + kStepQ are done.
            const int64_t ready = int64_t{q} + kStepQ - off_hi_;
            const uint32_t n_end = uint32_t(std::min<int64_t>(samples_, std::max<int64_t>(ready, n)));
            if (n_end == n)
                continue;
            // Where each microphone's run of this step starts in the ring.
            const uint32_t first = n - order_;
            for (uint32_t dir = 0; dir < s_.directions; ++dir) {
                const size_t* row = row_.data() + size_t{dir} * kMics;
                const int32_t* off = off_.data() + size_t{dir} * kMics;
                const uint32_t* runs[kMics];
                for (uint32_t m = 0; m < mics_; ++m)
                    runs[m] = ring_.values + row[m] + ((first + uint32_t(off[m])) & ring_.mask);
                int32_t* out = beams_.data() + size_t{dir} * row_stride_;
                uint32_t from = n;
                if (n == n_first_ && partial_from_) {
                    out[n] = beam_sample_partial(runs, partial_from_, std::max(partial_from_, mics_),
                                                 comb_);
                    for (uint32_t m = 0; m < mics_; ++m)
                        runs[m] += 1;
                    ++from;
                }
                v_.beam(runs, mics_, comb_, n_end - from, out + from);
            }
            n = n_end;
        }
    }

    BeamSetup s_;
    const EngineVariant& v_;
    RowFinish finish_;
    uint32_t order_ = 4, mics_ = 0, samples_ = 0;
    uint32_t n_first_ = 0, partial_from_ = 0;
    uint32_t q_begin_ = 0;
    int32_t off_hi_ = 0;
    Comb comb_;
    uint32_t rows_ = 0, row_stride_ = 0;
    bool active_ = false;
    std::vector<int32_t> off_;        // directions x 25: period offset of each microphone
    std::vector<size_t> row_;         // directions x 25: its ring row (value index)
    std::vector<int32_t> row_of_;     // 25 x 25: ring row of (microphone, phase), or -1
    std::vector<uint32_t> ring_values_;
    IntegratorRing ring_;
    std::vector<int32_t> beams_;      // rows_ x row_stride_ beam samples (padding 0)
    std::vector<int32_t> filtered_;   // the same after the band-pass
};

}  // namespace

namespace fastbeam {

std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup& setup, const EngineVariant& v) {
    return std::make_unique<FastEngine>(setup, v);
}

}  // namespace fastbeam

std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup& setup) {
    return fastbeam::make_fast_engine(setup, fastbeam::best_engine_variant());
}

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
//  4. Envelope, peak search and image conversion in one pass per direction, the
//     divisions as multiplies by reciprocals (engine/row_finish.h).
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
#include "engine/lanes.h"
#include "engine/pdm_integrators.h"
#include "engine/row_finish.h"
#include "engine/variants.h"
#include "src/packet_header.h"

namespace {

using namespace fastbeam;

constexpr uint32_t kBeamStart = 2500;  // beam-sum start index past max_delay
constexpr uint32_t kDelayMask = 2047;  // the steering delay lines hold 11 bits

uint32_t round_up8(uint32_t v) { return (v + 7u) & ~7u; }

uint32_t effective_order(uint32_t cic_order) {
    const uint32_t o = cic_order & 7u;
    return o < 1 ? 1u : (o > 4 ? 4u : o);
}

class FastEngine final : public BeamEngine {
public:
    FastEngine(const BeamSetup& s, const EngineVariant& v) : s_(s), v_(v), finish_(s) {
        order_ = effective_order(s.cic_order);
        mics_ = std::min<uint32_t>(s.mic_num, kMics);
        // Beam samples come from complete groups of 25 PDM words.
        samples_ = std::min<uint32_t>(s.pcm_length, s.pdm_length / kPhases);
        const uint64_t start = uint64_t{s.max_delay} + kBeamStart;
        n_first_ = static_cast<uint32_t>(std::min<uint64_t>(start / kPhases, samples_));
        partial_from_ = static_cast<uint32_t>(start % kPhases);
        n_full_ = std::min(samples_, n_first_ + (partial_from_ ? 1u : 0u));
        active_ = mics_ > 0 && n_first_ < samples_ && s.beam_delays != nullptr;

        rows_ = round_up8(s.directions);
        row_stride_ = round_up8(std::max<uint32_t>(s.pcm_length, 1)) + 8;
        beams_.assign(size_t{rows_} * row_stride_, 0);
        filtered_.assign(beams_.size(), 0);

        if (!active_)
            return;
        // Where each direction's samples of microphone m sit among the phases: word
        // 25 n + m - d_m = 25 (n + off) + ph.
        q_end_ = round_up8(samples_);
        q_stride_ = q_end_ + 8;  // a little slack keeps rows off power-of-two strides
        base_.resize(size_t{s.directions} * kMics);
        ptrdiff_t lowest = ptrdiff_t{n_first_};
        for (uint32_t dir = 0; dir < s.directions; ++dir) {
            for (uint32_t m = 0; m < kMics; ++m) {
                const int32_t t = int32_t(m) - int32_t(s.beam_delays[25 * dir + m] & 0xFFFFu & kDelayMask);
                const int32_t ph = ((t % 25) + 25) % 25;
                const int32_t off = (t - ph) / 25;
                base_[size_t{dir} * kMics + m] =
                    (ptrdiff_t{m} * kPhases + ph) * ptrdiff_t(q_stride_) + off;
                if (m < mics_)
                    lowest = std::min(lowest, ptrdiff_t{n_first_} - ptrdiff_t{order_} + off);
            }
        }
        // The integrators start from rest this many words before the first value read;
        // a multiple of 8 sample periods, at least 25 x order words ahead of it.
        q_begin_ = lowest > 0 ? uint32_t(lowest) & ~7u : 0u;
        if (lowest < 0)  // only with delays the steering lines cannot hold
            active_ = false;
        phases_.assign(size_t{kMics} * kPhases * q_stride_, 0);
        scratch_.assign(samples_ + order_ + 8, 0);
    }

    const char* name() const override { return "fast"; }

    void form_frame(const uint32_t* frame, uint8_t* packet) override {
        packet_write_peak(packet, 0, 0, 0);
        const uint32_t dirs = s_.directions;
        if (active_) {
            v_.integrate(frame, s_.pdm_length, order_, mics_, q_begin_, q_end_,
                                 phases_.data(), q_stride_);
            for (uint32_t dir = 0; dir < dirs; ++dir) {
                const ptrdiff_t* base = base_.data() + size_t{dir} * kMics;
                int32_t* row = beams_.data() + size_t{dir} * row_stride_;
                if (partial_from_)
                    row[n_first_] = beam_sample_partial(phases_.data(), base, partial_from_,
                                                        std::max(partial_from_, mics_), order_,
                                                        n_first_);
                v_.beam(phases_.data(), base, mics_, order_, n_full_, samples_,
                                 scratch_.data(), row);
            }
        }
        v_.bandpass(beams_.data(), filtered_.data(), rows_, round_up8(s_.pcm_length),
                      row_stride_);

        Peak peak;
        uint8_t* payload = packet + kPacketHeaderBytes;
        for (uint32_t dir = 0; dir < dirs; ++dir)
            finish_.run(filtered_.data() + size_t{dir} * row_stride_, dir, peak,
                        payload + size_t{s_.eth_out_len} * dir);
        packet_write_peak(packet, peak.val, peak.row, peak.col);
    }

private:
    BeamSetup s_;
    const EngineVariant& v_;
    RowFinish finish_;
    uint32_t order_ = 4, mics_ = 0, samples_ = 0;
    uint32_t n_first_ = 0, n_full_ = 0, partial_from_ = 0;
    uint32_t q_begin_ = 0, q_end_ = 0, q_stride_ = 0;
    uint32_t rows_ = 0, row_stride_ = 0;
    bool active_ = false;
    std::vector<ptrdiff_t> base_;     // directions x 25 offsets into phases_
    std::vector<uint32_t> phases_;    // 25 microphones x 25 phases x q_stride
    std::vector<uint32_t> scratch_;   // one direction's summed integrator values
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

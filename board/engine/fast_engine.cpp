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
//  4. Envelope, peak search and image conversion are the kernels themselves.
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
#include "kernels/convert.h"
#include "kernels/findmax.h"
#include "kernels/uenv.h"
#include "sonar/protocol.h"

namespace {

using namespace fastbeam;

constexpr uint32_t kDelayMask = 2047;  // the steering delay lines hold 11 bits

uint32_t round_up8(uint32_t v) { return (v + 7u) & ~7u; }

class FastEngine final : public BeamEngine {
public:
    explicit FastEngine(const BeamSetup& s) : s_(s) {
        order_ = s.effective_order;
        mics_ = std::min<uint32_t>(s.mic_num, kMics);
        // Beam samples come from complete groups of 25 PDM words.
        samples_ = std::min<uint32_t>(s.pcm_length, s.pdm_length / kPhases);
        const uint64_t start = s.beam_start;
        n_first_ = static_cast<uint32_t>(std::min<uint64_t>(start / kPhases, samples_));
        partial_from_ = static_cast<uint32_t>(start % kPhases);
        n_full_ = std::min(samples_, n_first_ + (partial_from_ ? 1u : 0u));
        active_ = mics_ > 0 && n_first_ < samples_ && s.beam_delays != nullptr;

        rows_ = round_up8(s.directions);
        row_stride_ = round_up8(std::max<uint32_t>(s.pcm_length, 1)) + 8;
        beams_.assign(size_t{rows_} * row_stride_, 0);
        filtered_.assign(beams_.size(), 0);
        env_.assign(std::max<uint32_t>(s.pcm_length, 1), 0);
        max_out_.assign(env_.size(), 0);

        if (!active_)
            return;
        // Where each direction's samples of microphone m sit among the phases: word
        // 25 n + m - d_m = 25 (n + off) + ph.
        q_end_ = round_up8(samples_);
        q_stride_ = q_end_ + 8;  // a little slack keeps rows off power-of-two strides
        base_.resize(size_t{s.directions} * kMics);
        ptrdiff_t lowest = ptrdiff_t(n_first_);
        for (uint32_t dir = 0; dir < s.directions; ++dir) {
            for (uint32_t m = 0; m < kMics; ++m) {
                const int32_t t = int32_t(m) - int32_t(s.beam_delays[25 * dir + m] & 0xFFFFu & kDelayMask);
                const int32_t ph = ((t % 25) + 25) % 25;
                const int32_t off = (t - ph) / 25;
                base_[size_t{dir} * kMics + m] =
                    (ptrdiff_t(m) * kPhases + ph) * ptrdiff_t(q_stride_) + off;
                if (m < mics_)
                    lowest = std::min(lowest, ptrdiff_t(n_first_) - ptrdiff_t(order_) + off);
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
        sonar::packet_write_peak(packet, 0, 0, 0);
        const uint32_t dirs = s_.directions;
        if (active_) {
            integrate_mic_phases(frame, s_.pdm_length, order_, mics_, q_begin_, q_end_,
                                 phases_.data(), q_stride_);
            for (uint32_t dir = 0; dir < dirs; ++dir) {
                const ptrdiff_t* base = base_.data() + size_t{dir} * kMics;
                int32_t* row = beams_.data() + size_t{dir} * row_stride_;
                if (partial_from_)
                    row[n_first_] = beam_sample_partial(phases_.data(), base, partial_from_,
                                                        std::max(partial_from_, mics_), order_,
                                                        n_first_);
                beam_from_phases(phases_.data(), base, mics_, order_, n_full_, samples_,
                                 scratch_.data(), row);
            }
        }
        bandpass_rows(beams_.data(), filtered_.data(), rows_, round_up8(s_.pcm_length),
                      row_stride_);

        const uint32_t env_len = s_.env_sf ? s_.pcm_length / s_.env_sf : 0;
        uint32_t max_val = 0;
        uint16_t max_row = 0, max_col = 0;
        uint8_t* payload = packet + sonar::kHeaderBytes;
        for (uint32_t dir = 0; dir < dirs; ++dir) {
            uenvs(filtered_.data() + size_t{dir} * row_stride_, env_.data(), s_.pcm_length,
                  s_.env_win, s_.env_sf);
            findMax(env_.data(), max_out_.data(), env_len, s_.peak_start, dir, &max_val, &max_row,
                    &max_col);
            toImgComp(max_out_.data(), payload + size_t{s_.eth_out_len} * dir, env_len,
                      s_.normalize, s_.comptab, s_.treshold, s_.inv_treshold, s_.minval,
                      s_.maxval);
        }
        sonar::packet_write_peak(packet, max_val, max_row, max_col);
    }

private:
    BeamSetup s_;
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
    std::vector<uint32_t> env_, max_out_;
};

}  // namespace

std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup& setup) {
    return std::make_unique<FastEngine>(setup);
}

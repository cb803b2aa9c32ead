// The reference beamformer: for every direction the seven kernels of the direction
// chain, one after the other over the work arrays, through their offload stubs. For
// coherence-weighted beams the envelope is weighted between the envelope and the peak
// search by the double-precision weights of reference/coherence_reference.h.
#include <algorithm>
#include <vector>

#include "reference/coherence_reference.h"
#include "reference/reference_engine.h"
#include "hardware/hardware.h"
#include "offload/stubs.h"
#include "sonar/protocol.h"

namespace {

// Work arrays that carry a direction from one kernel to the next (stream
// connections inside the logic in the product).
constexpr uint32_t kWorkWords = 102400;  // PDM words of one direction
constexpr uint32_t kWorkSamples = 4096;  // beam samples of one direction

class ReferenceEngine final : public BeamEngine {
public:
    explicit ReferenceEngine(const BeamSetup& s)
        : s_(s),
          ph_out_(std::max(kWorkWords, s.pdm_length)),
          bf_out_(std::max(kWorkWords, s.pdm_length)),
          bf_sum_out_(std::max(kWorkSamples, s.pcm_length)),
          bp_out_(std::max(kWorkSamples, s.pcm_length)),
          uenvs_out_(std::max(kWorkSamples, s.pcm_length)),
          max_out_(std::max(kWorkSamples, s.pcm_length)) {}

    const char* name() const override { return "reference"; }

    void form_frame(const uint32_t* frame, uint8_t* packet) override {
        using namespace offload;
        const uint32_t env_len = s_.eth_out_len;  // range bins: one byte each
        uint8_t* payload = packet + sonar::kHeaderBytes;
        sonar::packet_write_peak(packet, 0, 0, 0);
        // Coherence-weighted beams: the weights of the whole frame, in double precision.
        const bool cf = s_.imaging == beam_imaging::cf;
        if (cf) weights_ = coherence::reference_weights(s_, frame);
        for (uint32_t bf_dir = 0; bf_dir < s_.directions; ++bf_dir) {
            uint32_t max_val;
            uint16_t max_row, max_col;
            sonar::packet_read_peak(packet, &max_val, &max_row, &max_col);
            _p0_bf_adjust_phase_1_noasync(frame, s_.beam_delays + hw::kMics * bf_dir, ph_out_.data(),
                                          s_.pdm_length);
            _p0_bf_dec2stream_1_noasync(ph_out_.data(), bf_out_.data(), s_.pdm_length,
                                        s_.cic_order, s_.max_delay);
            _p0_bf_sumstream_1_noasync(bf_out_.data(), bf_sum_out_.data(), s_.pdm_length,
                                       s_.mic_num, s_.beam_start);
            _p0_bp_iir_1_noasync(bf_sum_out_.data(), bp_out_.data(), 0, s_.pcm_length);
            _p0_uenvs_1_noasync(bp_out_.data(), uenvs_out_.data(), s_.pcm_length, s_.env_win,
                                s_.env_sf);
            if (cf)
                for (uint32_t k = 0; k < env_len; ++k)
                    uenvs_out_[k] = coherence::reference_weighted(
                        weights_[size_t{bf_dir} * env_len + k], uenvs_out_[k]);
            _p0_findMax_1_noasync(uenvs_out_.data(), max_out_.data(), env_len, s_.peak_start, bf_dir,
                                  &max_val, &max_row, &max_col);
            uint8_t* row = payload + s_.eth_out_len * bf_dir;
            if (s_.log_db > 0.0f)
                _p0_logcomp2char_1_noasync(max_out_.data(), row, env_len, s_.log_alpha,
                                           s_.log_beta);
            else
                _p0_toImgComp_1_noasync(max_out_.data(), row, env_len, s_.normalize, s_.comptab,
                                        s_.treshold, s_.inv_treshold, s_.minval, s_.maxval);
            sonar::packet_write_peak(packet, max_val, max_row, max_col);
        }
    }

private:
    BeamSetup s_;
    std::vector<uint32_t> ph_out_;
    std::vector<int32_t> bf_out_;
    std::vector<int32_t> bf_sum_out_;
    std::vector<int32_t> bp_out_;
    std::vector<uint32_t> uenvs_out_;
    std::vector<uint32_t> max_out_;
    std::vector<double> weights_;
};

}  // namespace

std::unique_ptr<BeamEngine> make_reference_engine(const BeamSetup& setup) {
    return std::make_unique<ReferenceEngine>(setup);
}

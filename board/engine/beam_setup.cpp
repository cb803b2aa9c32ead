#include "engine/beam_engine.h"

#include "hardware/hardware.h"
#include "kernels/bf_dec2sum.h"
#include "kernels/logcomp.h"

namespace {
// Beam samples at the start of every row that the peak search leaves out.
constexpr uint32_t kPeakSkipSamples = 300;
}  // namespace

void derive_beam_setup(BeamSetup& s) {
    s.effective_order = cic_effective_order(s.cic_order);
    s.beam_start = s.max_delay + hw::kBlockWords;
    s.peak_start = s.env_sf ? kPeakSkipSamples / s.env_sf : 0;
    s.log_alpha = s.log_beta = 0.0f;
    if (s.log_db > 0.0f) {
        const log_db_coefficients c = log_db_coefficients_for(s.log_db, s.maxval);
        s.log_alpha = c.alpha;
        s.log_beta = c.beta;
    }
}

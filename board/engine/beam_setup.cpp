/*
 * Combines the beam parameters and tables into one BeamSetup, adding the derived lengths, start
 * positions and logarithm coefficients, so that the engine reads them ready-made.
 */
#include "engine/beam_engine.h"

#include "hardware/hardware.h"
#include "kernels/bf_dec2sum.h"
#include "kernels/logcomp.h"

namespace {

// Beam samples at the start of every row that the peak search leaves out.
constexpr uint32_t kPeakSkipSamples = 300;

// A log_db of 0 or less yields zero coefficients without consulting maxval.
log_db_coefficients log_coefficients(const BeamParams& p) {
    return p.log_db > 0.0f ? log_db_coefficients_for(p.log_db, p.maxval)
                           : log_db_coefficients{0.0f, 0.0f};
}

}  // namespace

// Each derived member reads p and t, not other members, so declaration order cannot matter. With
// env_sf 0 the divisions are skipped and give 0; otherwise they round down, as 300 / 8 = 37 for
// peak_start.
BeamSetup::BeamSetup(const BeamParams& p, const BeamTables& t)
    : beam_delays(t.beam_delays),
      directions(p.directions),
      pcm_length(p.pcm_length),
      cic_order(p.cic_order),
      mic_num(p.mic_num),
      max_delay(t.max_delay),
      env_win(p.env_win),
      env_sf(p.env_sf),
      normalize(p.normalize),
      comptab(t.comptab),
      treshold(p.treshold),
      inv_treshold(t.inv_treshold),
      minval(p.minval),
      maxval(p.maxval),
      log_db(p.log_db),
      imaging(p.imaging),
      pdm_length(p.pcm_length * hw::kDecimation),
      eth_out_len(p.env_sf ? p.pcm_length / p.env_sf : 0),
      effective_order(cic_effective_order(p.cic_order)),
      beam_start(t.max_delay + hw::kBlockWords),
      peak_start(p.env_sf ? kPeakSkipSamples / p.env_sf : 0),
      log_alpha(log_coefficients(p).alpha),
      log_beta(log_coefficients(p).beta) {}

BeamSetup make_beam_setup(const BeamParams& params, const BeamTables& tables) {
    return BeamSetup(params, tables);
}

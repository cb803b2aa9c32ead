/*
 * Computes the packets a test expects, from a configuration text and the words of a frame. The
 * constructor derives the delay and compensation tables once; packet() then combines them with the
 * per-call options and runs one engine over the frame. Errors in the constructor are reported as
 * test failures but do not stop it.
 */
#include "expected_packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "engine/beam_engine.h"
#include "engine/reference_engine.h"
#include "main/beam_setup.h"
#include "main/frame_trailer.h"
#include "sonar/protocol.h"

ExpectedPackets::ExpectedPackets(const std::string& scratch_dir, const std::string& config) {
    const std::string path = scratch_dir + "/expected.cfg";
    std::ofstream(path) << config;
    if (readParams(path.c_str(), params_) != 0) ADD_FAILURE() << "cannot read " << path;
    std::remove(path.c_str());
    std::string err;
    if (!derive_run(params_, derived_, err)) ADD_FAILURE() << err;
    point_t array[hw::kMics];
    buildMicArray(array);
    // Sized before the call, which writes the table through a bare pointer.
    delays_.resize(std::size_t(params_.directions) * hw::kMics);
    computeBeamDelays(array, params_.fi0, params_.directions, delays_.data(), &max_delay_,
                      nullptr);
    // The compensation table as the start-up cycle fills it (zeros without the curve).
    comptab_.assign(derived_.eth_out_len, 0.0f);
    if (params_.normalize != 0) {
        // The gain grows exponentially with the range bin k, starting at Y0 for k = 0.
        for (uint32_t k = 0; k < derived_.eth_out_len; ++k)
            comptab_[k] = params_.Y0 * std::exp(params_.V0 * static_cast<float>(k));
        inv_treshold_ = 1.0f / (1.0f - params_.treshold);
    }
}

Packet ExpectedPackets::packet(const Words& frame, float log_db, beam_imaging imaging,
                               bool fast) const {
    const BeamSetup s = make_beam_setup(params_, derived_.pdm_length, derived_.eth_out_len, delays_.data(), max_delay_,
                                        comptab_.data(), inv_treshold_, log_db, imaging);
    // Filled with 0xCD, so a byte that neither the header nor the engine writes stands out in a
    // comparison.
    Packet pk(derived_.blen, 0xCD);
    sonar::packet_write_fixed(pk.data(), params_.directions, derived_.eth_out_len, params_.fi0,
                       params_.cps);
    (fast ? make_fast_engine(s) : make_reference_engine(s))->form_frame(frame.data(), pk.data());
    return pk;
}

Words replay_frame(const Words& dump, uint32_t n, uint32_t frame_words) {
    Words f(frame_words);
    // With a dump of 10 words and frames of 4, frame 2 starts at word 8 and takes words 8, 9, 0,
    // 1. The dump must not be empty, as its size is the divisor.
    const std::size_t start = (std::size_t(n) * frame_words) % dump.size();
    for (uint32_t t = 0; t < frame_words; ++t) f[t] = dump[(start + t) % dump.size()];
    return f;
}

sonar::frame_trailer ExpectedPackets::trailer() const {
    return make_cycle_trailer(params_, derived_.chirp, delays_[12]);
}

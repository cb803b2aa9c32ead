// sonarray.cfg through everything a start-up cycle does with it before the threads
// start: reading, the range checks, the derivation (capture clamp, packet size),
// the report, the delay table, the compensation table, and one frame of the fast
// engine on buffers of exactly the program's sizes (frame: cnt x 2500 words,
// packet: 17 + directions x eth_out_len bytes, delay table: directions x 25 words,
// compensation table: pcm_length / env_sf floats), so an access beyond any of them
// is an AddressSanitizer report. Setups small enough also run the reference engine,
// which must give the same packet byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/beam_engine.h"
#include "reference/reference_engine.h"
#include "main/beam_delays.h"
#include "main/beam_setup.h"
#include "sonar/protocol.h"
#include "src/ctrl_params.h"

namespace {

// Work of one frame, in PDM words steered (directions x pdm_length): above this the
// engine is left out so that an input stays below a second under the sanitizers.
constexpr uint64_t kFastBudget = 1u << 22;
constexpr uint64_t kReferenceBudget = 1u << 17;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kMaxConfigBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ctrl_params_t q;
    std::string error;
    if (parseParams(text, "sonarray.cfg", q, &error) != kConfigRead) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    run_derivation d;
    if (!derive_run(q, d, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // What the checks promise the rest of the program.
    if (d.eth_out_len == 0 || q.pcm_length > kMaxPcmLength || !packet_size_ok(d.blen) ||
        d.pdm_length != q.pcm_length * 25u || d.cnt == 0 || d.cnt >= d.cnt_max ||
        uint64_t(d.cnt) * 2500u < d.pdm_length)
        __builtin_trap();
    (void)formatParameters(q, d.pdm_length, d.blen);

    point_t mics[hw::kMics];
    buildMicArray(mics);
    std::vector<uint32_t> delays(std::size_t(q.directions) * hw::kMics);
    uint32_t max_delay = 0;
    computeBeamDelays(mics, q.fi0, q.directions, delays.data(), &max_delay, nullptr);

    std::vector<float> comptab(d.eth_out_len);
    float inv_treshold = 0.0f;
    fillCompTable(q, comptab.data(), d.eth_out_len, &inv_treshold);

    if (uint64_t(q.directions) * d.pdm_length > kFastBudget) return 0;
    // A frame of noise fixed by the input, so a finding reproduces.
    std::vector<uint32_t> frame(std::size_t(d.cnt) * 2500u);
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>()(text)));
    for (uint32_t& w : frame) w = rng() & 0x01FFFFFFu;

    const BeamSetup setup =
        make_beam_setup(q, {delays.data(), max_delay, comptab.data(), inv_treshold});
    std::vector<uint8_t> fast(d.blen);
    sonar::packet_write_fixed(fast.data(), q.directions, d.eth_out_len, q.fi0, q.cps);
    std::vector<uint8_t> reference = fast;
    make_fast_engine(setup)->form_frame(frame.data(), fast.data());

    if (uint64_t(q.directions) * d.pdm_length > kReferenceBudget) return 0;
    make_reference_engine(setup)->form_frame(frame.data(), reference.data());
    if (std::memcmp(fast.data(), reference.data(), fast.size()) != 0) __builtin_trap();
    return 0;
}

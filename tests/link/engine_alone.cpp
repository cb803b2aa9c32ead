// Links the fast engine and nothing of the board but what sonar_engine itself links:
// a missing link dependency of the engine fails this program's build. It forms one
// frame of silence and checks that the peak fields were cleared and the row written.
#include <cstdio>
#include <vector>

#include "engine/beam_engine.h"
#include "hardware/hardware.h"

int main() {
    const std::vector<uint32_t> delays(hw::kMics, 0);
    BeamSetup s;
    s.beam_delays = delays.data();
    s.directions = 1;
    s.pcm_length = 200;
    s.pdm_length = hw::kDecimation * s.pcm_length;
    s.eth_out_len = s.pcm_length / s.env_sf;
    const std::vector<float> comptab(s.eth_out_len, 0.0f);
    s.comptab = comptab.data();
    derive_beam_setup(s);
    std::vector<uint32_t> frame(s.pdm_length, 0);
    std::vector<uint8_t> packet(17 + s.eth_out_len, 0xEE);
    make_fast_engine(s)->form_frame(frame.data(), packet.data());
    for (std::size_t i = 9; i < 17; ++i)
        if (packet[i] != 0) {
            std::printf("peak byte %zu not cleared\n", i);
            return 1;
        }
    for (std::size_t i = 17; i < packet.size(); ++i)
        if (packet[i] == 0xEE) {
            std::printf("row byte %zu not written\n", i);
            return 1;
        }
    return 0;
}

// Links the fast engine and nothing of the board but what sonar_engine itself links:
// a missing link dependency of the engine fails this program's build. It forms one
// frame of silence and checks that the peak fields were cleared and the row written.
#include <cstdio>
#include <vector>

#include "engine/beam_engine.h"
#include "hardware/hardware.h"

int main() {
    const std::vector<uint32_t> delays(hw::kMics, 0);
    BeamParams p;
    p.directions = 1;
    p.pcm_length = 200;
    const std::vector<float> comptab(p.pcm_length / p.env_sf, 0.0f);
    const BeamSetup s = make_beam_setup(p, {delays.data(), 0, comptab.data(), 0.0f});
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

#pragma once
// The default beamformer configuration around a microphone source, for the tests
// and benchmarks of the simulated scene: cps 30, 25 microphones, CIC order 4,
// pcm_length 2000, a 10 cm chirp at 40000 Hz (period 2500, 12 periods, no braking),
// fi0 -50 over 25 directions, envelope window 50 and sub factor 2, linear scaling
// 0..24000. That gives pdm_length 50000, 21 blocks per frame and 1000 bins a row.
// Another fan (fi0, directions) may be given; the rest stays.
#include <memory>
#include <vector>

#include "engine/beam_engine.h"
#include "reference/reference_engine.h"
#include "kernels/wavgen.h"
#include "main/beam_delays.h"
#include "platform/platform.h"
#include "sonar/protocol.h"

namespace platform_test {

struct DefaultBeamformer {
    static constexpr uint32_t kBlocks = 21;
    static constexpr uint32_t kDirections = 25;
    static constexpr uint32_t kBins = 1000;

    explicit DefaultBeamformer(float fi0 = -50.0f, uint32_t fan_directions = kDirections)
        : directions(fan_directions), table(fan_directions * 25), comptab(kBins, 0.0f),
          frame(kBlocks * 2500) {
        point_t mics[25];
        buildMicArray(mics);
        computeBeamDelays(mics, fi0, directions, table.data(), &max_delay, nullptr);
        BeamParams p;
        p.directions = directions;
        p.pcm_length = 2000;  // kBins range bins of 2 samples
        p.cic_order = 4;
        p.mic_num = 25;
        p.env_win = 50;
        p.env_sf = 2;
        p.normalize = 0;
        p.minval = 0;
        p.maxval = 24000;
        const BeamSetup s = make_beam_setup(p, {table.data(), max_delay, comptab.data(), 0.0f});
        engine = make_reference_engine(s);
        packet.assign(sonar::kHeaderBytes + directions * kBins, 0);
        sonar::packet_write_fixed(packet.data(), directions, kBins, fi0, 30);
        tx.begin_burst();
        chirp2s_hw(40000, 2500, 12, 0, tx);
        tx.end_burst();
    }

    // One frame of `source` into `frame`: the chirp and 21 blocks.
    void capture(platform::MicSource& source) {
        const auto& burst = tx.last_burst();
        source.begin_frame(burst.data(), burst.size());
        for (uint32_t b = 0; b < kBlocks; ++b) source.read_block(&frame[b * 2500]);
    }

    // One frame of `source`, all directions formed.
    void run(platform::MicSource& source) {
        capture(source);
        engine->form_frame(frame.data(), packet.data());
        sonar::packet_read_peak(packet.data(), &max_val, &max_row, &max_col);
    }

    uint8_t byte(uint32_t row, uint32_t bin) const {
        return packet[sonar::kHeaderBytes + row * kBins + bin];
    }

    uint32_t directions;
    std::vector<uint32_t> table;
    uint32_t max_delay = 0;
    std::vector<float> comptab;
    std::vector<uint32_t> frame;
    std::unique_ptr<BeamEngine> engine;
    std::vector<uint8_t> packet;
    platform::TransmitterPort tx;
    uint32_t max_val = 0;
    uint16_t max_row = 0, max_col = 0;
};

}  // namespace platform_test

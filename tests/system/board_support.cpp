/*
 * Builds test input by driving the simulated array directly: a chirp recorded once is played to a
 * scene source, whose blocks are laid end to end, and dumps are joined from such frames.
 */
#include "board_support.h"

#include <algorithm>

#include "files.h"
#include "kernels/wavgen.h"
#include "platform/platform.h"

std::string default_config() { return read_file(SONAR_SOURCE_DIR "/config/sonarray.cfg"); }

Words scene_frames(const platform::Scene& scene, uint32_t blocks, uint32_t frames) {
    platform::TransmitterPort tx;
    tx.begin_burst();
    chirp2s_hw(40000, 2500, 12, 0, tx);
    tx.end_burst();
    auto source = platform::make_scene_source(scene, 7);
    source->start_cycle(blocks);
    Words w(std::size_t(blocks) * 2500 * frames);
    // Block b of frame f starts at word (f * blocks + b) * 2500: 55000 for f = 1, b = 1 and 21
    // blocks.
    for (uint32_t f = 0; f < frames; ++f) {
        source->begin_frame(tx.last_burst().data(), tx.last_burst().size());
        for (uint32_t b = 0; b < blocks; ++b)
            source->read_block(&w[(std::size_t(f) * blocks + b) * 2500]);
    }
    return w;
}

Words distinct_frames_dump(uint32_t frames) {
    Words dump;
    for (uint32_t k = 0; k < frames; ++k) {
        platform::Scene s;
        // From 0.4 m at 30 degrees for k = 0 to 1.3 m at -24 degrees for k = 9.
        s.targets = {{0.4 + 0.1 * k, 30.0 - 6.0 * k, 0.004, 0.0}};
        const Words f = scene_frames(s, 21);
        dump.insert(dump.end(), f.begin(), f.end());
    }
    return dump;
}

// Among equal packets the first index wins.
int index_of(const std::vector<Packet>& want, const Packet& got) {
    const auto it = std::find(want.begin(), want.end(), got);
    return it == want.end() ? -1 : int(it - want.begin());
}

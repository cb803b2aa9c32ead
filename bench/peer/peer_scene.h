#pragma once
// The frame the peers and the engines are set beside: engine_bench's scene (two
// echoes, at -20 and +25 degrees), its setup (pcm_length 2000, maxval 1000000) at a
// given number of directions, and the fast engine's packet of it.
#include <cstdint>
#include <vector>

#include "peer_chains.h"
#include "test_frames.h"

namespace peer {

struct Scene {
    testframes::OwnedSetup owned;
    std::vector<uint32_t> frame;
    std::vector<uint8_t> packet;  // the fast engine's
    explicit Scene(uint32_t directions);
    const BeamSetup& setup() const { return owned.setup; }
    PeerSetup peer() const { return peer_setup(owned.setup, uint32_t(frame.size())); }
};

}  // namespace peer

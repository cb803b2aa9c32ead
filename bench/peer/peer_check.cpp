// Each peer chain draws the engine's picture of the scene: its rows correlate with the
// fast engine's packet and its peak is the engine's peak cell, within one range bin.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "peer_chains.h"
#include "peer_scene.h"

namespace {

struct Case {
    const char* peer;
    uint32_t directions;
};

class PeerPicture : public ::testing::TestWithParam<Case> {};

TEST_P(PeerPicture, MatchesTheEngine) {
    const Case c = GetParam();
    const peer::Scene scene(c.directions);
    peer::Picture picture;
    const auto chain = std::string(c.peer) == "liquid" ? peer::make_liquid_chain(scene.peer())
                                                       : peer::make_fftw_chain(scene.peer());
    chain->form(scene.frame.data(), picture);
    const peer::Agreement a = peer::compare(scene.setup(), scene.packet.data(), picture);
    EXPECT_GT(a.correlation, 0.99);
    EXPECT_TRUE(a.same_peak()) << "engine " << a.engine_row << "," << a.engine_col << " peer "
                               << a.peer_row << "," << a.peer_col;
    std::printf("%s %u directions: correlation %.5f, peak %u,%u (engine %u,%u)\n", c.peer,
                c.directions, a.correlation, a.peer_row, a.peer_col, a.engine_row, a.engine_col);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerPicture,
                         ::testing::Values(Case{"liquid", 25}, Case{"fftw", 25},
                                           Case{"liquid", 101}, Case{"fftw", 101}),
                         [](const auto& info) {
                             return std::string(info.param.peer) + "_" +
                                    std::to_string(info.param.directions);
                         });

}  // namespace

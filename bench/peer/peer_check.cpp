// Each peer chain draws the engine's picture of the scene: its rows correlate with the
// fast engine's packet and its peak is the engine's peak cell, within one range bin; a
// picture steered wrong does not pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "peer_chains.h"
#include "peer_scene.h"

namespace {

struct Case {
    const char* peer;
    uint32_t directions;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.peer << " " << c.directions; }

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

// The check tells pictures apart: the FFTW chain fed the delay rows in reverse order
// (each direction's picture drawn in its mirror's row) falls far below it.
TEST(PeerCheck, FailsAMirroredPicture) {
    const peer::Scene scene(25);
    const uint32_t dirs = scene.setup().directions;
    std::vector<uint32_t> mirrored(scene.owned.delays.size());
    for (uint32_t d = 0; d < dirs; ++d)
        std::copy_n(scene.owned.delays.begin() + size_t{dirs - 1 - d} * 25, 25,
                    mirrored.begin() + size_t{d} * 25);
    peer::PeerSetup setup = scene.peer();
    setup.delays = mirrored.data();
    peer::Picture picture;
    peer::make_fftw_chain(setup)->form(scene.frame.data(), picture);
    const peer::Agreement a = peer::compare(scene.setup(), scene.packet.data(), picture);
    EXPECT_LT(a.correlation, 0.5) << a.correlation;
    EXPECT_FALSE(a.same_peak());
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerPicture,
                         ::testing::Values(Case{"liquid", 25}, Case{"fftw", 25},
                                           Case{"liquid", 101}, Case{"fftw", 101}),
                         [](const auto& info) {
                             return std::string(info.param.peer) + "_" +
                                    std::to_string(info.param.directions);
                         });

}  // namespace

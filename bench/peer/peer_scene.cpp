/*
 * Builds the setup first, sizes the synthesized frame from it, then has the fast engine fill the
 * reference packet.
 */
#include "peer_scene.h"

namespace peer {

namespace {

testframes::Params scene_params(uint32_t directions) {
    testframes::Params p;
    p.directions = directions;
    p.pcm_length = 2000;
    p.maxval = 1000000;
    return p;
}

}  // namespace

Scene::Scene(uint32_t directions) : owned(testframes::make_setup(scene_params(directions))) {
    // 2500 words longer than pdm_length; peer() passes this full size on as frame_words.
    frame = testframes::scene_frame(owned.setup.pdm_length + 2500,
                                    {{-20.0f, 9000, 1200, 0.6}, {25.0f, 30000, 800, 0.4}}, 5);
    packet = testframes::blank_packet(owned, 0, 0);
    // form_frame gets bare pointers, so frame and packet must already have their full size.
    make_fast_engine(owned.setup)->form_frame(frame.data(), packet.data());
}

}  // namespace peer

#pragma once
// The simulated acoustic scene in front of the array: what the reflectors are, and
// the source that synthesises the 25 microphones' PDM streams from it.
//
// Scene file (SONARRAY_SCENE), line by line, `#` starts a comment:
//   target R ANGLE STRENGTH [SWEEP]   a reflector R metres away (R > 0) at ANGLE
//                                     degrees (-90..90, positive on microphone 0's
//                                     side), STRENGTH 0..1; SWEEP degrees per second
//                                     move its angle back and forth between -ANGLE
//                                     and +ANGLE
//   noise RMS                         white noise at every microphone, RMS 0..1 of
//                                     full scale
//   direct STRENGTH                   the transmitter's direct blast, 0..1
// A later noise or direct line replaces an earlier one. A scene holds at most
// kMaxSceneTargets targets (each costs synthesis time in every frame) and the file
// must be a regular one of at most kMaxSceneBytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct SceneTarget {
    double range = 1.0;     // metres from the transmitter
    double angle = 0.0;     // degrees
    double strength = 0.0;  // echo amplitude (full scale) at 1 m out and 1 m back
    double sweep = 0.0;     // degrees per second, 0: fixed
};

constexpr std::size_t kMaxSceneTargets = 256;
constexpr uint64_t kMaxSceneBytes = 1u << 20;

struct Scene {
    std::vector<SceneTarget> targets;
    double noise = 0.0;   // rms, fraction of full scale, over the whole PDM band
    double direct = 0.0;  // amplitude of the direct blast, fraction of full scale
};

// The scene without a file: three reflectors inside the default fan and range
// window, a weak blast and a little noise.
Scene builtin_scene();

// Parses scene text; `name` is the file name the messages give. On a fault returns
// false with `error` = "NAME:LINE: what is wrong".
bool parse_scene(const std::string& text, const std::string& name, Scene& out,
                 std::string& error);
// Reads and parses a scene file ("NAME: cannot open: ...", "NAME: not a regular
// file (a FIFO)", ... when it cannot be read).
bool load_scene(const std::string& path, Scene& out, std::string& error);

// The simulated array hearing `scene`; `seed` fixes the noise (two sources with the
// same scene and seed give the same frames).
std::unique_ptr<MicSource> make_scene_source(const Scene& scene, uint64_t seed = 1);

// The machine variants of the simulated array's vector loops: the portable one first
// and, on x86-64, SSE4.1 and AVX2. make_scene_source runs the last one that runs on
// this machine; every variant gives the same words.
struct SceneVariant {
    std::string name;
    bool runs_here;
};
std::vector<SceneVariant> scene_variants();
// The same source on the named variant; nullptr for a name not in scene_variants()
// or a variant that does not run here.
std::unique_ptr<MicSource> make_scene_source(const Scene& scene, uint64_t seed,
                                             const std::string& variant);

// The angle of a target at time t (seconds): fixed, or for a sweeping target a
// triangle wave that starts at +|ANGLE| and runs to -|ANGLE| and back at |SWEEP|
// degrees per second.
double target_angle(const SceneTarget& target, double t);

}  // namespace platform

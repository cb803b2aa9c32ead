// Scene files through the reader; a scene it accepts is heard by the simulated
// array for one block of its first frame, and its targets' angles are taken at a
// few moments (sweeps of any speed).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > platform::kMaxSceneBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::Scene scene;
    std::string error;
    if (!platform::parse_scene(text, "fuzz.scene", scene, error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    if (scene.targets.size() > platform::kMaxSceneTargets) __builtin_trap();
    for (const platform::SceneTarget& t : scene.targets)
        for (double when : {0.0, 0.37, 1e6}) {
            const double a = platform::target_angle(t, when);
            if (!(std::fabs(a) <= 90.0)) __builtin_trap();
        }
    auto source = platform::make_scene_source(scene, 7);
    source->start_cycle(1);
    source->set_frame_time(0.5);
    source->begin_frame(nullptr, 0);
    std::vector<uint32_t> block(2500);
    source->read_block(block.data());
    for (uint32_t w : block)
        if (w >> 25) __builtin_trap();  // only the 25 microphone bits
    return 0;
}

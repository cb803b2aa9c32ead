// The scene itself: the built-in scene, and how a sweeping target moves.
#include "platform/scene.h"

#include <cmath>

namespace platform {

Scene builtin_scene() {
    Scene s;
    // Strengths are chosen so that with the default configuration each reflector's
    // peak shows well above mid-scale while the background stays dark.
    s.targets = {
        {0.55, -30.0, 0.0016, 0.0},
        {0.95, 10.0, 0.0045, 0.0},
        {1.40, 35.0, 0.0095, 0.0},
    };
    s.noise = 0.004;
    s.direct = 0.0005;
    return s;
}

double target_angle(const SceneTarget& target, double t) {
    const double a = std::fabs(target.angle);
    const double rate = std::fabs(target.sweep);
    if (rate == 0.0 || a == 0.0) return target.angle;
    // Distance travelled along the triangle +a -> -a -> +a, one lap being 4a.
    double p = std::fmod(rate * t, 4.0 * a);
    if (!std::isfinite(p)) return target.angle;  // a sweep too fast to follow
    if (p < 0.0) p += 4.0 * a;
    return p < 2.0 * a ? a - p : -a + (p - 2.0 * a);
}

}  // namespace platform

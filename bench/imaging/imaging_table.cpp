// imaging_table [--reference] [--range M] [--seed N]
// Prints the imaging figures of delay-and-sum (das) and coherence-weighted beams (cf)
// on the simulated scene, side by side: a lone reflector at 0 and at 30 degrees (its
// highest sidelobe and its -6 dB main-lobe width, through a 101-direction fan), the
// noise floor, and two reflectors 20 dB apart at different ranges and at the same
// range. The pictures are the decibel display's (90 dB span, peak at 255), read back
// at the middle of each byte's step (0.35 dB). --reference runs the reference engine
// (the kernels and the double-precision coherence weights) in place of the fast one;
// --range puts the lone reflector M metres out (1.5 m by default: at 1 m the 91 mm aperture is not yet in its far field, and the sidelobes of the far-field steering fill in).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging_scene.h"

namespace {

struct Column {
    imaging::LobeFigures lone0, lone30;
    double floor_db = 0;
    double near_db = 0, far_db = 0;      // two reflectors at different ranges
    double strong_db = 0, weak_db = 0;   // at the same range
    double weak_side_db = 0;             // the same scene without the weak one, at its place
};

constexpr double kR1 = 0.7, kA1 = -20.0, kR2 = 1.2, kA2 = 15.0;   // different ranges
constexpr double kRs = 1.0, kAs = -20.0, kAw = 20.0;              // the same range

double g_lone_range = 1.5;

Column measure(beam_imaging mode, bool reference, uint64_t seed) {
    imaging::Options o;
    o.mode = mode;
    o.reference = reference;
    o.seed = seed;
    Column c;
    const imaging::Picture p0 = imaging::form_picture(imaging::lone_reflector(g_lone_range, 0.0), o);
    c.lone0 = imaging::lobe_figures(p0, g_lone_range);
    c.floor_db = imaging::noise_floor(p0, {g_lone_range});
    c.lone30 = imaging::lobe_figures(
        imaging::form_picture(imaging::lone_reflector(g_lone_range, 30.0), o), g_lone_range);
    const imaging::Picture two = imaging::form_picture(imaging::two_reflectors(kR1, kA1, kR2, kA2, 20.0), o);
    c.near_db = imaging::level_at(two, kR1, kA1);
    c.far_db = imaging::level_at(two, kR2, kA2);
    const imaging::Picture same = imaging::form_picture(imaging::two_reflectors(kRs, kAs, kRs, kAw, 20.0), o);
    c.strong_db = imaging::level_at(same, kRs, kAs);
    c.weak_db = imaging::level_at(same, kRs, kAw);
    const imaging::Picture alone = imaging::form_picture(imaging::lone_reflector(kRs, kAs), o);
    c.weak_side_db = imaging::level_at(alone, kRs, kAw);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    bool reference = false;
    uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reference") == 0) {
            reference = true;
        } else if (std::strcmp(argv[i], "--range") == 0 && i + 1 < argc) {
            char* end = nullptr;
            g_lone_range = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(g_lone_range >= 0.4 && g_lone_range <= 1.7)) {
                std::fprintf(stderr, "imaging_table: --range takes metres from 0.4 to 1.7\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seed = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') {
                std::fprintf(stderr, "imaging_table: --seed takes a whole number\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: imaging_table [--reference] [--range M] [--seed N]\n");
            return 2;
        }
    }
    const Column das = measure(beam_imaging::das, reference, seed);
    const Column cf = measure(beam_imaging::cf, reference, seed);
    std::printf("| figure | das | cf |\n|---|---|---|\n");
    auto row = [](const char* what, double a, double b, const char* unit) {
        std::printf("| %s | %.1f %s | %.1f %s |\n", what, a, unit, b, unit);
    };
    row("lone reflector at 0 deg: highest sidelobe", das.lone0.sidelobe_db, cf.lone0.sidelobe_db, "dB");
    row("lone reflector at 0 deg: -6 dB main lobe", das.lone0.width_6db, cf.lone0.width_6db, "deg");
    row("lone reflector at 0 deg: peak row", das.lone0.peak_angle, cf.lone0.peak_angle, "deg");
    row("lone reflector at 30 deg: highest sidelobe", das.lone30.sidelobe_db, cf.lone30.sidelobe_db, "dB");
    row("lone reflector at 30 deg: -6 dB main lobe", das.lone30.width_6db, cf.lone30.width_6db, "deg");
    row("lone reflector at 30 deg: peak row", das.lone30.peak_angle, cf.lone30.peak_angle, "deg");
    row("noise floor (median away from the target)", das.floor_db, cf.floor_db, "dB");
    std::printf("| 20 dB apart, %.1f m and %.1f m: stronger (truth 0 dB) | %.1f dB | %.1f dB |\n", kR1, kR2,
                das.near_db, cf.near_db);
    std::printf("| 20 dB apart, %.1f m and %.1f m: weaker (truth -20 dB) | %.1f dB | %.1f dB |\n", kR1, kR2,
                das.far_db, cf.far_db);
    std::printf("| 20 dB apart at %.1f m, %+.0f and %+.0f deg: stronger (truth 0 dB) | %.1f dB | %.1f dB |\n",
                kRs, kAs, kAw, das.strong_db, cf.strong_db);
    std::printf("| 20 dB apart at %.1f m: weaker (truth -20 dB) | %.1f dB | %.1f dB |\n", kRs, das.weak_db,
                cf.weak_db);
    std::printf("| the same place without the weaker one (the stronger's sidelobes) | %.1f dB | %.1f dB |\n",
                das.weak_side_db, cf.weak_side_db);
    return 0;
}

// The transmitter's emission: the burst's drive through the transducer.
#include "transducer.h"

#include <cmath>

#include "hardware/hardware.h"

namespace platform {

namespace {
// The emission table ends where the transducer has rung down below this level
// (relative to full scale) for a whole carrier period, and never after 10 ms.
constexpr double kRingFloor = 1e-5;
constexpr std::size_t kMaxEmission = 48000;
}  // namespace

void transducer_emission(const uint16_t* burst, std::size_t words, std::vector<float>& emission) {
    // Drive integral at whole words: prefix[j] = sum of drive over words 0..j-1.
    std::vector<double> prefix(words + 1, 0.0);
    for (std::size_t j = 0; j < words; ++j) {
        const uint16_t w = burst[j];
        const double d = (w & 0x4000u) ? ((w & 1u) ? 1.0 : -1.0) : 0.0;
        prefix[j + 1] = prefix[j] + d;
    }
    auto integral = [&](double x) {  // drive integrated over words [0, x)
        if (x >= static_cast<double>(words)) return prefix[words];
        const std::size_t j = static_cast<std::size_t>(x);
        const uint16_t w = burst[j];
        const double d = (w & 0x4000u) ? ((w & 1u) ? 1.0 : -1.0) : 0.0;
        return prefix[j] + (x - static_cast<double>(j)) * d;
    };
    const double words_per_clock = double(hw::kTxClockHz) / hw::kPdmClockHz;
    const std::size_t drive_clocks =
        static_cast<std::size_t>(std::ceil(static_cast<double>(words) / words_per_clock));

    // Resonator: bilinear band-pass with unity gain at resonance.
    const double w0 = 2.0 * M_PI * hw::kTransducerResonanceHz / hw::kPdmClockHz;
    const double alpha = std::sin(w0) / (2.0 * hw::kTransducerQ);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    const double scale = M_PI / 4.0;
    const std::size_t period =
        static_cast<std::size_t>(hw::kPdmClockHz / hw::kTransducerResonanceHz);

    emission.assign(1, 0.0f);  // index 0: the clock before the emission starts
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::size_t quiet = 0;
    bool any = false;
    for (std::size_t n = 0; n < kMaxEmission; ++n) {
        double x = 0.0;
        if (n < drive_clocks)
            x = (integral((n + 1) * words_per_clock) - integral(n * words_per_clock)) /
                words_per_clock;
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const double e = y * scale;
        emission.push_back(static_cast<float>(e));
        if (e != 0.0) any = true;
        quiet = (std::fabs(e) < kRingFloor) ? quiet + 1 : 0;
        if (n >= drive_clocks && quiet >= period) break;
    }
    if (!any) emission.assign(1, 0.0f);
    emission.push_back(0.0f);  // after the last sample
}

}  // namespace platform

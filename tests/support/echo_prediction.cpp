#include <cmath>
#include <complex>
#include <cstdint>

#include "echo_prediction.h"

double bandpass_group_delay(double f) {
    auto phase = [](double w) {
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        const std::complex<double> h = (1.0 - z2) / (1.0 - 1.0494565 * z1 + 0.7170135 * z2) *
                                       (1.0 - z2) / (1.0 - 0.4522575 * z1 + 0.6660855 * z2);
        return std::arg(h);
    };
    const double w = 2.0 * kPiDouble * f / 192000.0, dw = 1e-5;
    double d = phase(w + dw) - phase(w - dw);
    while (d > kPiDouble) d -= 2.0 * kPiDouble;
    while (d < -kPiDouble) d += 2.0 * kPiDouble;
    return -d / (2.0 * dw);
}

// The emitted envelope rises as 1 - exp(-t/tau) while the transducer is driven (the
// lead-in of 101 words, then 12 periods of 2500 words at 100 M words/s: from 4.85
// to 1444.8 clocks) and decays as exp(-t/tau) after, with tau = 2Q / (2 pi 40 kHz)
// for the transducer's Q of 10. A moving average of a rise-then-decay peaks where
// the window's two ends see the same level.
double envelope_peak_clocks() {
    const double tau = 2.0 * 10.0 / (2.0 * kPiDouble * 40000.0) * kPdmClockHz;
    const double ts = 101.0 / 100e6 * kPdmClockHz, te = (101.0 + 30000.0) / 100e6 * kPdmClockHz;
    const double win = 50.0 * 25.0;
    auto env = [&](double t) {
        if (t <= ts) return 0.0;
        if (t <= te) return 1.0 - std::exp(-(t - ts) / tau);
        return (1.0 - std::exp(-(te - ts) / tau)) * std::exp(-(t - te) / tau);
    };
    double lo = te, hi = te + win;  // the window's end is past the drive, its start not
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (env(mid) > env(mid - win) ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double echo_peak_clocks(double range, uint32_t centre_delay) {
    const double fixed = 48.0 + bandpass_group_delay(40000.0) * 25.0 + envelope_peak_clocks();
    return 2.0 * range / kSoundSpeed * kPdmClockHz + (double(centre_delay) - 12.0) + fixed;
}

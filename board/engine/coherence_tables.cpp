/*
 * Fills the 24-entry integer carrier table on the first call and returns the same constant object
 * from then on.
 */
#include <cmath>

#include "engine/coherence.h"

namespace coherence {

const DemodTable& demod_table() {
    static const DemodTable t = [] {
        DemodTable d;
        const double pi = 3.14159265358979323846;
        for (uint32_t r = 0; r < kCarrierSamples; ++r) {
            const double phase = -2.0 * pi * double(kCarrierCycles) * double(r) / double(kCarrierSamples);
            // At r = 6 the phase is -2.5 pi, so rounding gives exactly re 0, im -16384.
            d.re[r] = int32_t(std::lround(kDemodScale * std::cos(phase)));
            d.im[r] = int32_t(std::lround(kDemodScale * std::sin(phase)));
        }
        return d;
    }();
    return t;
}

}  // namespace coherence

#include "main/frame_trailer.h"

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <vector>

#include "hardware/hardware.h"
#include "kernels/bp_iir.h"
#include "kernels/uenv.h"
#include "main/beam_delays.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLeadInWords = 101.0;  // 100 lead-in words and one zero word
constexpr double kEchoAmplitude = 1.0e6;  // far above the integer steps, far below overflow
constexpr int kEchoOffsets = 16;          // positions of the echo between two samples

// Group delay of the polynomial sum_k c_k z^-k at w: Re(sum k c_k e^-jwk / sum c_k e^-jwk).
double poly_group_delay(const float* c, double w) {
    std::complex<double> num = 0.0, den = 0.0;
    for (int k = 0; k < 3; ++k) {
        const std::complex<double> e = std::polar(1.0, -w * k);
        den += double(c[k]) * e;
        num += double(k) * double(c[k]) * e;
    }
    return std::real(num / den);
}

// The echo's envelope at the array, relative to its peak level: it builds up as
// 1 - exp(-t / tau) while the burst is driven (from ts to te, in clocks after the
// chirp start) and rings down as exp(-t / tau) after.
double echo_envelope(double t, double ts, double te, double tau) {
    if (t <= ts) return 0.0;
    if (t <= te) return 1.0 - std::exp(-(t - ts) / tau);
    return (1.0 - std::exp(-(te - ts) / tau)) * std::exp(-(t - te) / tau);
}

}  // namespace

double bandpass_group_delay_samples(double hz) {
    const double w = 2.0 * kPi * hz / hw::kBeamRateHz;
    double d = 0.0;
    for (int section : {1, 3})
        d += poly_group_delay(NUM[section], w) - poly_group_delay(DEN[section], w);
    return d;
}

chain_delay derive_chain_delay(const ctrl_params_t& params, const chirp_t& chirp,
                               uint32_t centre_delay) {
    chain_delay d;
    d.steering = double(centre_delay) - double(hw::kCentreMic);
    d.decimator = 0.5 * double(hw::kDecimation - 1) * double(params.cic_order);

    // The echo of a reflector at range 0 as the beam sum delivers it (steering and
    // decimator delays taken out): the carrier under its envelope, one sample per
    // 25 clocks. It goes through the chain's own band-pass and envelope, and the
    // envelope's largest value is where the echo shows. That place hops between the
    // ripple tops of the rectified carrier as the echo moves between two samples
    // (over some 2.4 samples at the default configuration), so the echo is modelled
    // at kEchoOffsets positions spread evenly over one sample, and the mean of where
    // it shows is the echo's delay, as reflectors at any range show it on average.
    const double words_to_clocks = double(hw::kPdmClockHz) / hw::kTxClockHz;
    const double ts = kLeadInWords * words_to_clocks;
    const double te = ts + double(chirp.length) * double(chirp.period) * words_to_clocks;
    const double tau =
        2.0 * hw::kTransducerQ / (2.0 * kPi * hw::kTransducerResonanceHz) * hw::kPdmClockHz;
    const double span = te + 8.0 * tau + double(params.env_win) * double(hw::kDecimation);
    const uint32_t n = static_cast<uint32_t>(std::min(span / double(hw::kDecimation) + 64.0, 1.0e6));
    std::vector<int32_t> beam(n), filtered(n);
    std::vector<uint32_t> env(n);
    const double w = 2.0 * kPi * double(chirp.frequency) / hw::kPdmClockHz;
    double sum = 0.0;
    for (int j = 0; j < kEchoOffsets; ++j) {
        const double shift = double(hw::kDecimation) * j / kEchoOffsets;  // the echo that much later
        for (uint32_t i = 0; i < n; ++i) {
            const double t = double(hw::kDecimation) * i - shift;
            beam[i] = static_cast<int32_t>(std::lround(
                kEchoAmplitude * echo_envelope(t, ts, te, tau) * std::sin(w * t)));
        }
        bp_iir(beam.data(), filtered.data(), 0, n);
        uenvs(filtered.data(), env.data(), n, params.env_win, 1);
        uint32_t k = 0;
        for (uint32_t i = 1; i < n; ++i)
            if (env[i] > env[k]) k = i;
        sum += double(k) * double(hw::kDecimation) - shift;
    }
    d.echo = sum / kEchoOffsets;
    return d;
}

range_scale derive_range_scale(const ctrl_params_t& params, const chain_delay& delay) {
    const double metres_per_clock = hw::kSoundMps / 2.0 / hw::kPdmClockHz;
    range_scale r;
    r.bin_m = double(hw::kDecimation) * double(params.env_sf) * metres_per_clock;
    r.range0_m = -delay.total() * metres_per_clock;
    return r;
}

sonar::frame_trailer make_cycle_trailer(const ctrl_params_t& params, const chirp_t& chirp,
                                        uint32_t centre_delay) {
    const range_scale r = derive_range_scale(params, derive_chain_delay(params, chirp, centre_delay));
    sonar::frame_trailer t;
    t.flags = params.normalize == 1 ? sonar::kTrailerFlagCompensation : 0;
    t.conversion = params.normalize == 1 ? sonar::frame_conversion::compensated
                                         : sonar::frame_conversion::linear;
    t.bin_m = static_cast<float>(r.bin_m);
    t.range0_m = static_cast<float>(r.range0_m);
    t.sound_mps = static_cast<float>(hw::kSoundMps);
    t.beam_rate_hz = static_cast<float>(hw::kBeamRateHz);
    t.env_sf = params.env_sf;
    t.pcm_length = params.pcm_length;
    t.angle0_deg = params.fi0;
    t.angle_step_deg = steering_step_deg(params.fi0, params.directions);
    t.minval = params.minval;
    t.maxval = params.maxval;
    if (params.normalize == 1) {  // the only value the image conversion compensates with
        t.Y0 = params.Y0;
        t.V0 = params.V0;
        t.treshold = params.treshold;
    }
    return t;
}

std::string format_trailer_line(uint32_t trailer_len, const sonar::frame_trailer& t) {
    std::ostringstream s;
    s << std::setw(31) << "frame trailer: ";
    if (trailer_len == 0) {
        s << "off (bare frames)\n";
    } else {
        s << trailer_len << " bytes, bin 0 at " << t.range0_m << " m, " << t.bin_m
          << " m per bin\n";
    }
    return s.str();
}

void print_trailer_line(uint32_t trailer_len, const sonar::frame_trailer& t) {
    const std::string line = format_trailer_line(trailer_len, t);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

sonar::frame_source source_of(const std::string& replay) {
    return replay.empty() ? sonar::frame_source::simulated : sonar::frame_source::replayed;
}

std::string format_source_line(sonar::frame_source source, const std::string& replay,
                               const std::string& scene) {
    std::ostringstream s;
    s << std::setw(31) << "microphones: ";
    switch (source) {
        case sonar::frame_source::simulated:
            s << "emulated array hearing "
              << (scene.empty() ? std::string("the built-in scene") : "the scene " + scene)
              << " (simulated echoes)";
            break;
        case sonar::frame_source::replayed:
            s << "replay of the dump " << replay << " (recorded words, not live)";
            break;
        case sonar::frame_source::captured: s << "the board's own capture"; break;
        case sonar::frame_source::unstated: s << "not stated"; break;
    }
    s << '\n';
    return s.str();
}

void print_source_line(sonar::frame_source source, const std::string& replay,
                       const std::string& scene) {
    const std::string line = format_source_line(source, replay, scene);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

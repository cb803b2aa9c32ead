/*
 * Simulates one sonar run on a scene, forms its decibel picture and takes figures from it.
 * form_picture records the array's raw words once and forms that record twice, first to find the
 * peak value and then scaled to it, and turns the second packet's bytes back into decibels. The
 * measuring functions work from the finished Picture alone, so one picture can serve several
 * figures.
 */
#include "imaging_scene.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "reference/reference_engine.h"
#include "kernels/wavgen.h"
#include "main/beam_delays.h"
#include "main/beam_setup.h"
#include "main/frame_trailer.h"
#include "main/image_mode.h"
#include "platform/platform.h"
#include "sonar/protocol.h"
#include "sonar/trailer.h"
#include "src/ctrl_params.h"

namespace imaging {

namespace {

constexpr double kStrength = 0.005;  // a strong reflector at 1 m, as in the built-in scene
constexpr double kNoise = 0.004;     // the built-in scene's noise

// What one capture leaves behind: the raw words and the tables needed to form them, kept together
// so that form can run again at another scale.
struct Run {
    ctrl_params_t params;
    run_derivation derived;
    std::vector<uint32_t> delays;
    uint32_t max_delay = 0;
    std::vector<float> comptab;
    std::vector<std::vector<uint32_t>> frames;
};

Run capture(const platform::Scene& scene, const Options& o) {
    Run r;
    r.params.directions = o.directions;
    r.params.fi0 = o.fi0;
    std::string error;
    derive_run(r.params, r.derived, error, uint32_t(sonar::kTrailerBytes));
    point_t mics[hw::kMics];
    buildMicArray(mics);
    r.delays.assign(size_t{o.directions} * hw::kMics, 0);
    computeBeamDelays(mics, o.fi0, o.directions, r.delays.data(), &r.max_delay, nullptr);
    r.comptab.assign(r.derived.eth_out_len + 1, 0.0f);

    platform::TransmitterPort tx;
    tx.begin_burst();
    const chirp_t& c = r.derived.chirp;
    chirp2s_hw(int(c.frequency), c.period, c.length, c.braking, tx);
    tx.end_burst();
    auto source = platform::make_scene_source(scene, o.seed);
    // The cycle starts once, ahead of the loop, and one source hears all the frames, so its state
    // carries from each frame to the next and has settled by the last.
    source->start_cycle(r.derived.cnt);
    for (uint32_t f = 0; f < o.frames; ++f) {
        std::vector<uint32_t> words(size_t{r.derived.cnt} * 2500u);
        source->begin_frame(tx.last_burst().data(), tx.last_burst().size());
        for (uint32_t b = 0; b < r.derived.cnt; ++b) source->read_block(&words[size_t{b} * 2500u]);
        r.frames.push_back(std::move(words));
    }
    return r;
}

// Forms the last captured frame into a complete packet. Each call makes a new engine, so nothing
// carries over from an earlier pass. At least one frame must have been captured, since
// frames.back() is read.
std::vector<uint8_t> form(const Run& r, const Options& o, uint32_t maxval, float log_db) {
    ctrl_params_t q = r.params;
    q.maxval = maxval;
    const BeamSetup s = make_beam_setup(q, {r.delays.data(), r.max_delay, r.comptab.data(), 0.0f},
                                        log_db, o.mode);
    auto engine = o.reference ? make_reference_engine(s) : make_fast_engine(s);
    std::vector<uint8_t> packet(r.derived.blen + sonar::kTrailerBytes, 0);
    sonar::packet_write_fixed(packet.data(), q.directions, r.derived.eth_out_len, q.fi0, q.cps);
    engine->form_frame(r.frames.back().data(), packet.data());
    // Uses the centre microphone's delay in direction 0, the first row of the delay table.
    sonar::frame_trailer t = make_cycle_trailer(q, r.derived.chirp, r.delays[hw::kCentreMic]);
    describe_image(t, log_db, o.mode);
    sonar::encode_trailer(t, packet.data() + r.derived.blen);
    return packet;
}

}  // namespace

Picture form_picture(const platform::Scene& scene, const Options& o) {
    const Run r = capture(scene, o);
    // First the peak, then the picture with the peak at 255.
    std::vector<uint8_t> first = form(r, o, 24000, 0.0f);
    uint32_t val = 0;
    uint16_t row = 0, col = 0;
    sonar::packet_read_peak(first.data(), &val, &row, &col);
    Picture p;
    // The floor of 1 keeps maxval from being zero when the first pass finds no peak.
    p.packet = form(r, o, std::max<uint32_t>(val, 1), o.log_db);
    sonar::packet_read_peak(p.packet.data(), &val, &row, &col);
    p.peak_val = val;
    p.peak_row = row;
    p.peak_col = col;
    p.rows = o.directions;
    p.bins = r.derived.eth_out_len;
    p.fi0 = o.fi0;
    // The fan runs from fi0 to -fi0: 101 directions from -50 give 100 / 100 = 1 degree. A single
    // direction has no spacing.
    p.step = o.directions > 1 ? 2.0f * std::fabs(o.fi0) / float(o.directions - 1) : 0.0f;
    p.log_db = o.log_db;
    const sonar::frame_trailer t = make_cycle_trailer(r.params, r.derived.chirp, r.delays[hw::kCentreMic]);
    p.range0_m = t.range0_m;
    p.bin_m = t.bin_m;
    p.db.resize(size_t{p.rows} * p.bins);
    const double step = double(o.log_db) / 255.0;
    for (size_t i = 0; i < p.db.size(); ++i) {
        const uint8_t b = p.packet[sonar::kHeaderBytes + i];
        // With a 90 dB span a step is 0.353 dB, so byte 128 reads 128.5 x 0.353 - 90 = -44.6 dB.
        // The end bytes are set exactly, without the half step.
        p.db[i] = b == 255 ? 0.0f : b == 0 ? -o.log_db : float((b + 0.5) * step - o.log_db);
    }
    return p;
}

std::vector<float> angular_profile(const Picture& p, double range_m, uint32_t half_bins) {
    const double c = p.bin_of_range(range_m);
    // The window is clipped to the picture. For a range far outside it lo exceeds hi, and the rows
    // keep their initial -log_db.
    const int lo = std::max(0, int(std::lround(c)) - int(half_bins));
    const int hi = std::min(int(p.bins) - 1, int(std::lround(c)) + int(half_bins));
    std::vector<float> prof(p.rows, -p.log_db);
    for (uint32_t r = 0; r < p.rows; ++r)
        for (int k = lo; k <= hi; ++k) prof[r] = std::max(prof[r], p.at(r, uint32_t(k)));
    return prof;
}

LobeFigures lobe_figures(const Picture& p, double range_m) {
    const std::vector<float> prof = angular_profile(p, range_m);
    const int n = int(prof.size());
    int top = 0;
    for (int r = 1; r < n; ++r)
        if (prof[r] > prof[top]) top = r;
    LobeFigures f;
    f.peak_angle = p.angle(top);
    // The main lobe ends at the first minimum on either side.
    int left = top, right = top;
    while (left > 0 && prof[left - 1] <= prof[left]) --left;
    while (right < n - 1 && prof[right + 1] <= prof[right]) ++right;
    // The walks above use <=, so they cross flat stretches, and rows resting at -log_db next to
    // the lobe count as part of it. If the lobe fills the fan, side stays at -log_db.
    double side = -p.log_db;
    for (int r = 0; r < n; ++r)
        if (r < left || r > right) side = std::max(side, double(prof[r]));
    f.sidelobe_db = side - prof[top];
    // -6 dB crossings, linear between rows.
    const double level = prof[top] - 6.0;
    // Steps outwards while the next row is above the level, then interpolates: with the top at 0
    // dB, neighbours at -4 and -8 dB cross -6 half a row out. Here a is above the level and b is
    // not, so a - b is never zero. A lobe that reaches the fan's edge is cut off there.
    auto crossing = [&](int dir) {
        int r = top;
        while (r + dir >= 0 && r + dir < n && prof[r + dir] > level) r += dir;
        if (r + dir < 0 || r + dir >= n) return double(r);
        const double a = prof[r], b = prof[r + dir];
        return r + dir * (a - level) / (a - b);
    };
    f.width_6db = (crossing(+1) - crossing(-1)) * p.step;
    return f;
}

double noise_floor(const Picture& p, const std::vector<double>& target_ranges, double clear_m) {
    std::vector<float> cells;
    for (uint32_t c = 0; c < p.bins; ++c) {
        const double range = p.range0_m + c * p.bin_m;
        if (range < 0.35) continue;
        bool near = false;
        for (double t : target_ranges) near = near || std::fabs(range - t) < clear_m;
        if (near) continue;
        for (uint32_t r = 0; r < p.rows; ++r) cells.push_back(p.at(r, c));
    }
    if (cells.empty()) return -p.log_db;
    // Only the middle cell needs its sorted place; of an even count this takes the upper middle
    // one.
    std::nth_element(cells.begin(), cells.begin() + cells.size() / 2, cells.end());
    return cells[cells.size() / 2];
}

double level_at(const Picture& p, double range_m, double angle_deg) {
    // In the default fan 30 degrees gives row (30 + 50) / 1 = 80.
    const int row = int(std::lround((angle_deg - p.fi0) / p.step));
    const int c = int(std::lround(p.bin_of_range(range_m)));
    double best = -p.log_db;
    for (int r = std::max(0, row - 2); r <= std::min(int(p.rows) - 1, row + 2); ++r)
        for (int k = std::max(0, c - 12); k <= std::min(int(p.bins) - 1, c + 12); ++k)
            best = std::max(best, double(p.at(uint32_t(r), uint32_t(k))));
    return best;
}

platform::Scene lone_reflector(double range_m, double angle_deg) {
    platform::Scene s;
    // Strength grows with range squared to offset the spreading of the echo: at 1.5 m it is 0.005
    // x 2.25 = 0.01125.
    s.targets = {{range_m, angle_deg, kStrength * range_m * range_m, 0.0}};
    s.noise = kNoise;
    return s;
}

platform::Scene two_reflectors(double r1, double a1, double r2, double a2, double apart_db) {
    platform::Scene s;
    // An amplitude ratio, hence the 20: 20 dB apart gives 0.1.
    const double weak = std::pow(10.0, -apart_db / 20.0);
    s.targets = {{r1, a1, kStrength * r1 * r1, 0.0}, {r2, a2, kStrength * weak * r2 * r2, 0.0}};
    s.noise = kNoise;
    return s;
}

}  // namespace imaging

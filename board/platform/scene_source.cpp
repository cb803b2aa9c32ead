// The simulated array: the 25 microphones' PDM streams synthesised from the burst
// that the transmitter port received, echoing off the scene's reflectors. The
// burst's emission is the transducer's (transducer.h), the microphones' bits are the
// emulated microphones' (emulated_mics.h); what lies between them is here.
//
// - Geometry: the transmitter at the origin; microphone m at x = 45.6 - 3.8 m mm
//   (hw::kMic0XMm, hw::kMicPitchMm), y = z = 0; z points away from the array's front.
//   A reflector at range R and angle a sits at (R sin a, 0, R cos a): a positive
//   angle lies on microphone 0's side. The delay table's beam of direction k adds up
//   a wave from that side at +fi_k, so the reflector shows in the row whose angle is
//   nearest a.
// - Emission: the transducer's response to a burst is computed once and kept until
//   the burst's words change (the emission table).
// - Echo at microphone m: the emission delayed by (|P| + |P - M_m|) / 343 m/s, in
//   PDM clocks, with linear interpolation between the two neighbouring clocks of
//   the emission table (at 120 clocks per 40 kHz period the interpolation error
//   stays near 1e-4 of the amplitude), times strength / (|P| x |P - M_m|), distances
//   in metres. Paths are laid out at every frame (sweeping targets move).
// - Direct blast: the emission delayed by |M_m| / 343 m/s at amplitude `direct`
//   itself: the microphones sit 0 to 46 mm from the transmitter, where a 1/d law
//   means nothing, so the blast has one level at every microphone.
// - Words: word t of a frame is PDM clock t after the chirp start. Synthesis runs
//   block by block in read_block (2500 clocks at a time), each block in chunks of
//   mics::kChunk clocks: the paths that reach into a chunk are added into its rows,
//   then the emulated microphones turn the rows into words.
#include <algorithm>
#include <cmath>

#include "emulated_mics.h"
#include "hardware/hardware.h"
#include "platform/scene.h"
#include "transducer.h"

namespace platform {

namespace {

using mics::kChunk;
using mics::Variant;

double mic_x_m(uint32_t m) { return (hw::kMic0XMm - hw::kMicPitchMm * m) / 1000.0; }

struct Path {
    uint32_t mic;
    int64_t start;   // first clock the path reaches (k0 of the delay k0 + frac)
    float w_cur;     // gain x (1 - frac): weight of emission sample t - k0
    float w_prev;    // gain x frac: weight of emission sample t - k0 - 1
};

class SceneSource final : public MicSource {
public:
    SceneSource(const Scene& scene, uint64_t seed, const Variant& variant)
        : scene_(scene), variant_(variant) {
        mics::seed_modulators(mod_, seed);
        paths_.reserve((scene_.targets.size() + 1) * hw::kMics);
        block_paths_.reserve(paths_.capacity());
        noise_scale_ = mics::noise_scale(scene_.noise);
    }

    void start_cycle(uint32_t) override { t_ = 0; }

    void set_frame_time(double seconds) override { frame_time_ = seconds; }

    void begin_frame(const uint16_t* burst, std::size_t words) override {
        t_ = 0;
        update_emission(burst, words);
        lay_out_paths();
    }

    void read_block(uint32_t* out) override {
        // The paths that reach into this block, in the paths' order.
        const int64_t t0 = static_cast<int64_t>(t_);
        const int64_t len = static_cast<int64_t>(emission_.size()) - 2;  // samples
        block_paths_.clear();
        for (const Path& p : paths_)
            if (p.start < t0 + static_cast<int64_t>(hw::kBlockWords) && p.start + len + 1 > t0)
                block_paths_.push_back(p);
        for (uint32_t c = 0; c < hw::kBlockWords; c += kChunk) {
            const uint32_t n = std::min(kChunk, hw::kBlockWords - c);
            uint32_t lo = n, hi = 0;
            add_paths(c, n, lo, hi);
            variant_.synthesize(mod_, *chunk_, n, lo, hi, noise_scale_, out + c);
        }
        t_ += hw::kBlockWords;
    }

private:
    // The emission table for this burst, unless it is the burst of the last table.
    void update_emission(const uint16_t* burst, std::size_t words) {
        if (words == cached_burst_.size() &&
            (words == 0 || std::equal(burst, burst + words, cached_burst_.begin())))
            return;
        cached_burst_.assign(burst, burst + words);
        transducer_emission(burst, words, emission_);
    }

    void add_path(uint32_t mic, double delay_clocks, double gain) {
        // Far beyond any frame (or not a number): nothing to hear.
        if (!(delay_clocks >= 0.0) || delay_clocks > 1e9 || !(gain > 0.0)) return;
        // A reflector almost touching the array: the modulator's input limit clips
        // anything this loud, so the gain stays a finite float.
        gain = std::min(gain, 1e6);
        const double k0 = std::floor(delay_clocks);
        const double frac = delay_clocks - k0;
        paths_.push_back(Path{mic, static_cast<int64_t>(k0), static_cast<float>(gain * (1.0 - frac)),
                              static_cast<float>(gain * frac)});
    }

    void lay_out_paths() {
        paths_.clear();
        if (emission_.size() <= 2) return;
        for (const SceneTarget& tg : scene_.targets) {
            const double a = target_angle(tg, frame_time_) * M_PI / 180.0;
            const double px = tg.range * std::sin(a), pz = tg.range * std::cos(a);
            for (uint32_t m = 0; m < hw::kMics; ++m) {
                const double dx = px - mic_x_m(m);
                const double back = std::sqrt(dx * dx + pz * pz);
                add_path(m, (tg.range + back) / hw::kSoundMps * hw::kPdmClockHz,
                         tg.strength / (tg.range * back));
            }
        }
        if (scene_.direct != 0.0)
            for (uint32_t m = 0; m < hw::kMics; ++m)
                add_path(m, std::fabs(mic_x_m(m)) / hw::kSoundMps * hw::kPdmClockHz, scene_.direct);
    }

    // The echoes and the blast of clocks [c, c + n) of this block into the chunk's
    // rows; [lo, hi) grows to cover the chunk clocks written. Emission table index
    // j + 1 holds emission sample j. Each row adds its paths in the paths' order.
    void add_paths(uint32_t c, uint32_t n, uint32_t& lo_row, uint32_t& hi_row) {
        const int64_t t0 = static_cast<int64_t>(t_) + c;
        const int64_t len = static_cast<int64_t>(emission_.size()) - 2;  // samples
        const float* e = emission_.data();
        for (const Path& p : block_paths_) {
            // Emission sample j = t - start, nonzero interpolation for j in [0, len].
            const int64_t lo = std::max(t0, p.start);
            const int64_t hi = std::min(t0 + static_cast<int64_t>(n), p.start + len + 1);
            if (lo >= hi) continue;
            const uint32_t r0 = static_cast<uint32_t>(lo - t0), r1 = static_cast<uint32_t>(hi - t0);
            lo_row = std::min(lo_row, r0);
            hi_row = std::max(hi_row, r1);
            variant_.add_path(chunk_->rows[p.mic] + r0, e + (lo - p.start), r1 - r0, p.w_cur,
                              p.w_prev);
        }
    }

    Scene scene_;
    const Variant& variant_;
    std::vector<uint16_t> cached_burst_;
    std::vector<float> emission_{0.0f, 0.0f};
    std::vector<Path> paths_;
    std::vector<Path> block_paths_;  // those of paths_ that reach into the current block
    std::unique_ptr<mics::ChunkBuffers> chunk_ = std::make_unique<mics::ChunkBuffers>();  // all 0
    mics::Modulators mod_;
    float noise_scale_ = 0.0f;
    double frame_time_ = 0.0;
    uint64_t t_ = 0;  // clock of the next block within the frame
};

}  // namespace

std::unique_ptr<MicSource> make_scene_source(const Scene& scene, uint64_t seed) {
    return std::make_unique<SceneSource>(scene, seed, mics::best_variant());
}

std::vector<SceneVariant> scene_variants() {
    std::vector<SceneVariant> all;
    for (const Variant& v : mics::variants()) all.push_back({v.name, v.runs_here()});
    return all;
}

std::unique_ptr<MicSource> make_scene_source(const Scene& scene, uint64_t seed,
                                             const std::string& variant) {
    for (const Variant& v : mics::variants())
        if (variant == v.name && v.runs_here()) return std::make_unique<SceneSource>(scene, seed, v);
    return nullptr;
}

}  // namespace platform

// Coherence-weighted beams in the fast engine against the double-precision reference,
// for every machine variant, a table of configurations and a set of frames: the
// microphones' decimator outputs (integers) exactly, the weights within 1e-5 (the
// bound worked out in engine/coherence_fast.cpp), and the packets: every variant the
// same bytes as the portable one, and each byte within one step of the reference
// engine's (whose weights are the double-precision ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>

#include "engine/beam_engine.h"
#include "engine/coherence_fast.h"
#include "reference/coherence_reference.h"
#include "reference/reference_engine.h"
#include "engine/variants.h"
#include "engine_variants_param.h"
#include "sonar/protocol.h"
#include "test_frames.h"

namespace {

using testframes::Params;

// The name ends up in the generated test name, so it may hold only letters, digits and underscores
// and must be unique in the table.
struct Case {
    std::string name;
    Params p;
};

// Applies `f` last, so a case can override maxval as well. Imaging is not set here; the test body
// switches it to cf.
Params cf(std::function<void(Params&)> f = nullptr) {
    Params p;
    p.maxval = 400000;
    if (f) f(p);
    return p;
}

// A delay table with max_delay `top` and spread delays (as the das table's cases).
std::vector<uint32_t> spread_table(uint32_t directions, uint32_t top) {
    // Row-major, 25 microphones to a direction. The factor (7 m + 3 d) mod 25 visits 0 to 24 once
    // in each row, so delays run from 0 to `top` unsorted. With top = 2047, direction 0 and
    // microphone 1 give 2047 x 7 / 24 = 597, rounded down.
    std::vector<uint32_t> t(size_t{directions} * 25);
    for (uint32_t d = 0; d < directions; ++d)
        for (uint32_t m = 0; m < 25; ++m) t[d * 25 + m] = (top * ((m * 7 + d * 3) % 25)) / 24;
    // Puts the largest delay on the last microphone of direction 0 too; for top = 2047 it replaces
    // 1535.
    t[24] = top;
    return t;
}

std::vector<Case> cases() {
    return {
        {"default", cf()},
        {"decibel_60", cf([](Params& p) { p.log_db = 60.0f; })},
        {"order1_13mics_sf1_win1", cf([](Params& p) {
             // An order-1 decimator has a gain of 25 against 390625 at order 4, so its outputs are
             // far smaller and maxval is lowered with it.
             p.cic_order = 1; p.mic_num = 13; p.env_sf = 1; p.env_win = 1; p.maxval = 2000;
         })},
        {"order3_one_mic_sf4_compensated", cf([](Params& p) {
             p.cic_order = 3; p.mic_num = 1; p.env_sf = 4; p.normalize = 1; p.pcm_length = 3000;
             p.Y0 = 20000.0f; p.V0 = -0.0005f; p.treshold = 0.05f;
         })},
        {"order2_65_directions_sf3", cf([](Params& p) {
             p.cic_order = 2; p.directions = 65; p.pcm_length = 801; p.env_sf = 3; p.maxval = 30000;
         })},
        {"pcm4096_seven_directions_positive_fi0", cf([](Params& p) {
             p.pcm_length = 4096; p.directions = 7; p.fi0 = 20.0f; p.env_sf = 5;
         })},
        {"pcm143_three_samples_after_the_start", cf([](Params& p) { p.pcm_length = 143; })},
        {"max_delay_2047_order1_window_2047", cf([](Params& p) {
             // The table must have as many rows as `directions`, hence 3 in both places.
             p.directions = 3; p.table = spread_table(3, 2047); p.cic_order = 1; p.env_win = 2047;
             p.maxval = 2000;
         })},
    };
}

// Found by gtest through argument-dependent lookup; a failure then prints the case's name instead
// of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Frame {
    const char* name;
    std::vector<uint32_t> words;
};

// The seeds are fixed, so every variant sees the same words. The order matters: one set of engines
// forms all four frames, so state left behind by the saturated frame would show in the scene after
// it.
std::vector<Frame> frames(uint32_t words) {
    return {
        {"scene", testframes::scene_frame(words, {{-20.0f, 9000, 1200, 0.6}, {35.0f, 20000, 800, 0.4},
                                                  {0.0f, 32000, 1500, 0.5}}, 7)},
        {"random", testframes::random_frame(words, 99)},
        {"all ones", testframes::constant_frame(words, 0xFFFFFFFFu)},
        {"scene again", testframes::scene_frame(words, {{10.0f, 15000, 2000, 0.7}}, 3)},
    };
}

class CoherenceDifferential : public ::testing::TestWithParam<std::tuple<size_t, Case>> {};

// Checks in the order of the computation, decimator outputs, then weights, then packets, so the
// first failure points at the earliest stage that went wrong.
TEST_P(CoherenceDifferential, MatchesTheDoublePrecisionReference) {
    const fastbeam::EngineVariant& variant = fastbeam::engine_variants()[std::get<0>(GetParam())];
    if (!variant.runs_here()) GTEST_SKIP() << variant.name << " does not run on this machine";
    const Case& tc = std::get<1>(GetParam());
    testframes::Params p = tc.p;
    p.imaging = beam_imaging::cf;
    // `s` refers into `owned`, which therefore has to outlive the weights and the engines built
    // from it.
    const auto owned = testframes::make_setup(p);
    const BeamSetup& s = owned.setup;
    const uint32_t guard = 32;

    fastbeam::CoherenceWeights weights(s, variant);
    auto fast = fastbeam::make_fast_engine(s, variant);
    auto portable = fastbeam::make_fast_engine(s, fastbeam::engine_variants().back());  // last
    auto reference = make_reference_engine(s);
    for (const Frame& f : frames(s.pdm_length + 2500)) {
        SCOPED_TRACE(f.name);
        weights.compute(f.words.data());
        // The decimator outputs, exactly.
        if (weights.samples() > 0) {
            // The reference counts samples from 0 while the fast weights start at first_sample(),
            // so it is asked for everything up to their common end. Its rows are `upto` long: with
            // a first sample of 40 and 100 samples, upto is 140 and microphone 2 starts at 2 x 140
            // + 40 = 320.
            const uint32_t upto = static_cast<uint32_t>(weights.first_sample()) + weights.samples();
            const std::vector<double> want = coherence::reference_mic_samples(s, f.words.data(), upto);
            const uint32_t mics = std::min<uint32_t>(s.mic_num, 25);
            for (uint32_t m = 0; m < mics; ++m)
                for (uint32_t i = 0; i < weights.samples(); ++i)
                    ASSERT_EQ(double(weights.mic_sample(m, i)),
                              want[size_t{m} * upto + weights.first_sample() + i])
                        << "microphone " << m << " sample " << weights.first_sample() + i;
        }
        // The weights, within the single-precision bound.
        const std::vector<double> want = coherence::reference_weights(s, f.words.data());
        double worst = 0.0;
        for (uint32_t d = 0; d < s.directions; ++d)
            for (uint32_t k = 0; k < s.eth_out_len; ++k) {
                // The fast weights are laid out with their own stride, the reference's rows are
                // eth_out_len long; the two indexes must not be mixed.
                const double got = weights.weights()[d * weights.stride() + k];
                // These range checks also catch a NaN, which std::max below would silently drop,
                // leaving `worst` unchanged.
                ASSERT_GE(got, 0.0);
                ASSERT_LE(got, 1.0);
                worst = std::max(worst, std::fabs(got - want[size_t{d} * s.eth_out_len + k]));
            }
        EXPECT_LE(worst, 1e-5);

        // The packets.
        auto got = testframes::blank_packet(owned, 0x5A, guard);
        // The same fill as `got`, so the whole buffers, guard bytes included, can be compared at
        // once. The reference gets 0xA5 instead: an image byte that neither engine writes then
        // differs by 165 - 90 = 75 and is counted below.
        auto same = testframes::blank_packet(owned, 0x5A, guard);
        auto ref = testframes::blank_packet(owned, 0xA5, guard);
        fast->form_frame(f.words.data(), got.data());
        portable->form_frame(f.words.data(), same.data());
        reference->form_frame(f.words.data(), ref.data());
        EXPECT_EQ(got, same) << "the variants differ";
        const uint32_t n = owned.packet_bytes();
        size_t off = 0;
        // Starts behind the 17 header bytes, whose peak is compared separately with its own
        // tolerance. The casts to int keep the difference signed.
        for (uint32_t i = 17; i < n; ++i) off += std::abs(int(got[i]) - int(ref[i])) > 1;
        EXPECT_EQ(off, 0u) << "bytes more than one step from the reference";
        for (uint32_t i = n; i < n + guard; ++i) ASSERT_EQ(got[i], 0x5A) << "byte " << i << " written";
        // The peaks' rows and columns are read but not compared. For a reference peak of 300000
        // the values may differ by 3 + 1 = 4 counts.
        uint32_t gv, rv;
        uint16_t gr, gc, rr, rc;
        sonar::packet_read_peak(got.data(), &gv, &gr, &gc);
        sonar::packet_read_peak(ref.data(), &rv, &rr, &rc);
        // floor(w e) with w within 1e-5: the peak values within 1e-5 of each other
        // (and one count); near-equal cells may trade places.
        EXPECT_LE(std::fabs(double(gv) - double(rv)), 1e-5 * double(rv) + 1.0);
    }
}

// Runs each variant index with each case; the tuple's order, variant first, is what the test body
// and the name generator rely on.
INSTANTIATE_TEST_SUITE_P(
    VariantsAndConfigurations, CoherenceDifferential,
    ::testing::Combine(::testing::ValuesIn(testvariants::engine_variant_indices()), ::testing::ValuesIn(cases())),
    [](const ::testing::TestParamInfo<std::tuple<size_t, Case>>& i) {
        return testvariants::engine_variant_label(std::get<0>(i.param)) + "_" + std::get<1>(i.param).name;
    });

}  // namespace

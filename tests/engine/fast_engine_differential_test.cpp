// The fast engine against the reference chain: for every machine variant of the fast
// engine and a table of configurations and a set of frames, the whole packet (and a
// guard area behind it) must come out byte for byte the same. The engines are fed the
// frames one after another, so state carried from one frame to the next would show
// too. The same holds for the frame formed while it is captured (begin_frame,
// advance, finish_frame), its blocks landing in random runs, with stalls, frames
// begun again in the middle and captures abandoned half way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>

#include "engine/beam_engine.h"
#include "engine/variants.h"
#include "engine_variants_param.h"
#include "reference/reference_engine.h"
#include "sonar/protocol.h"
#include "test_frames.h"

namespace {

using testframes::Echo;
using testframes::Params;

struct Case {
    std::string name;
    Params p;
    bool expect_image;  // the scene frame must give a non-trivial image and a peak
};

// Linear levels and compensation curve scaled to the beam's full scale (mics x 25^N),
// so that scene frames land between the levels.
Params scaled(Params p, double lo, double hi) {
    double full = 1.0;
    for (uint32_t k = 0; k < p.cic_order; ++k)
        full *= 25.0;
    full *= std::min<uint32_t>(std::max<uint32_t>(p.mic_num, 1), 25);
    p.minval = static_cast<uint32_t>(lo * full);
    p.maxval = static_cast<uint32_t>(hi * full);
    p.Y0 = static_cast<float>(hi * full);
    p.V0 = -0.0005f;
    p.treshold = 0.05f;
    return p;
}

// A delay table with max_delay `top` (in row 0, microphone 24) and spread delays.
std::vector<uint32_t> spread_table(uint32_t directions, uint32_t top) {
    std::vector<uint32_t> t(size_t{directions} * 25);
    for (uint32_t d = 0; d < directions; ++d)
        for (uint32_t m = 0; m < 25; ++m)
            t[d * 25 + m] = (top * ((m * 7 + d * 3) % 25)) / 24;
    t[24] = top;
    return t;
}

Params with(std::function<void(Params&)> f) {
    Params p;
    f(p);
    return p;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"default", scaled(Params{}, 0.001, 0.05), true});
    c.push_back({"order1_13mics_sf1_win1",
                 scaled(with([](Params& p) { p.cic_order = 1; p.mic_num = 13; p.env_sf = 1; p.env_win = 1; }),
                        0.001, 0.05),
                 true});
    c.push_back({"order2_no_mics_one_direction",
                 scaled(with([](Params& p) { p.cic_order = 2; p.mic_num = 0; p.directions = 1; p.env_sf = 3; }),
                        0.001, 0.05),
                 false});
    c.push_back({"order3_one_mic_win2047_compensated",
                 scaled(with([](Params& p) {
                            p.cic_order = 3; p.mic_num = 1; p.env_sf = 4; p.env_win = 2047;
                            p.normalize = 1; p.pcm_length = 3000;
                        }),
                        0.0005, 0.05),
                 true});
    c.push_back({"order4_compensated_positive_fi0",
                 scaled(with([](Params& p) { p.normalize = 1; p.fi0 = 30.0f; p.env_sf = 5; }), 0.001,
                        0.05),
                 true});
    c.push_back({"normalize2_is_linear_65_directions",
                 scaled(with([](Params& p) {
                            p.normalize = 2; p.directions = 65; p.pcm_length = 800; p.mic_num = 40;
                        }),
                        0.001, 0.05),
                 true});
    c.push_back({"pcm4096_seven_directions",
                 scaled(with([](Params& p) { p.pcm_length = 4096; p.directions = 7; p.fi0 = -20.0f; }),
                        0.001, 0.05),
                 true});
    // Fine fans: a 1-degree fan, and one of half a degree on shorter rows.
    c.push_back({"fan_101_directions_sf4",
                 scaled(with([](Params& p) { p.directions = 101; p.env_sf = 4; }), 0.001, 0.05),
                 true});
    c.push_back({"fan_201_directions_sf4_pcm1000",
                 scaled(with([](Params& p) { p.directions = 201; p.env_sf = 4; p.pcm_length = 1000; }),
                        0.001, 0.05),
                 true});
    // Three samples past the start: fewer than the engine's lanes of segments.
    c.push_back({"pcm143_three_samples_after_the_start",
                 scaled(with([](Params& p) { p.pcm_length = 143; }), 0.001, 0.05), false});
    c.push_back({"pcm100_all_samples_before_start",
                 scaled(with([](Params& p) { p.pcm_length = 100; }), 0.001, 0.05), false});
    c.push_back({"broadside_single_direction",
                 scaled(with([](Params& p) { p.fi0 = 0.0f; p.directions = 1; p.env_sf = 2; }), 0.001,
                        0.05),
                 true});
    c.push_back({"max_delay_1000_whole_groups",
                 scaled(with([](Params& p) { p.directions = 5; p.table = spread_table(5, 1000); }), 0.001,
                        0.05),
                 false});
    c.push_back({"max_delay_1010_partial_group",
                 scaled(with([](Params& p) {
                            p.directions = 5; p.table = spread_table(5, 1010); p.cic_order = 3;
                        }),
                        0.001, 0.05),
                 false});
    c.push_back({"max_delay_2047_partial_group_order1",
                 scaled(with([](Params& p) {
                            p.directions = 3; p.table = spread_table(3, 2047); p.cic_order = 1;
                            p.mic_num = 25; p.env_sf = 1;
                        }),
                        0.001, 0.05),
                 false});
    c.push_back({"maxval_zero", with([](Params& p) { p.minval = 0; p.maxval = 0; }), false});
    c.push_back({"maxval_past_the_product_range",
                 with([](Params& p) { p.minval = 3; p.maxval = 40000000; p.env_sf = 7; }), false});
    // The decibel display in place of either conversion.
    c.push_back({"decibel_60_linear_levels",
                 scaled(with([](Params& p) { p.log_db = 60.0f; }), 0.001, 0.05), true});
    c.push_back({"decibel_20_over_compensation_sf1",
                 scaled(with([](Params& p) {
                            p.log_db = 20.0f; p.normalize = 1; p.env_sf = 1; p.directions = 9;
                        }),
                        0.001, 0.05),
                 true});
    c.push_back({"decibel_90_order2_kernel_window",
                 scaled(with([](Params& p) {
                            p.log_db = 90.0f; p.cic_order = 2; p.env_win = 3000; p.pcm_length = 1500;
                        }),
                        0.0001, 0.05),
                 true});
    c.push_back({"window_beyond_the_delay_line",
                 scaled(with([](Params& p) { p.env_win = 3000; p.pcm_length = 1500; }), 0.0001, 0.05),
                 false});
    return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using VariantIndex = size_t;


struct Frame {
    const char* name;
    std::vector<uint32_t> words;
};

std::vector<Frame> frames(uint32_t words) {
    return {
        {"scene", testframes::scene_frame(words,
                                          {{-20.0f, 9000, 1200, 0.6}, {35.0f, 20000, 800, 0.4},
                                           {0.0f, 32000, 1500, 0.5}},
                                          7)},
        {"random", testframes::random_frame(words, 99)},
        {"all ones", testframes::constant_frame(words, 0xFFFFFFFFu)},
        {"all zeros", testframes::constant_frame(words, 0u)},
        {"scene again", testframes::scene_frame(words, {{10.0f, 15000, 2000, 0.7}}, 3)},
    };
}

constexpr uint32_t kGuard = 32;

// A packet buffer whose peak fields the engines must zero themselves.
std::vector<uint8_t> blank(const testframes::OwnedSetup& owned, uint8_t fill) {
    auto packet = testframes::blank_packet(owned, fill, kGuard);
    std::fill(packet.begin() + 9, packet.begin() + 17, uint8_t{0xEE});
    return packet;
}

// The packets byte for byte, and nothing written past the packet.
void expect_same_packet(const testframes::OwnedSetup& owned, const std::vector<uint8_t>& want,
                        const std::vector<uint8_t>& got, uint8_t got_fill) {
    const uint32_t n = owned.packet_bytes();
    const uint32_t row = owned.setup.eth_out_len;
    size_t mismatches = 0, first = n;
    for (uint32_t i = 0; i < n; ++i)
        if (want[i] != got[i]) {
            ++mismatches;
            first = std::min<size_t>(first, i);
        }
    EXPECT_EQ(mismatches, 0u) << "first differing byte " << first << " (row "
                              << (first >= 17 && row ? (first - 17) / row : 0) << "): want "
                              << int(want[first < n ? first : 0]) << ", got "
                              << int(got[first < n ? first : 0]);
    for (uint32_t i = n; i < n + kGuard; ++i)
        ASSERT_EQ(got[i], got_fill) << "byte " << i << " past the packet was written";
}

// The case's setup, and the reference and the fast engine on the variant, which is
// skipped where it does not run.
class EngineDifferential : public ::testing::TestWithParam<std::tuple<VariantIndex, Case>> {
protected:
    void SetUp() override {
        const fastbeam::EngineVariant& variant = fastbeam::engine_variants()[std::get<0>(GetParam())];
        if (!variant.runs_here())
            GTEST_SKIP() << variant.name << " does not run on this machine";
        owned = std::make_unique<testframes::OwnedSetup>(testframes::make_setup(tc().p));
        // One spare block beyond the processed words, as the capture delivers.
        words = owned->setup.pdm_length + 2500;
        reference = make_reference_engine(owned->setup);
        fast = fastbeam::make_fast_engine(owned->setup, variant);
        ASSERT_NE(fast, nullptr);
    }
    const Case& tc() const { return std::get<1>(GetParam()); }

    std::unique_ptr<testframes::OwnedSetup> owned;
    uint32_t words = 0;
    std::unique_ptr<BeamEngine> reference, fast;
};

// A capture into one frame buffer: words that have not landed hold another frame's
// (so an engine reading them early gives other bytes), and land a block at a time.
class Capture {
public:
    Capture(uint32_t words, uint32_t seed) : buf_(testframes::random_frame(words, seed)) {}
    const uint32_t* data() const { return buf_.data(); }
    uint32_t landed() const { return landed_; }
    uint32_t words() const { return uint32_t(buf_.size()); }
    // A new capture of `from` into the buffer: nothing of it has landed.
    void start(const std::vector<uint32_t>* from) {
        from_ = from;
        landed_ = 0;
    }
    // The next `blocks` blocks land (fewer at the end).
    void land(uint32_t blocks) {
        const uint32_t to = std::min<uint64_t>(uint64_t{landed_} + uint64_t{blocks} * 2500, words());
        std::copy(from_->begin() + landed_, from_->begin() + to, buf_.begin() + landed_);
        landed_ = to;
    }

private:
    std::vector<uint32_t> buf_;
    const std::vector<uint32_t>* from_ = nullptr;
    uint32_t landed_ = 0;
};

// The frame's blocks land in random runs (1 to 4 blocks); after each run the engine is
// told, at times twice over (a stall: nothing new), and at times only after a long
// gap of several runs.
void stream_in(BeamEngine& engine, Capture& cap, std::mt19937& rng) {
    while (cap.landed() < cap.words()) {
        cap.land(1 + rng() % 4);
        const uint32_t pick = rng() % 8;
        if (pick == 0) continue;  // told later, with what lands next
        engine.advance(cap.landed());
        if (pick == 1) engine.advance(cap.landed());
    }
    engine.advance(cap.landed());
}

// Every frame against the reference chain's packet, formed whole (form_frame) and
// formed as its blocks land (begin_frame, advance, finish_frame), the reference's
// packet made once for both. Before some of the streamed frames a capture is begun and
// left: one that fails half way (begun, advanced, never finished; the next frame goes
// into the same buffer) or one begun again in the middle of the frame (the other
// buffer, then this one).
TEST_P(EngineDifferential, PacketsMatchTheReferenceByteForByte) {
    EXPECT_LE(fast->words_for_finish(), owned->setup.pdm_length);

    const std::vector<Frame> all = frames(words);
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(tc().name)));
    // Two frame buffers, used in turn as the capture does.
    Capture caps[2] = {Capture(words, 11), Capture(words, 12)};
    unsigned at = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Frame& f = all[i];
        SCOPED_TRACE(f.name);
        auto want = blank(*owned, 0xA5);
        reference->form_frame(f.words.data(), want.data());
        {
            SCOPED_TRACE("formed whole");
            auto got = blank(*owned, 0x5A);
            fast->form_frame(f.words.data(), got.data());
            expect_same_packet(*owned, want, got, 0x5A);
        }

        if (tc().expect_image && std::string(f.name) == "scene") {
            // The scene must exercise the chain: a peak, and rows that are neither all
            // black nor all white.
            const uint32_t n = owned->packet_bytes();
            uint32_t max_val;
            uint16_t max_row, max_col;
            sonar::packet_read_peak(want.data(), &max_val, &max_row, &max_col);
            EXPECT_GT(max_val, 0u);
            size_t mid = 0;
            for (uint32_t j = 17; j < n; ++j)
                mid += (want[j] != 0 && want[j] != 255);
            EXPECT_GT(mid, size_t{n} / 50) << "too few grey levels in the image";
        }

        SCOPED_TRACE("formed as its blocks land");
        Capture& cap = caps[at];
        const Frame& other = all[(i + 1) % all.size()];
        switch (i % 3) {
        case 1:
            cap.start(&other.words);
            fast->begin_frame(cap.data());
            cap.land(words / 2500 / 2);
            fast->advance(cap.landed());
            break;
        case 2:
            caps[at ^ 1u].start(&other.words);
            fast->begin_frame(caps[at ^ 1u].data());
            caps[at ^ 1u].land(words / 2500 * 2 / 3);
            fast->advance(caps[at ^ 1u].landed());
            break;
        default:
            break;
        }
        cap.start(&f.words);
        fast->begin_frame(cap.data());
        stream_in(*fast, cap, rng);
        auto got = blank(*owned, 0x5A);
        fast->finish_frame(got.data());
        expect_same_packet(*owned, want, got, 0x5A);
        at ^= 1u;
    }
}

// The finish needs no advance before it: the words all in, finish_frame forms the
// whole frame; and a frame begun and advanced as far as its blocks allowed, then
// finished, is the frame form_frame gives.
TEST_P(EngineDifferential, FinishAloneAndFormFrameAgree) {
    for (const Frame& f : frames(words)) {
        SCOPED_TRACE(f.name);
        auto want = blank(*owned, 0xA5);
        auto got = blank(*owned, 0x5A);
        fast->form_frame(f.words.data(), want.data());
        fast->begin_frame(f.words.data());
        fast->finish_frame(got.data());
        expect_same_packet(*owned, want, got, 0x5A);
    }
}

INSTANTIATE_TEST_SUITE_P(
    VariantsAndConfigurations, EngineDifferential,
    ::testing::Combine(::testing::ValuesIn(testvariants::engine_variant_indices()), ::testing::ValuesIn(cases())),
    [](const ::testing::TestParamInfo<std::tuple<VariantIndex, Case>>& i) {
        return testvariants::engine_variant_label(std::get<0>(i.param)) + "_" + std::get<1>(i.param).name;
    });

}  // namespace

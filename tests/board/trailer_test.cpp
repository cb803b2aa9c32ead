// The frame trailer's wire form, the group and port checks, and the line the
// board prints about the trailer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "main/beam_delays.h"
#include "main/frame_trailer.h"
#include "sonar/endpoint.h"
#include "sonar/trailer.h"

namespace {

sonar::frame_trailer example_trailer() {
    sonar::frame_trailer t;
    t.sequence = 1234;
    t.capture_ns = 1767225600123456789ull;  // 2026-01-01 00:00:00.123456789 UTC
    t.bin_m = 0.0017864583f;
    t.range0_m = -0.082522094f;
    t.sound_mps = 343.0f;
    t.beam_rate_hz = 192000.0f;
    t.env_sf = 2;
    t.pcm_length = 2000;
    t.angle0_deg = -50.0f;
    t.angle_step_deg = 100.0f / 24.0f;
    t.minval = 0;
    t.maxval = 24000;
    t.source = sonar::frame_source::simulated;
    return t;
}

// The worked example of the protocol description, byte for byte.
const uint8_t kExampleBytes[84] = {
    0x53, 0x4E, 0x52, 0x54, 0x02, 0x00, 0x54, 0x00, 0xD2, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x15, 0xCD, 0x55, 0xF5, 0x51, 0x72, 0x86, 0x18, 0x98, 0x27, 0xEA, 0x3A, 0x58, 0x01, 0xA9, 0xBD,
    0x00, 0x80, 0xAB, 0x43, 0x00, 0x80, 0x3B, 0x48, 0x02, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00,
    0x00, 0x00, 0x48, 0xC2, 0x55, 0x55, 0x85, 0x40, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x5D, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00};

TEST(Trailer, EncodesTheDocumentedBytes) {
    uint8_t out[84];
    std::memset(out, 0xEE, sizeof out);
    sonar::encode_trailer(example_trailer(), out);
    EXPECT_EQ(0, std::memcmp(out, kExampleBytes, sizeof out));
}

// A packet of a 2 x 3 image with the example trailer behind it decodes to the
// example; the per-frame fields can be rewritten in place.
TEST(Trailer, DecodesWhatItEncodesAndRewritesTheFrameFields) {
    std::vector<uint8_t> packet(17 + 6 + 84, 0x11);
    sonar::encode_trailer(example_trailer(), packet.data() + 23);
    sonar::encode_trailer_frame(packet.data() + 23, 0x0102030405060708ull, 42);
    sonar::frame_trailer t;
    ASSERT_TRUE(sonar::decode_trailer(packet.data(), packet.size(), 23, &t));
    const sonar::frame_trailer want = example_trailer();
    EXPECT_EQ(t.version, 2);
    EXPECT_EQ(t.trailer_bytes, 84);
    EXPECT_EQ(t.sequence, 0x0102030405060708ull);
    EXPECT_EQ(t.capture_ns, 42u);
    EXPECT_EQ(t.bin_m, want.bin_m);
    EXPECT_EQ(t.range0_m, want.range0_m);
    EXPECT_EQ(t.angle_step_deg, want.angle_step_deg);
    EXPECT_EQ(t.maxval, 24000u);
    EXPECT_EQ(t.source, sonar::frame_source::simulated);
    EXPECT_EQ(t.conversion, sonar::frame_conversion::linear);
    EXPECT_EQ(t.imaging, sonar::frame_imaging::das);
    EXPECT_EQ(packet[22], 0x11);  // the image is untouched
    EXPECT_NEAR(t.range_of_bin(1000), -0.0825221 + 1.7864583, 1e-6);
    EXPECT_NEAR(t.angle_of_row(24), 50.0, 1e-4);
}

// What is not a trailer leaves the frame bare.
TEST(Trailer, BareFramesAndDamagedTrailersAreNotDecoded) {
    std::vector<uint8_t> good(17 + 6 + 84, 0);
    sonar::encode_trailer(example_trailer(), good.data() + 23);
    struct Case {
        const char* what;
        std::size_t len;         // bytes of the packet the reader sees
        int poke_at;             // trailer offset to change, -1 none
        uint8_t value;
    };
    const Case cases[] = {
        {"bare frame", 23, -1, 0},
        {"seven bytes past the image", 30, -1, 0},
        {"trailer cut short", 23 + 83, -1, 0},
        {"wrong magic", good.size(), 3, 'X'},
        {"length below 76", good.size(), 6, 75},
        {"length beyond the datagram", good.size(), 6, 85},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> p = good;
        if (c.poke_at >= 0) p[23 + c.poke_at] = c.value;
        sonar::frame_trailer t;
        t.sequence = 99;
        EXPECT_FALSE(sonar::decode_trailer(p.data(), c.len, 23, &t)) << c.what;
        EXPECT_EQ(t.sequence, 99u) << c.what;
    }
    // An image end beyond the datagram is no trailer either.
    EXPECT_FALSE(sonar::decode_trailer(good.data(), 20, 23, nullptr));
}

// A later version may be longer: a reader takes the fields it knows.
TEST(Trailer, ALongerTrailerOfALaterVersionDecodesItsKnownFields) {
    std::vector<uint8_t> p(17 + 6 + 100, 0xAB);
    sonar::frame_trailer sent = example_trailer();
    sent.conversion = sonar::frame_conversion::decibel;
    sent.imaging = sonar::frame_imaging::cf;
    sent.log_db = 60.0f;
    sonar::encode_trailer(sent, p.data() + 23);
    p[23 + 4] = 3;
    p[23 + 6] = 100;
    sonar::frame_trailer t;
    ASSERT_TRUE(sonar::decode_trailer(p.data(), p.size(), 23, &t));
    EXPECT_EQ(t.version, 3);
    EXPECT_EQ(t.trailer_bytes, 100);
    EXPECT_EQ(t.sequence, 1234u);
    EXPECT_EQ(t.conversion, sonar::frame_conversion::decibel);
    EXPECT_EQ(t.imaging, sonar::frame_imaging::cf);
    EXPECT_EQ(t.log_db, 60.0f);
}

// A version-1 trailer (76 bytes, as frame logs of earlier boards hold it) decodes its
// fields; the source is not stated, and the conversion follows the compensation flag.
// Bytes past 76 that a version-1 trailer does not count are not read as version 2's.
TEST(Trailer, AVersionOneTrailerLeavesTheNewFieldsAtTheirDefaults) {
    struct Case {
        const char* what;
        uint8_t flags;
        sonar::frame_conversion conversion;
    };
    const Case cases[] = {
        {"linear", 0, sonar::frame_conversion::linear},
        {"compensated", sonar::kTrailerFlagCompensation, sonar::frame_conversion::compensated},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> p(17 + 6 + 84, 0);
        sonar::frame_trailer sent = example_trailer();
        sent.flags = c.flags;
        sent.imaging = sonar::frame_imaging::cf;  // bytes a version-1 reader never counts
        sonar::encode_trailer(sent, p.data() + 23);
        p[23 + 4] = 1;
        p[23 + 6] = 76;
        sonar::frame_trailer t;
        ASSERT_TRUE(sonar::decode_trailer(p.data(), p.size(), 23, &t)) << c.what;
        EXPECT_EQ(t.version, 1) << c.what;
        EXPECT_EQ(t.trailer_bytes, 76) << c.what;
        EXPECT_EQ(t.maxval, 24000u) << c.what;
        EXPECT_EQ(t.source, sonar::frame_source::unstated) << c.what;
        EXPECT_EQ(t.conversion, c.conversion) << c.what;
        EXPECT_EQ(t.imaging, sonar::frame_imaging::das) << c.what;
        // Cut to its 76 bytes, the packet decodes the same.
        sonar::frame_trailer cut;
        ASSERT_TRUE(sonar::decode_trailer(p.data(), 23 + 76, 23, &cut)) << c.what;
        EXPECT_EQ(cut.source, sonar::frame_source::unstated) << c.what;
    }
}

TEST(Endpoint, GroupsAndPortsAreCheckedAsTyped) {
    struct Group {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const Group groups[] = {
        {"239.0.0.1", true, 0xEF000001u},   {"224.0.0.0", true, 0xE0000000u},
        {"239.255.255.255", true, 0xEFFFFFFFu}, {"223.255.255.255", false, 0},
        {"240.0.0.1", false, 0},            {"127.0.0.1", false, 0},
        {"239.0.0", false, 0},              {"239.0.0.1.5", false, 0},
        {"239.0.0.256", false, 0},          {"239.00.0.1", false, 0},
        {" 239.0.0.1", false, 0},           {"239.0.0.1 ", false, 0},
        {"239.0.-0.1", false, 0},           {"", false, 0},
        {"example.com", false, 0},          {"239.0.0.1000", false, 0},
    };
    for (const Group& g : groups) {
        uint32_t v = 7;
        std::string why;
        EXPECT_EQ(sonar::parse_multicast_group(g.text, v, why), g.ok) << g.text;
        if (g.ok) EXPECT_EQ(v, g.value) << g.text;
        else EXPECT_FALSE(why.empty()) << g.text;
    }
    struct Port {
        const char* text;
        bool ok;
        uint16_t value;
    };
    const Port ports[] = {{"6001", true, 6001}, {"1", true, 1},      {"65535", true, 65535},
                          {"0", false, 0},      {"65536", false, 0}, {"-1", false, 0},
                          {"+6001", false, 0},  {"60 01", false, 0}, {"", false, 0},
                          {"6001x", false, 0},  {"99999999999", false, 0}};
    for (const Port& p : ports) {
        uint16_t v = 7;
        std::string why;
        EXPECT_EQ(sonar::parse_port(p.text, v, why), p.ok) << p.text;
        if (p.ok) {
            EXPECT_EQ(v, p.value) << p.text;
        }
    }
}

TEST(Trailer, TheLineAfterTheReport) {
    const sonar::frame_trailer t = example_trailer();
    EXPECT_EQ(format_trailer_line(84, t),
              "                frame trailer: 84 bytes, bin 0 at -0.0825221 m, 0.00178646 m per bin\n");
    EXPECT_EQ(format_trailer_line(0, t), "                frame trailer: off (bare frames)\n");
}

// The start-up report says where the words come from; the trailer's source agrees.
TEST(Trailer, SourceLineNamesTheSceneOrTheDump) {
    struct Case {
        const char* replay;
        const char* scene;
        sonar::frame_source source;
        const char* line;
    };
    const Case cases[] = {
        {"", "", sonar::frame_source::simulated,
         "                  microphones: emulated array hearing the built-in scene (simulated echoes)\n"},
        {"", "/etc/sonarray/wall.scene", sonar::frame_source::simulated,
         "                  microphones: emulated array hearing the scene /etc/sonarray/wall.scene "
         "(simulated echoes)\n"},
        // The dump wins: the scene is not read then.
        {"dump.bin", "wall.scene", sonar::frame_source::replayed,
         "                  microphones: replay of the dump dump.bin (recorded words, not live)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source_of(c.replay), c.source) << c.replay << c.scene;
        EXPECT_EQ(format_source_line(source_of(c.replay), c.replay, c.scene), c.line);
    }
    EXPECT_EQ(format_source_line(sonar::frame_source::captured, "", ""),
              "                  microphones: the board's own capture\n");
}

// One row: no step. More rows: the fan runs from fi0 to -fi0 for either sign of
// fi0, as the delay table steers it, so the step carries the sign of -fi0.
TEST(Trailer, RowAnglesFollowTheSteering) {
    ctrl_params_t params;
    chirp_t chirp{40000, 12, 2500, 0};
    params.directions = 1;
    params.fi0 = 0.0f;
    EXPECT_EQ(make_cycle_trailer(params, chirp, 501).angle_step_deg, 0.0f);
    params.fi0 = 35.0f;
    EXPECT_EQ(make_cycle_trailer(params, chirp, 501).angle_step_deg, 0.0f);
    EXPECT_EQ(make_cycle_trailer(params, chirp, 501).angle0_deg, 35.0f);
    struct Fan {
        float fi0;
        uint32_t directions;
        float step;
    };
    const Fan fans[] = {{30.0f, 5, -15.0f}, {-30.0f, 5, 15.0f}, {50.0f, 25, -100.0f / 24.0f},
                        {-50.0f, 25, 100.0f / 24.0f}, {40.0f, 17, -5.0f}, {-7.5f, 2, 15.0f}};
    for (const Fan& f : fans) {
        params.fi0 = f.fi0;
        params.directions = f.directions;
        const sonar::frame_trailer t = make_cycle_trailer(params, chirp, 501);
        EXPECT_EQ(t.angle0_deg, f.fi0) << f.fi0 << " over " << f.directions;
        EXPECT_FLOAT_EQ(t.angle_step_deg, f.step) << f.fi0 << " over " << f.directions;
        EXPECT_NEAR(t.angle_of_row(f.directions - 1), -f.fi0, 1e-4) << "the last row at -fi0";
        EXPECT_EQ(t.angle_step_deg, steering_step_deg(f.fi0, f.directions));
    }
    params.normalize = 2;  // reads the curve but scales linearly
    params.Y0 = 5.0f;
    EXPECT_EQ(make_cycle_trailer(params, chirp, 501).flags, 0);
    EXPECT_EQ(make_cycle_trailer(params, chirp, 501).Y0, 0.0f);
}

}  // namespace

// The frames sonarray sends: both engines' packets byte for byte against the
// reference chain, the image modes, a failed capture, the trailer and the source of
// the words.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/beam_engine.h"
#include "sonar/protocol.h"
#include "sonar/trailer.h"

#include "pipeline_fixture.h"

namespace pipeline {
namespace {

// Both engines must send the reference chain's packets byte for byte.
class PipelineEngine : public Pipeline, public ::testing::WithParamInterface<const char*> {};

// Takes 8 packets from a 3-frame dump, so the order is also checked over the wrap, then compares
// the program's own output with the number of packets that arrived.
TEST_P(PipelineEngine, DistinctFramesComeOutInOrderOnePacketEach) {
    Words dump;
    const ExpectedPackets e = on_config(kConfigA, 3, &dump);
    const std::vector<Packet> want = expected_run(e, dump, {0, 1, 2});
    // If two of the expected packets were equal, a repeated or swapped frame would pass unseen.
    ASSERT_NE(want[0], want[1]);
    ASSERT_NE(want[1], want[2]);
    ASSERT_NE(want[0], want[2]);

    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({}, GetParam())));
    std::size_t received = 0;
    // received is declared outside the loop because the packets still queued after the exit are
    // added to it.
    for (uint32_t n = 0; n < 8; ++n, ++received) {
        const Packet got = rx_.receive_frame(kPacketTimeoutMs);
        ASSERT_EQ(got.size(), e.blen()) << "packet " << n << "\n" << s.log();
        // Packet 7, for example, must be dump frame 7 % 3 = 1.
        EXPECT_EQ(got, want[n % 3]) << "packet " << n;
    }
    // Once the process has exited nothing more can be sent, so reading on until 300 ms of silence
    // gives the final packet count.
    ASSERT_NO_FATAL_FAILURE(end_with_t(s));
    while (!rx_.receive(300).empty()) ++received;

    // One frame-rate line per packet sent, each ended by a carriage return alone.
    const std::string out = s.out();
    // "FPS: " does not occur inside "FPSmax: ", so the two counts stay independent.
    EXPECT_EQ(count_of(out, "FPS: "), received);
    EXPECT_EQ(count_of(out, "   FPSmax: "), received);
    EXPECT_EQ(out.back(), '\r');
    // One line for each of kConfigA's 5 directions, printed a single time because nothing restarts
    // here.
    EXPECT_EQ(count_of(out, "Beam direction "), 5u);

    const std::string log = s.log();
    EXPECT_EQ(count_of(log, "Parameters:\n"), 2u);
    EXPECT_EQ(count_of(log, "Starting\n"), 1u);
    // The last "Parameters:" opens the closing report, so the search for a menu starts from there.
    const std::size_t last = log.rfind("Parameters:\n");
    EXPECT_EQ(log.find("Control menu:", last), std::string::npos) << "no menu after t";
    EXPECT_TRUE(ends_with(log, kReportTailA)) << log;
}

// SONARRAY_LOG_DB and SONARRAY_IMAGING: the rows the engine makes so, and the
// trailer says how they were made.
struct ImageCase {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    // Must be a whole number, since the test passes it to sonarray through int().
    float log_db;
    beam_imaging imaging;
    // The packet without the setting, which the case's must differ from.
    float plain_log_db;
    // Each case differs from its plain form in one setting: Decibel goes from 0 to 40 dB, while
    // CoherenceWeighted keeps 50 dB and changes only das to cf.
    beam_imaging plain_imaging;
};

// The tuple holds the engine's name and the case; every pair is run.
class PipelineImage : public Pipeline,
                      public ::testing::WithParamInterface<std::tuple<const char*, ImageCase>> {};

TEST_P(PipelineImage, FramesSayHowTheyWereMade) {
    const char* const engine = std::get<0>(GetParam());
    const ImageCase& c = std::get<1>(GetParam());
    Words dump;
    const ExpectedPackets e = on_config(kConfigA, 2, &dump);
    // Coherence weights are single precision in the fast engine: its own packet.
    const bool own = c.imaging == beam_imaging::cf && std::string(engine) == "fast";
    // The replay starts at the dump's first frame, and only the first packet is looked at.
    const Words frame = replay_frame(dump, 0, e.frame_words());
    const Packet want = e.packet(frame, c.log_db, c.imaging, own);
    // Without this difference, a program that ignored the setting would pass.
    ASSERT_NE(want, e.packet(frame, c.plain_log_db, c.plain_imaging, own));

    // The int gives "40"; std::to_string of the float itself would give "40.000000".
    std::map<std::string, std::string> settings{{"SONARRAY_LOG_DB", std::to_string(int(c.log_db))}};
    // For das the variable stays unset, so the Decibel case also checks that das is the default.
    if (c.imaging == beam_imaging::cf) settings["SONARRAY_IMAGING"] = "cf";
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay(settings, engine)));
    sonar::frame_trailer t;
    bool has = false;
    const Packet got = rx_.receive_frame(kPacketTimeoutMs, &t, &has);
    ASSERT_EQ(got.size(), e.blen()) << s.log();
    EXPECT_EQ(got, want);
    ASSERT_TRUE(has);
    // Both cases set a log_db above 0, so the conversion is decibel in each.
    EXPECT_EQ(t.conversion, sonar::frame_conversion::decibel);
    // Exact comparison works because 40 and 50 have exact float values.
    EXPECT_EQ(t.log_db, c.log_db);
    EXPECT_EQ(t.imaging, c.imaging == beam_imaging::cf ? sonar::frame_imaging::cf
                                                       : sonar::frame_imaging::das);
    EXPECT_EQ(t.maxval, e.params().maxval);
    end_with_t(s);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PipelineImage,
    ::testing::Combine(
        ::testing::Values("reference", "fast"),
        ::testing::Values(
            ImageCase{"Decibel", 40.0f, beam_imaging::das, 0.0f, beam_imaging::das},
            ImageCase{"CoherenceWeighted", 50.0f, beam_imaging::cf, 50.0f, beam_imaging::das})),
    [](const ::testing::TestParamInfo<std::tuple<const char*, ImageCase>>& i) {
        // Gives names such as Decibel_fast and CoherenceWeighted_reference.
        return std::string(std::get<1>(i.param).name) + "_" + std::get<0>(i.param);
    });

// A failed capture must neither send a packet nor hold up the later ones, and it still uses up its
// dump frame: the packet after frame 3 is frame 5, not 4.
TEST_P(PipelineEngine, FailedCaptureGivesNoPacketForItsFrame) {
    Words dump;
    const ExpectedPackets e = on_config(kConfigA, 7, &dump);
    // Frames 1 to 4 go out, frame 5 fails, then 6 to 9 (dump frames wrap after 7).
    const std::vector<Packet> want = expected_run(e, dump, {0, 1, 2, 3, 5, 6, 7, 8});
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_FAIL_EVERY", "5"}}, GetParam())));
    for (std::size_t n = 0; n < want.size(); ++n) {
        const Packet got = rx_.receive_frame(kPacketTimeoutMs);
        ASSERT_EQ(got.size(), e.blen()) << "packet " << n << "\n" << s.log();
        EXPECT_EQ(got, want[n]) << "packet " << n;
    }
    // Waits instead of reading the log once, as the line comes by another path than the packets
    // and may show up later.
    EXPECT_TRUE(s.wait_log("error: failed chirp capture, skipping\n"));
    end_with_t(s);
}

// Covers every TEST_P of PipelineEngine, the failed capture as well as the frame order.
INSTANTIATE_TEST_SUITE_P(Engines, PipelineEngine, ::testing::Values("reference", "fast"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

// The trailer's fields that the configuration fixes.
void expect_cycle_fields(const sonar::frame_trailer& got, const sonar::frame_trailer& want,
                         const char* what) {
    // Version, size, sound speed and beam rate are compared with literals, not with want, so a
    // change made alike in the program and in the reference still shows. The fields that differ
    // from frame to frame, sequence and capture_ns, are left to the caller.
    EXPECT_EQ(got.version, 2) << what;
    EXPECT_EQ(got.trailer_bytes, 84) << what;
    EXPECT_EQ(got.flags, want.flags) << what;
    EXPECT_EQ(got.source, sonar::frame_source::replayed) << what;  // these runs replay a dump
    EXPECT_EQ(got.conversion, want.conversion) << what;
    // Runs checked here must leave SONARRAY_IMAGING and SONARRAY_LOG_DB unset, or this and the
    // next check fail.
    EXPECT_EQ(got.imaging, sonar::frame_imaging::das) << what;
    EXPECT_EQ(got.log_db, 0.0f) << what;
    EXPECT_EQ(got.bin_m, want.bin_m) << what;
    EXPECT_EQ(got.range0_m, want.range0_m) << what;
    EXPECT_EQ(got.sound_mps, 343.0f) << what;
    // 4800000 / 25 = 192000, where 25 is the second value in both configurations used.
    EXPECT_EQ(got.beam_rate_hz, 192000.0f) << what;
    EXPECT_EQ(got.env_sf, want.env_sf) << what;
    EXPECT_EQ(got.pcm_length, want.pcm_length) << what;
    EXPECT_EQ(got.angle0_deg, want.angle0_deg) << what;
    EXPECT_EQ(got.angle_step_deg, want.angle_step_deg) << what;
    EXPECT_EQ(got.minval, want.minval) << what;
    EXPECT_EQ(got.maxval, want.maxval) << what;
    EXPECT_EQ(got.Y0, want.Y0) << what;
    EXPECT_EQ(got.V0, want.V0) << what;
    EXPECT_EQ(got.treshold, want.treshold) << what;
}

// Wall-clock time in nanoseconds since the epoch. It has to be the system clock, because the
// result is compared with a time stamped by another process; a clock set back during the run would
// upset those bounds.
uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// Checks five trailers on configuration A, changes the file, restarts with r, and checks that the
// fields follow configuration C while the sequence number carries on.
TEST_F(Pipeline, TrailerCarriesTheConfigurationAndCountsAcrossARestart) {
    const ExpectedPackets a = on_config(kConfigA, 3);
    const ExpectedPackets c(dir_, kConfigC);
    // Taken before the child exists, so no capture can be earlier.
    const uint64_t t0 = now_ns();
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    EXPECT_TRUE(s.wait_log("                frame trailer: 84 bytes, bin 0 at -0.0"));

    uint64_t last_seq = 0;
    for (uint64_t n = 0; n < 5; ++n) {
        sonar::frame_trailer t;
        bool has = false;
        const Packet got = rx_.receive_frame(kPacketTimeoutMs, &t, &has);
        ASSERT_EQ(got.size(), a.blen()) << s.log();
        ASSERT_TRUE(has) << "packet " << n;
        expect_cycle_fields(t, a.trailer(), "configuration A");
        // The sequence starts at 0 and rises by one per packet.
        EXPECT_EQ(t.sequence, n);  // nothing is lost on loopback at this rate
        EXPECT_GE(t.capture_ns, t0);
        EXPECT_LE(t.capture_ns, now_ns());
        last_seq = t.sequence;
    }
    // The loop compared the received trailers only with a.trailer(); these lines tie that
    // reference to the values in the configuration.
    EXPECT_EQ(a.trailer().flags, 0);
    EXPECT_EQ(a.trailer().angle0_deg, -50.0f);
    // 5 directions from -50 to 50 degrees leave 4 steps: 100 / 4 = 25.
    EXPECT_EQ(a.trailer().angle_step_deg, 25.0f);

    // The file must be complete before r is typed, since the restart reads it.
    write_config(kConfigC);
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
    sonar::frame_trailer t;
    Packet got;
    // Packets of the old cycle may still be queued, and only their size tells them from the new
    // ones. The loop stops with t and got holding the first packet of C; if 50 packets pass
    // without one, t is still A's and the checks below fail.
    for (int n = 0; n < 50 && got.size() != c.blen(); ++n) {
        got = rx_.receive_frame(kPacketTimeoutMs, &t);
        ASSERT_FALSE(got.empty()) << s.log();
        if (got.size() != c.blen()) last_seq = t.sequence;  // the old cycle's last frames
    }
    expect_cycle_fields(t, c.trailer(), "configuration C");
    EXPECT_GT(t.sequence, last_seq);  // counting on across the restart
    EXPECT_EQ(t.flags, sonar::kTrailerFlagCompensation);
    EXPECT_EQ(t.env_sf, 5u);
    EXPECT_EQ(t.Y0, 900.5f);
    EXPECT_EQ(t.V0, -0.002f);
    EXPECT_EQ(t.treshold, 0.25f);
    EXPECT_EQ(t.angle0_deg, -20.0f);
    // 2 directions from -20 to 20 degrees leave a single step of 40.
    EXPECT_EQ(t.angle_step_deg, 40.0f);
    // One bin is 25 * 5 = 125 clocks at 4.8 MHz, halved for the way out and back: 171.5 * 125 /
    // 4800000 = 0.004466 m.
    EXPECT_NEAR(t.bin_m, 343.0 / 2.0 * 125.0 / 4.8e6, 1e-9);
    EXPECT_NE(t.range0_m, a.trailer().range0_m);  // another window and CIC order
    const uint64_t first_c = t.sequence;
    sonar::frame_trailer next;
    ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs, &next).size(), c.blen());
    // Within the new cycle the numbers again rise by exactly one.
    EXPECT_EQ(next.sequence, first_c + 1);

    end_with_t(s);
}

// Where the words come from, in the start-up report and in every frame's trailer:
// the built-in scene, a scene file, a replayed dump.
struct SourceCase {
    const char* name;
    std::map<std::string, std::string> settings;  // DIR stands for the working directory
    sonar::frame_source source;
    const char* line;  // after the label; DIR as above
};

class PipelineSource : public Pipeline, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(PipelineSource, ReportLineAndTrailerSayWhereTheWordsComeFrom) {
    const SourceCase& c = GetParam();
    // Puts the working directory in place of the first DIR and returns text without DIR unchanged.
    // The cases are built before the fixture has made its temporary directory, so they cannot hold
    // the real path.
    const auto in_dir = [&](std::string v) {
        const std::size_t at = v.find("DIR");
        return at == std::string::npos ? v : v.replace(at, 3, dir_);
    };
    // Writes dump.bin in every case, though only Replay names it; the frame length that all three
    // sources must give comes from here too.
    const ExpectedPackets a = on_config(kConfigA, 1);
    std::ofstream(dir_ + "/one.scene") << "target 0.5 0 0.003\n";
    // Built by hand because replay() sets SONARRAY_REPLAY in every run, which would turn the two
    // scene cases into replays.
    std::map<std::string, std::string> env{{"SONARRAY_PACE", "max"}};
    for (const auto& kv : c.settings) env[kv.first] = in_dir(kv.second);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, env));
    sonar::frame_trailer t;
    bool has = false;
    ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs, &t, &has).size(), a.blen()) << s.log();
    ASSERT_TRUE(has);
    EXPECT_EQ(t.source, c.source);
    // The label's leading spaces and the newline are part of the search, so the whole line must
    // match, not just its text.
    EXPECT_NE(s.log().find("                  microphones: " + in_dir(c.line) + "\n"),
              std::string::npos)
        << s.log();
    end_with_t(s);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PipelineSource,
    ::testing::Values(
        SourceCase{"BuiltInScene", {}, sonar::frame_source::simulated,
                   "emulated array hearing the built-in scene (simulated echoes)"},
        SourceCase{"SceneFile", {{"SONARRAY_SCENE", "DIR/one.scene"}}, sonar::frame_source::simulated,
                   "emulated array hearing the scene DIR/one.scene (simulated echoes)"},
        SourceCase{"Replay", {{"SONARRAY_REPLAY", "DIR/dump.bin"}}, sonar::frame_source::replayed,
                   "replay of the dump DIR/dump.bin (recorded words, not live)"}),
    [](const ::testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });

// Under a service manager: READY=1 once the first frame has left, WATCHDOG=1 while
// frames keep leaving, RELOADING=1 and READY=1 again around a SIGHUP, STOPPING=1 at

TEST_F(Pipeline, TrailerOffSendsBareFrames) {
    Words dump;
    const ExpectedPackets a = on_config(kConfigA, 1, &dump);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_TRAILER", "off"}})));
    // Uses receive, not receive_frame, to compare the datagram as it came: the 84 bytes of a
    // trailer after the frame would break the equality.
    EXPECT_EQ(rx_.receive(kPacketTimeoutMs), a.packet(replay_frame(dump, 0, a.frame_words())))
        << s.log();
    ASSERT_NO_FATAL_FAILURE(end_with_t(s));
    EXPECT_NE(s.log().find("                frame trailer: off (bare frames)\n"), std::string::npos)
        << s.log();
}

}  // namespace
}  // namespace pipeline

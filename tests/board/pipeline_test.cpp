// The board program end to end: the real sonarray in a temporary working directory,
// replaying a crafted dump as fast as it can, its packets received on loopback and
// compared byte for byte with the reference engine run over the same frames here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/beam_engine.h"
#include "child_process.h"
#include "expected_packets.h"
#include "files.h"
#include "group_receiver.h"
#include "notify_socket.h"
#include "kernels/capture.h"
#include "main/beam_delays.h"
#include "src/ctrl_params.h"
#include "sonar/protocol.h"

namespace {

constexpr int kPacketTimeoutMs = 10000;

// 100 chirps/s, 400 beam samples (5 blocks per frame), 5 directions from -50.
const char* const kConfigA = "100 25 4 400 10 40000 0 -50.0 5 50 2 0 2000 0\n";
// 3 directions from -30, 300 samples (4 blocks per frame).
const char* const kConfigB = "100 25 4 300 10 40000 0 -30.0 3 50 2 0 2000 0\n";

// The dump: `frames` frames of `frame_words` words; frame k carries a 40 kHz burst
// (first-order sigma-delta, the same on every microphone) starting at a clock that
// depends on k, so every frame has its echo at a different range.
Words make_dump(uint32_t frames, uint32_t frame_words) {
    Words w;
    w.reserve(std::size_t(frames) * frame_words);
    for (uint32_t k = 0; k < frames; ++k) {
        const uint32_t start = 2000 + 1100 * k, stop = start + 1200;
        float acc = 0.0f;
        for (uint32_t t = 0; t < frame_words; ++t) {
            const float s = (t >= start && t < stop)
                                ? 0.6f * std::sin(2.0f * 3.14159265f * 40000.0f * t / 4800000.0f)
                                : 0.0f;
            const float y = acc >= 0.0f ? 1.0f : -1.0f;
            acc += s - y;
            // Microphone bits; bit 30 marks the frame, and the steering stage drops it.
            w.push_back((y > 0 ? 0x1FFFFFFu : 0u) | (k & 1u) << 30);
        }
    }
    return w;
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(rx_.ok());
    }

    void write_config(const char* text) { std::ofstream(dir_ + "/sonarray.cfg") << text; }
    void write_dump(const Words& w) { ASSERT_TRUE(write_words(dir_ + "/dump.bin", w)); }
    std::map<std::string, std::string> replay(std::map<std::string, std::string> extra = {},
                                              const char* engine = "reference") {
        extra["SONARRAY_REPLAY"] = dir_ + "/dump.bin";
        extra["SONARRAY_PACE"] = "max";
        extra["SONARRAY_ENGINE"] = engine;
        return extra;
    }
    // Packets after `n` frames; the dump's frames must all be told apart.
    std::vector<Packet> expected_run(const ExpectedPackets& e, const Words& dump,
                                     const std::vector<uint32_t>& frames) {
        std::vector<Packet> out;
        for (uint32_t n : frames) out.push_back(e.packet(replay_frame(dump, n, e.frame_words())));
        return out;
    }
    // sonarray on kConfigA and a dump of `frames` frames, its first packet received.
    void start_on_config_a(ChildProcess& s, uint32_t frames) {
        write_config(kConfigA);
        const ExpectedPackets e(dir_, kConfigA);
        write_dump(make_dump(frames, e.frame_words()));
        ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
        ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
    }
    // After a restart: packets of the old cycle may still be on their way; the first
    // packet of `blen` bytes is the new cycle's first (empty when none came).
    Packet first_packet_of(std::size_t blen) {
        Packet got;
        for (int n = 0; n < 50 && got.size() != blen; ++n) {
            got = rx_.receive_frame(kPacketTimeoutMs);
            if (got.empty()) break;
        }
        return got;
    }
    TempDir tmp_{"sonar-pipeline"};  // kept when a test failed
    const std::string dir_ = tmp_.path();
    GroupReceiver rx_;
};

// Both engines must send the reference chain's packets byte for byte.
class PipelineEngine : public Pipeline, public ::testing::WithParamInterface<const char*> {};

TEST_P(PipelineEngine, DistinctFramesComeOutInOrderOnePacketEach) {
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    const Words dump = make_dump(3, e.frame_words());
    write_dump(dump);
    const std::vector<Packet> want = expected_run(e, dump, {0, 1, 2});
    ASSERT_NE(want[0], want[1]);
    ASSERT_NE(want[1], want[2]);
    ASSERT_NE(want[0], want[2]);

    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({}, GetParam())));
    std::size_t received = 0;
    for (uint32_t n = 0; n < 8; ++n, ++received) {
        const Packet got = rx_.receive_frame(kPacketTimeoutMs);
        ASSERT_EQ(got.size(), e.blen()) << "packet " << n << "\n" << s.log();
        EXPECT_EQ(got, want[n % 3]) << "packet " << n;
    }
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    while (!rx_.receive(300).empty()) ++received;

    // One frame-rate line per packet sent, each ended by a carriage return alone.
    const std::string out = s.out();
    EXPECT_EQ(count_of(out, "FPS: "), received);
    EXPECT_EQ(count_of(out, "   FPSmax: "), received);
    EXPECT_EQ(out.back(), '\r');
    EXPECT_EQ(count_of(out, "Beam direction "), 5u);

    const std::string log = s.log();
    EXPECT_EQ(count_of(log, "Parameters:\n"), 2u);
    EXPECT_EQ(count_of(log, "Starting\n"), 1u);
    const std::size_t last = log.rfind("Parameters:\n");
    EXPECT_EQ(log.find("Control menu:", last), std::string::npos) << "no menu after t";
    const std::string tail = "         ethernet packet size: 1017\n";
    EXPECT_EQ(log.compare(log.size() - tail.size(), tail.size(), tail), 0) << log;
}

// SONARRAY_LOG_DB: every row by the decibel conversion, and the trailer says so.
TEST_P(PipelineEngine, DecibelDisplayFramesSayWhatTheyCarry) {
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    const Words dump = make_dump(2, e.frame_words());
    write_dump(dump);
    const Packet want0 = e.packet(replay_frame(dump, 0, e.frame_words()), 40.0f);
    ASSERT_NE(want0, e.packet(replay_frame(dump, 0, e.frame_words())));

    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_LOG_DB", "40"}}, GetParam())));
    sonar::frame_trailer t;
    bool has = false;
    const Packet got = rx_.receive_frame(kPacketTimeoutMs, &t, &has);
    ASSERT_EQ(got.size(), e.blen()) << s.log();
    EXPECT_EQ(got, want0);
    ASSERT_TRUE(has);
    EXPECT_EQ(t.conversion, sonar::frame_conversion::decibel);
    EXPECT_EQ(t.log_db, 40.0f);
    EXPECT_EQ(t.imaging, sonar::frame_imaging::das);
    EXPECT_EQ(t.maxval, e.params().maxval);
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
}

// SONARRAY_IMAGING=cf: the engine's coherence-weighted rows, and the trailer says so.
TEST_P(PipelineEngine, CoherenceWeightedFramesSayHowTheyWereFormed) {
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    const Words dump = make_dump(2, e.frame_words());
    write_dump(dump);
    const bool fast = std::string(GetParam()) == "fast";
    const Words frame = replay_frame(dump, 0, e.frame_words());
    const Packet want = e.packet(frame, 50.0f, beam_imaging::cf, fast);
    ASSERT_NE(want, e.packet(frame, 50.0f, beam_imaging::das, fast));

    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {},
                        replay({{"SONARRAY_IMAGING", "cf"}, {"SONARRAY_LOG_DB", "50"}}, GetParam())));
    sonar::frame_trailer t;
    bool has = false;
    const Packet got = rx_.receive_frame(kPacketTimeoutMs, &t, &has);
    ASSERT_EQ(got.size(), e.blen()) << s.log();
    EXPECT_EQ(got, want);
    ASSERT_TRUE(has);
    EXPECT_EQ(t.imaging, sonar::frame_imaging::cf);
    EXPECT_EQ(t.conversion, sonar::frame_conversion::decibel);
    EXPECT_EQ(t.log_db, 50.0f);
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
}

TEST_P(PipelineEngine, FailedCaptureGivesNoPacketForItsFrame) {
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    const Words dump = make_dump(7, e.frame_words());
    write_dump(dump);
    // Frames 1 to 4 go out, frame 5 fails, then 6 to 9 (dump frames wrap after 7).
    const std::vector<Packet> want = expected_run(e, dump, {0, 1, 2, 3, 5, 6, 7, 8});
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_FAIL_EVERY", "5"}}, GetParam())));
    for (std::size_t n = 0; n < want.size(); ++n) {
        const Packet got = rx_.receive_frame(kPacketTimeoutMs);
        ASSERT_EQ(got.size(), e.blen()) << "packet " << n << "\n" << s.log();
        EXPECT_EQ(got, want[n]) << "packet " << n;
    }
    EXPECT_TRUE(s.wait_log("error: failed chirp capture, skipping\n"));
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

INSTANTIATE_TEST_SUITE_P(Engines, PipelineEngine, ::testing::Values("reference", "fast"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

TEST_F(Pipeline, RestartRereadsTheChangedConfiguration) {
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    const ExpectedPackets b(dir_, kConfigB);
    const Words dump = make_dump(3, a.frame_words());
    write_dump(dump);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    const Packet first = rx_.receive_frame(kPacketTimeoutMs);
    ASSERT_EQ(first, a.packet(replay_frame(dump, 0, a.frame_words()))) << s.log();

    write_config(kConfigB);
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
    // The new cycle's packets come in order from the first frame of the dump, in
    // frames of its own length.
    EXPECT_EQ(first_packet_of(b.blen()), b.packet(replay_frame(dump, 0, b.frame_words())))
        << s.log();
    EXPECT_EQ(rx_.receive_frame(kPacketTimeoutMs), b.packet(replay_frame(dump, 1, b.frame_words())));

    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    const std::string log = s.log();
    EXPECT_EQ(count_of(log, "Parameters:\n"), 3u);
    EXPECT_EQ(count_of(log, "BF # of directions: 3\n"), 2u);  // new cycle and final report
    EXPECT_EQ(count_of(s.out(), "Beam direction  0 delays: "), 2u);
    EXPECT_EQ(count_of(s.out(), "Beam direction  4 delays: "), 1u);
}

// A restart with a file that is refused (unreadable text, a value out of range)
// says why and goes on with the running configuration; once mended, the next r
// takes it.
TEST_F(Pipeline, RefusedFileAtRestartKeepsTheRunningConfiguration) {
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    const ExpectedPackets b(dir_, kConfigB);
    write_dump(make_dump(3, a.frame_words()));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), a.blen()) << s.log();

    const char* const kept =
        "The running configuration stays in use: mend sonarray.cfg and press r again, or send SIGHUP\n";
    write_config("100 25 4 30abc\n");
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("sonarray.cfg:1: cannot read \"30abc\" as field 4 (pcm_length)\n" +
                           std::string(kept)))
        << s.log();
    write_config("100 25 4 400 10 40000 0 -50.0 5 50 2 0 0 0\n");
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("Configuration value out of range: maxval = 0 (accepted: above minval = 0)\n" +
                           std::string(kept)))
        << s.log();
    // Still running, with the first file's frames.
    for (int n = 0; n < 3; ++n) ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), a.blen()) << s.log();
    EXPECT_EQ(count_of(s.log(), "Starting\n"), 1u);

    write_config(kConfigB);
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
    EXPECT_EQ(first_packet_of(b.blen()).size(), b.blen()) << s.log();
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

// SIGHUP reloads as r does, with the console's input ended too (a service has none):
// the next frames carry the new geometry.
TEST_F(Pipeline, SighupReloadsTheChangedConfiguration) {
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    const ExpectedPackets b(dir_, kConfigB);
    const Words dump = make_dump(3, a.frame_words());
    write_dump(dump);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), a.blen()) << s.log();
    s.close_input();
    write_config(kConfigB);
    s.signal_it(SIGHUP);
    ASSERT_TRUE(s.wait_log("SIGHUP: reading sonarray.cfg again\n")) << s.log();
    ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
    EXPECT_EQ(first_packet_of(b.blen()), b.packet(replay_frame(dump, 0, b.frame_words())))
        << s.log();
    EXPECT_EQ(rx_.receive_frame(kPacketTimeoutMs), b.packet(replay_frame(dump, 1, b.frame_words())));
    s.signal_it(SIGTERM);
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_EQ(count_of(s.log(), "BF # of directions: 3\n"), 2u);  // new cycle and final report
}

// A sonarray.cfg that cannot be taken at a restart, by r or by SIGHUP: the reason is
// reported and the board runs on with the running configuration; once mended, the
// next SIGHUP takes it. (At the first start each ends the program with 10.)
struct RestartRefusalCase {
    const char* name;
    void (*spoil)(const std::string& cfg);  // turns the file at this path into the case
    const char* reason;                     // the line that says why
};

class PipelineRestartRefusal : public Pipeline,
                               public ::testing::WithParamInterface<RestartRefusalCase> {};

TEST_P(PipelineRestartRefusal, ReportsWhyAndRunsOn) {
    const RestartRefusalCase& c = GetParam();
    if (std::string(c.name) == "Unreadable" && geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its mode";
    const ExpectedPackets b(dir_, kConfigB);
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_config_a(s, 1));
    const std::string cfg = dir_ + "/sonarray.cfg";
    std::remove(cfg.c_str());
    c.spoil(cfg);
    const std::string kept =
        "The running configuration stays in use: mend sonarray.cfg and press r again, or send SIGHUP\n";
    const std::string refusal = std::string(c.reason) + "\n" + kept;
    s.type("r\n");
    ASSERT_TRUE(s.wait_log(refusal)) << s.log();
    s.signal_it(SIGHUP);
    ASSERT_TRUE(s.wait_log(refusal, 2)) << s.log();
    for (int n = 0; n < 3; ++n) ASSERT_FALSE(rx_.receive_frame(kPacketTimeoutMs).empty()) << s.log();
    EXPECT_EQ(count_of(s.log(), "Starting\n"), 1u);
    EXPECT_EQ(count_of(s.log(), "Cannot read file"), 0u) << s.log();

    ASSERT_EQ(std::system(("chmod -R u+rwx '" + cfg + "' 2>/dev/null; rm -rf '" + cfg + "'").c_str()), 0);
    write_config(kConfigB);
    s.signal_it(SIGHUP);
    ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
    EXPECT_EQ(first_packet_of(b.blen()).size(), b.blen()) << s.log();
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

INSTANTIATE_TEST_SUITE_P(
    Files, PipelineRestartRefusal,
    ::testing::Values(
        RestartRefusalCase{"Missing", [](const std::string&) {},
                           "sonarray.cfg: cannot open: No such file or directory"},
        RestartRefusalCase{"LinkLoop",
                           [](const std::string& cfg) { ASSERT_EQ(symlink(cfg.c_str(), cfg.c_str()), 0); },
                           "sonarray.cfg: cannot open: Too many levels of symbolic links"},
        RestartRefusalCase{"Unreadable",
                           [](const std::string& cfg) {
                               std::ofstream(cfg) << kConfigB;
                               ASSERT_EQ(chmod(cfg.c_str(), 0), 0);
                           },
                           "sonarray.cfg: cannot open: Permission denied"},
        RestartRefusalCase{"Directory", [](const std::string& cfg) { ASSERT_EQ(mkdir(cfg.c_str(), 0755), 0); },
                           "sonarray.cfg: not a regular file (a directory)"},
        RestartRefusalCase{"Fifo", [](const std::string& cfg) { ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0); },
                           "sonarray.cfg: not a regular file (a FIFO)"},
        RestartRefusalCase{"DevZero",
                           [](const std::string& cfg) { ASSERT_EQ(symlink("/dev/zero", cfg.c_str()), 0); },
                           "sonarray.cfg: not a regular file (a character device)"},
        RestartRefusalCase{"Oversized",
                           [](const std::string& cfg) {
                               std::ofstream(cfg) << kConfigB << std::string(kMaxConfigBytes, ' ');  // 46 + 65536
                           },
                           "sonarray.cfg: 65582 bytes is larger than the limit of 65536 bytes"}),
    [](const ::testing::TestParamInfo<RestartRefusalCase>& i) { return std::string(i.param.name); });

// SIGHUP while test.bin is being written: the dump is never cut short (the signal
// reaches the console thread only), and the board reloads and runs on.
TEST_F(Pipeline, SighupDuringARawDumpLeavesAWholeFile) {
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_config_a(s, 1));
    const std::string bin = dir_ + "/test.bin";
    constexpr int kTries = 25;
    for (int n = 0; n < kTries; ++n) {
        s.type("w\n");
        std::this_thread::sleep_for(std::chrono::microseconds(397 * n));  // spread over a frame
        s.signal_it(SIGHUP);
        ASSERT_TRUE(s.wait_log("Starting\n", std::size_t(n) + 2)) << "try " << n << "\n" << s.log();
        ASSERT_TRUE(s.wait_log("Writing captured data to file test.bin\n", std::size_t(n) + 1))
            << "try " << n << "\n" << s.log();
    }
    ASSERT_FALSE(rx_.receive_frame(kPacketTimeoutMs).empty()) << s.log();
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_EQ(read_file(bin).size(), 5u * 10000u);
    EXPECT_EQ(count_of(s.log(), "error:"), 0u) << s.log();
}

TEST_F(Pipeline, RawDumpIsOneCapturedFrame) {
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    const Words dump = make_dump(3, e.frame_words());
    write_dump(dump);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
    s.type("w\n");
    ASSERT_TRUE(s.wait_log("Writing captured data to file test.bin\n")) << s.log();
    // Packets keep coming after the dump.
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_EQ(count_of(s.log(), "Writing captured data"), 1u);

    const std::string bin = read_file(dir_ + "/test.bin");
    ASSERT_EQ(bin.size(), 5u * 10000u);
    int matches = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const Words f = replay_frame(dump, k, e.frame_words());
        std::string bytes;
        for (uint32_t v : f) {
            const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
            bytes.append(b, 4);
        }
        matches += bytes == bin;
    }
    EXPECT_EQ(matches, 1) << "test.bin is not one frame of the dump";
}

TEST_F(Pipeline, UnwritableRawDumpIsReported) {
    ASSERT_EQ(mkdir((dir_ + "/test.bin").c_str(), 0755), 0);  // cannot be opened as a file
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_config_a(s, 1));
    s.type("w\n");
    ASSERT_TRUE(s.wait_log("error: test.bin could not be written")) << s.log();
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

TEST_F(Pipeline, OtherKeysOnlyShowTheMenuAgain) {
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_config_a(s, 1));
    s.type("W R T 7 x\n");
    // The first menu and prompt, then one more for each of the five keys.
    ASSERT_TRUE(s.wait_log("Control menu:\n    w - write raw binary data to file\n"
                           "    r - restart capture process (after update of cfg file)\n"
                           "    t - terminate application\n",
                           1 + 1 + 5))
        << s.log();
    // Each prompt follows its menu: wait for the last one before counting them.
    ASSERT_TRUE(s.wait_log("\n>\n", 1 + 5)) << s.log();
    EXPECT_EQ(count_of(s.log(), "\n>\n"), 1u + 5u);
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    EXPECT_EQ(count_of(s.log(), "Starting\n"), 1u);
    EXPECT_EQ(count_of(s.log(), "Writing captured data"), 0u);
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

// SONARRAY_FRAMES=N: exactly N packets, then the end of t (the closing report, exit
// code 0), whether the console still reads (a pipe kept open) or its input has
// ended (as under a service manager); across a restart the count goes on.
class PipelineFrames : public Pipeline, public ::testing::WithParamInterface<bool> {};

TEST_P(PipelineFrames, EndsLikeTAfterExactlyThatManyPackets) {
    const bool input_open = GetParam();
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    const Words dump = make_dump(3, e.frame_words());
    write_dump(dump);
    const std::vector<Packet> want = expected_run(e, dump, {0, 1, 2, 0, 1});
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_FRAMES", "5"}}, "fast")));
    if (!input_open) s.close_input();
    for (std::size_t n = 0; n < want.size(); ++n) {
        const Packet got = rx_.receive_frame(kPacketTimeoutMs);
        ASSERT_EQ(got.size(), e.blen()) << "packet " << n << "\n" << s.log();
        EXPECT_EQ(got, want[n]) << "packet " << n;
    }
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_TRUE(rx_.receive(300).empty()) << "a packet after the last one counted";
    EXPECT_EQ(count_of(s.out(), "FPS: "), 5u);
    const std::string log = s.log();
    EXPECT_EQ(count_of(log, "Parameters:\n"), 2u);
    const std::string tail = "         ethernet packet size: 1017\n";
    EXPECT_EQ(log.compare(log.size() - tail.size(), tail.size(), tail), 0) << log;
}

TEST_F(Pipeline, FrameCountGoesOnAcrossARestart) {
    constexpr std::size_t kFrames = 1000;  // some seconds: time enough to restart midway
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    write_dump(make_dump(2, e.frame_words()));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {},
                        replay({{"SONARRAY_FRAMES", std::to_string(kFrames)},
                                {"SONARRAY_PACE", "realtime"}},
                               "fast")));
    std::size_t received = 0;
    for (; received < 2; ++received) ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), e.blen());
    s.type("r\n");
    while (received < kFrames && !rx_.receive(kPacketTimeoutMs).empty()) ++received;
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_TRUE(rx_.receive(300).empty()) << "a packet after the last one counted";
    EXPECT_EQ(received, kFrames);
    EXPECT_EQ(count_of(s.out(), "FPS: "), kFrames);
    EXPECT_EQ(count_of(s.log(), "Starting\n"), 2u) << s.log();
}

INSTANTIATE_TEST_SUITE_P(Input, PipelineFrames, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "InputOpen" : "InputEnded");
                         });

class PipelineSignal : public Pipeline, public ::testing::WithParamInterface<int> {};

TEST_P(PipelineSignal, EndOfInputRunsOnAndTheSignalEndsLikeT) {
    write_config(kConfigA);
    const ExpectedPackets e(dir_, kConfigA);
    write_dump(make_dump(2, e.frame_words()));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
    s.close_input();
    for (int n = 0; n < 5; ++n) ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), e.blen()) << n;
    s.signal_it(GetParam());
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    const std::string log = s.log();
    EXPECT_EQ(count_of(log, "Parameters:\n"), 2u);
    const std::string tail = "         ethernet packet size: 1017\n";
    EXPECT_EQ(log.compare(log.size() - tail.size(), tail.size(), tail), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, PipelineSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Start-up failures: exit code, and the lines that say why.
struct StartupCase {
    const char* name;
    const char* config;  // null: no sonarray.cfg
    const char* dump;    // contents of dump.bin; null: a valid one-frame dump
    std::map<std::string, std::string> settings;
    int exit_code;
    std::vector<std::string> log_lines;
    const char* out_text;
};

class PipelineStartup : public Pipeline, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(PipelineStartup, RefusesWithTheRightCodeAndMessage) {
    const StartupCase& c = GetParam();
    if (c.config) write_config(c.config);
    if (c.dump) {
        std::ofstream(dir_ + "/dump.bin", std::ios::binary) << c.dump;
    } else {
        write_dump(make_dump(1, 5 * hw::kBlockWords));
    }
    std::map<std::string, std::string> settings = replay();
    for (const auto& kv : c.settings) settings[kv.first] = kv.second;
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, settings));
    ASSERT_EQ(s.wait_exit(), c.exit_code) << s.log();
    const std::string log = s.log();
    for (const std::string& line : c.log_lines) EXPECT_NE(log.find(line), std::string::npos) << log;
    if (c.out_text) {
        EXPECT_NE(s.out().find(c.out_text), std::string::npos) << s.out();
    }
    EXPECT_EQ(count_of(log, "Starting"), 0u);
    EXPECT_EQ(count_of(log, "unable to open xlnk"), 0u);  // the device opened fine
    EXPECT_TRUE(rx_.receive(200).empty());
}

const char* const kTooLong = "10 25 4 1658 10 40000 0 -50 79 50 2 0 24000 0\n";  // 65508 bytes
const char* const kLongest = "10 25 4 3540 10 40000 0 -50 37 50 2 0 24000 0\n";  // 65507 bytes

INSTANTIATE_TEST_SUITE_P(
    Refusals, PipelineStartup,
    ::testing::Values(
        StartupCase{"MissingConfig", nullptr, nullptr, {}, 10,
                    {"Cannot read file: sonarray.cfg\nsonarray.cfg: cannot open: No such file or directory\n",
                     "copy the default there from config/sonarray.cfg"},
                    "Failed to open config file\r\n"},
        StartupCase{"CpsZero", "0 25 4 2000\n", nullptr, {}, 10,
                    {"Configuration value out of range: cps = 0 (accepted: 1 to 960)\n"}, nullptr},
        StartupCase{"DirectionsZero", "30 25 4 2000 10 40000 0 -50 0\n", nullptr, {}, 10,
                    {"Configuration value out of range: directions = 0 (accepted: 1 to 65490)\n"},
                    nullptr},
        StartupCase{"PacketAboveOneDatagram", kTooLong, nullptr, {}, 10,
                    {"         ethernet packet size: 65508\n"
                     "ERROR: ethernet packet too long (64k is maximum): directions 79 x 829 range "
                     "bins (pcm_length 1658 / env_sf 2) + 17 + a trailer of 84 = 65592 bytes, "
                     "above the 65507 of one datagram\n"},
                    nullptr},
        // The check counts the trailer; the report still gives the frame's own size.
        StartupCase{"PacketWithTrailerAboveOneDatagram", kLongest, nullptr, {}, 10,
                    {"         ethernet packet size: 65507\n"
                     "ERROR: ethernet packet too long (64k is maximum): directions 37 x 1770 range "
                     "bins (pcm_length 3540 / env_sf 2) + 17 + a trailer of 84 = 65591 bytes, "
                     "above the 65507 of one datagram\n"},
                    nullptr},
        StartupCase{"UnreadableNumber", "30abc 25\n", nullptr, {}, 10,
                    {"sonarray.cfg:1: cannot read \"30abc\" as field 1 (cps)\n"}, nullptr},
        StartupCase{"NegativeCps", "# a comment first\n-1 25\n", nullptr, {}, 10,
                    {"sonarray.cfg:2: \"-1\" is outside field 1 (cps) (accepted: a whole number "
                     "from 0 to 4294967295)\n"},
                    nullptr},
        StartupCase{"UnknownPace", kLongest, nullptr, {{"SONARRAY_PACE", "slow"}}, 255,
                    {"ERROR: SONARRAY_PACE: unknown value"}, nullptr},
        StartupCase{"UnknownEngine", kLongest, nullptr, {{"SONARRAY_ENGINE", "gpu"}}, 255,
                    {"ERROR: SONARRAY_ENGINE: unknown value"}, nullptr},
        StartupCase{"FrameCountZero", kLongest, nullptr, {{"SONARRAY_FRAMES", "0"}}, 255,
                    {"ERROR: SONARRAY_FRAMES: unknown value \"0\""}, nullptr},
        // Every capture fails, so no packet is ever sent and the count never reached.
        StartupCase{"FrameCountThatNoFrameReaches", kLongest, nullptr,
                    {{"SONARRAY_FRAMES", "3"}, {"SONARRAY_FAIL_EVERY", "1"}}, 255,
                    {"ERROR: SONARRAY_FRAMES=3 is never reached with SONARRAY_FAIL_EVERY=1: every "
                     "capture fails and no packet is sent\n"},
                    nullptr},
        StartupCase{"EmptyDump", kLongest, "", {}, 255, {"ERROR: SONARRAY_REPLAY: "}, nullptr},
        StartupCase{"PartialWordDump", kLongest, "abcdef", {}, 255, {"ERROR: SONARRAY_REPLAY: "},
                    nullptr},
        StartupCase{"MissingDump", kLongest, nullptr,
                    {{"SONARRAY_REPLAY", "/nonexistent/dump.bin"}}, 255,
                    {"ERROR: SONARRAY_REPLAY: \"/nonexistent/dump.bin\": cannot open"}, nullptr},
        StartupCase{"DeviceAsDump", kLongest, nullptr, {{"SONARRAY_REPLAY", "/dev/zero"}}, 255,
                    {"ERROR: SONARRAY_REPLAY: \"/dev/zero\": not a regular file (a character "
                     "device)\n"},
                    nullptr}),
    [](const ::testing::TestParamInfo<StartupCase>& i) { return std::string(i.param.name); });

// Bare frames (no trailer) may fill the whole datagram.
// A packet far above one datagram (65490 directions of 4096 bins, 268 MB) is refused
// before any buffer is taken: under an address-space limit that two such packet
// buffers would exceed, the refusal is still the packet-size one. (The sanitizers
// reserve more address space than the limit allows, so not under them.)
TEST_F(Pipeline, PacketSizeIsRefusedBeforeAnyBufferIsTaken) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not work under a sanitizer";
#endif
    // A board build runs behind the emulator, which reserves the guest's whole 4 GB
    // address space first: the limit would refuse the emulator, not the program.
    if (target_launcher(SONARRAY_BIN).size() > 1)
        GTEST_SKIP() << "an address-space limit does not work under the emulator";
    write_config("10 25 4 4096 10 40000 0 -50 65490 50 1 0 24000 0\n");
    write_dump(make_dump(1, 5 * hw::kBlockWords));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start("/bin/sh", {"-c", std::string("ulimit -v 400000; exec ") + SONARRAY_BIN}, replay()));
    ASSERT_EQ(s.wait_exit(), 10) << s.log();
    EXPECT_NE(s.log().find("ERROR: ethernet packet too long (64k is maximum): directions 65490 x "
                           "4096 range bins"),
              std::string::npos)
        << s.log();
    EXPECT_EQ(count_of(s.log(), "Failed to allocate"), 0u) << s.log();
}

TEST_F(Pipeline, LongestDatagramStarts) {
    write_config(kLongest);
    const ExpectedPackets e(dir_, kLongest);
    write_dump(make_dump(1, e.frame_words()));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_TRAILER", "off"}})));
    const Packet got = rx_.receive(30000);
    EXPECT_EQ(got.size(), 65507u) << s.log();
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

}  // namespace

namespace {

// The trailer's fields that the configuration fixes.
void expect_cycle_fields(const sonar::frame_trailer& got, const sonar::frame_trailer& want,
                         const char* what) {
    EXPECT_EQ(got.version, 2) << what;
    EXPECT_EQ(got.trailer_bytes, 84) << what;
    EXPECT_EQ(got.flags, want.flags) << what;
    EXPECT_EQ(got.source, sonar::frame_source::replayed) << what;  // these runs replay a dump
    EXPECT_EQ(got.conversion, want.conversion) << what;
    EXPECT_EQ(got.imaging, sonar::frame_imaging::das) << what;
    EXPECT_EQ(got.log_db, 0.0f) << what;
    EXPECT_EQ(got.bin_m, want.bin_m) << what;
    EXPECT_EQ(got.range0_m, want.range0_m) << what;
    EXPECT_EQ(got.sound_mps, 343.0f) << what;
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

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// 2 directions from -20, 500 samples, window 30, sub factor 5, range compensation.
const char* const kConfigC =
    "100 25 3 500 10 40000 0 -20.0 2 30 5 0 2000 1 900.5 -0.002 0 0.25\n";

TEST_F(Pipeline, TrailerCarriesTheConfigurationAndCountsAcrossARestart) {
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    const ExpectedPackets c(dir_, kConfigC);
    write_dump(make_dump(3, a.frame_words()));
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
        EXPECT_EQ(t.sequence, n);  // nothing is lost on loopback at this rate
        EXPECT_GE(t.capture_ns, t0);
        EXPECT_LE(t.capture_ns, now_ns());
        last_seq = t.sequence;
    }
    EXPECT_EQ(a.trailer().flags, 0);
    EXPECT_EQ(a.trailer().angle0_deg, -50.0f);
    EXPECT_EQ(a.trailer().angle_step_deg, 25.0f);

    write_config(kConfigC);
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
    sonar::frame_trailer t;
    Packet got;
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
    EXPECT_EQ(t.angle_step_deg, 40.0f);
    EXPECT_NEAR(t.bin_m, 343.0 / 2.0 * 125.0 / 4.8e6, 1e-9);
    EXPECT_NE(t.range0_m, a.trailer().range0_m);  // another window and CIC order
    const uint64_t first_c = t.sequence;
    sonar::frame_trailer next;
    ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs, &next).size(), c.blen());
    EXPECT_EQ(next.sequence, first_c + 1);

    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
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
    const auto in_dir = [&](std::string v) {
        const std::size_t at = v.find("DIR");
        return at == std::string::npos ? v : v.replace(at, 3, dir_);
    };
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    write_dump(make_dump(1, a.frame_words()));
    std::ofstream(dir_ + "/one.scene") << "target 0.5 0 0.003\n";
    std::map<std::string, std::string> env{{"SONARRAY_PACE", "max"}};
    for (const auto& kv : c.settings) env[kv.first] = in_dir(kv.second);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, env));
    sonar::frame_trailer t;
    bool has = false;
    ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs, &t, &has).size(), a.blen()) << s.log();
    ASSERT_TRUE(has);
    EXPECT_EQ(t.source, c.source);
    EXPECT_NE(s.log().find("                  microphones: " + in_dir(c.line) + "\n"),
              std::string::npos)
        << s.log();
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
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
// the end.
TEST_F(Pipeline, NotifiesReadyAndTheWatchdogWhileFramesLeave) {
    NotifySocket manager(dir_ + "/notify");
    ASSERT_TRUE(manager.ok());
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    write_dump(make_dump(2, a.frame_words()));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {},
                        replay({{"NOTIFY_SOCKET", dir_ + "/notify"}, {"WATCHDOG_USEC", "100000"}})));
    EXPECT_EQ(manager.receive(kPacketTimeoutMs), "READY=1") << s.log();
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();  // a frame had left
    for (int n = 0; n < 3; ++n) ASSERT_EQ(manager.receive(kPacketTimeoutMs), "WATCHDOG=1") << n;

    s.signal_it(SIGHUP);
    std::string m;
    for (int n = 0; n < 1000 && m != "RELOADING=1"; ++n) m = manager.receive(kPacketTimeoutMs);
    ASSERT_EQ(m, "RELOADING=1") << s.log();
    EXPECT_EQ(manager.receive(kPacketTimeoutMs), "READY=1") << s.log();
    s.signal_it(SIGTERM);
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    for (int n = 0; n < 1000 && m != "STOPPING=1" && !m.empty(); ++n) m = manager.receive(1000);
    EXPECT_EQ(m, "STOPPING=1");
}

// A capture that never completes (the interface stalls after frame 5): the frames
// stop, and so do the watchdog's messages, so that the service manager restarts it.
TEST_F(Pipeline, StalledCaptureStopsTheWatchdog) {
    NotifySocket manager(dir_ + "/notify");
    ASSERT_TRUE(manager.ok());
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    write_dump(make_dump(2, a.frame_words()));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {},
                        replay({{"NOTIFY_SOCKET", dir_ + "/notify"},
                                {"WATCHDOG_USEC", "100000"},
                                {"SONARRAY_STALL_AFTER", "5"}})));
    EXPECT_EQ(manager.receive(kPacketTimeoutMs), "READY=1") << s.log();
    // Frames 1 to 5 leave; then nothing, neither frames nor messages, for ten
    // watchdog periods and more.
    int frames = 0;
    while (!rx_.receive(1000).empty()) ++frames;
    EXPECT_EQ(frames, 5) << s.log();
    int pings = 0;
    std::string m;
    while ((m = manager.receive(1000)) == "WATCHDOG=1") ++pings;
    EXPECT_EQ(m, "") << "after " << pings << " pings";
    EXPECT_GE(pings, 1);
    EXPECT_EQ(s.wait_exit(0.1), -1) << "the stalled board is still there, as systemd would find it";
    s.signal_it(SIGKILL);
    EXPECT_EQ(s.wait_exit(), 128 + SIGKILL);
}

// With standard output not a terminal and SONARRAY_STATUS_EVERY set, the frame-rate
// line is a whole line, the first frame's and then one a period, not one per frame.
TEST_F(Pipeline, StatusLinesAreWholeLinesOnePerPeriod) {
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    write_dump(make_dump(2, a.frame_words()));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_STATUS_EVERY", "1"}})));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
    // Run for at least 2.5 s, many frames a period at full pace.
    const auto t0 = std::chrono::steady_clock::now();
    int frames = 1;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(2500))
        frames += !rx_.receive(kPacketTimeoutMs).empty();
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // After the delay table: "FPS: N   FPSmax: N\n" lines, nothing else.
    const std::string out = s.out().substr(s.out().find("FPS: "));
    const std::size_t lines = count_of(out, "FPS: ");
    EXPECT_EQ(count_of(out, "\r"), 0u);
    EXPECT_EQ(count_of(out, "\n"), lines);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        EXPECT_EQ(line.rfind("FPS: ", 0), 0u) << line;
    // The first frame's line, then at most one a second while it ran.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, std::size_t(seconds) + 2u) << frames << " frames";
    EXPECT_GT(frames, int(lines) * 5);
}

TEST_F(Pipeline, TrailerOffSendsBareFrames) {
    write_config(kConfigA);
    const ExpectedPackets a(dir_, kConfigA);
    const Words dump = make_dump(1, a.frame_words());
    write_dump(dump);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_TRAILER", "off"}})));
    EXPECT_EQ(rx_.receive(kPacketTimeoutMs), a.packet(replay_frame(dump, 0, a.frame_words())))
        << s.log();
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_NE(s.log().find("                frame trailer: off (bare frames)\n"), std::string::npos)
        << s.log();
}

}  // namespace

// Restarts: r and SIGHUP read sonarray.cfg again; a file refused at a restart
// leaves the running configuration in use.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "src/ctrl_params.h"

#include "pipeline_fixture.h"

namespace pipeline {
namespace {

// sonarray reloading kConfigA's file as kConfigB's, on a dump of three frames.
class PipelineReload : public Pipeline {
protected:
    // Starts on kConfigA; its first packet is the dump's first frame. The file then
    // holds kConfigB.
    void start_on_a(ChildProcess& s) {
        const ExpectedPackets a = on_config(kConfigA, 3, &dump_);
        ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
        ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs),
                  a.packet(replay_frame(dump_, 0, a.frame_words())))
            << s.log();
        write_config(kConfigB);
    }
    // A new cycle has begun, and its packets come in order from the first frame of
    // the dump, in frames of its own length.
    void expect_cycle_of_b(ChildProcess& s) {
        const ExpectedPackets b(dir_, kConfigB);
        ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
        EXPECT_EQ(first_packet_of(b.blen()), b.packet(replay_frame(dump_, 0, b.frame_words())))
            << s.log();
        EXPECT_EQ(rx_.receive_frame(kPacketTimeoutMs),
                  b.packet(replay_frame(dump_, 1, b.frame_words())));
    }
    Words dump_;
};

TEST_F(PipelineReload, RestartRereadsTheChangedConfiguration) {
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_a(s));
    s.type("r\n");
    ASSERT_NO_FATAL_FAILURE(expect_cycle_of_b(s));
    ASSERT_NO_FATAL_FAILURE(end_with_t(s));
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
    const ExpectedPackets a = on_config(kConfigA, 3);
    const ExpectedPackets b(dir_, kConfigB);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), a.blen()) << s.log();

    write_config("100 25 4 30abc\n");
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("sonarray.cfg:1: cannot read \"30abc\" as field 4 (pcm_length)\n" +
                           std::string(kRunningConfigurationKept)))
        << s.log();
    write_config("100 25 4 400 10 40000 0 -50.0 5 50 2 0 0 0\n");
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("Configuration value out of range: maxval = 0 (accepted: above minval = 0)\n" +
                           std::string(kRunningConfigurationKept)))
        << s.log();
    // Still running, with the first file's frames.
    for (int n = 0; n < 3; ++n) ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), a.blen()) << s.log();
    EXPECT_EQ(count_of(s.log(), "Starting\n"), 1u);

    write_config(kConfigB);
    s.type("r\n");
    ASSERT_TRUE(s.wait_log("Starting\n", 2)) << s.log();
    EXPECT_EQ(first_packet_of(b.blen()).size(), b.blen()) << s.log();
    end_with_t(s);
}

// SIGHUP reloads as r does, with the console's input ended too (a service has none):
// the next frames carry the new geometry.
TEST_F(PipelineReload, SighupReloadsTheChangedConfiguration) {
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_a(s));
    s.close_input();
    s.signal_it(SIGHUP);
    ASSERT_TRUE(s.wait_log("SIGHUP: reading sonarray.cfg again\n")) << s.log();
    ASSERT_NO_FATAL_FAILURE(expect_cycle_of_b(s));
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
    const std::string refusal = std::string(c.reason) + "\n" + kRunningConfigurationKept;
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
    end_with_t(s);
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

}  // namespace
}  // namespace pipeline

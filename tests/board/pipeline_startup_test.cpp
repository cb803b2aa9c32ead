// Start-up: the refusals of the configuration, the settings and the dump, with
// their exit codes and messages, and the largest packets.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hardware/hardware.h"

#include "pipeline_fixture.h"

namespace pipeline {
namespace {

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
    const ExpectedPackets e = on_config(kLongest, 1);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_TRAILER", "off"}})));
    const Packet got = rx_.receive(30000);
    EXPECT_EQ(got.size(), 65507u) << s.log();
    end_with_t(s);
}

}  // namespace
}  // namespace pipeline

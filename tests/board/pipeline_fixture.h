#pragma once
// The board program end to end: the real sonarray in a temporary working directory,
// replaying a crafted dump as fast as it can, its packets received on loopback and
// compared byte for byte with the reference engine run over the same frames here.
// The fixture and the configurations that the pipeline tests share.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_packets.h"
#include "files.h"
#include "group_receiver.h"

namespace pipeline {

constexpr int kPacketTimeoutMs = 10000;

// 100 chirps/s, 400 beam samples (5 blocks per frame), 5 directions from -50.
inline const char* const kConfigA = "100 25 4 400 10 40000 0 -50.0 5 50 2 0 2000 0\n";
// 3 directions from -30, 300 samples (4 blocks per frame).
inline const char* const kConfigB = "100 25 4 300 10 40000 0 -30.0 3 50 2 0 2000 0\n";
// 2 directions from -20, 500 samples, window 30, sub factor 5, range compensation.
inline const char* const kConfigC =
    "100 25 3 500 10 40000 0 -20.0 2 30 5 0 2000 1 900.5 -0.002 0 0.25\n";

// The closing report's last line at kConfigA.
inline const char* const kReportTailA = "         ethernet packet size: 1017\n";
// What a refused file at a restart is followed by.
inline const char* const kRunningConfigurationKept =
    "The running configuration stays in use: mend sonarray.cfg and press r again, or send SIGHUP\n";

// The dump: `frames` frames of `frame_words` words; frame k carries a 40 kHz burst
// (first-order sigma-delta, the same on every microphone) starting at a clock that
// depends on k, so every frame has its echo at a different range.
Words make_dump(uint32_t frames, uint32_t frame_words);

// True when `text` ends with `tail`.
bool ends_with(const std::string& text, const std::string& tail);

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(rx_.ok());
    }

    void write_config(const char* text);
    void write_dump(const Words& w);
    // `config` as sonarray.cfg and a dump of `frames` of its frames (into *dump when
    // given): what sonarray sends on them.
    ExpectedPackets on_config(const char* config, uint32_t frames, Words* dump = nullptr);
    std::map<std::string, std::string> replay(std::map<std::string, std::string> extra = {},
                                              const char* engine = "reference");
    // Packets after `n` frames; the dump's frames must all be told apart.
    std::vector<Packet> expected_run(const ExpectedPackets& e, const Words& dump,
                                     const std::vector<uint32_t>& frames);
    // sonarray on kConfigA and a dump of `frames` frames, its first packet received.
    void start_on_config_a(ChildProcess& s, uint32_t frames);
    // After a restart: packets of the old cycle may still be on their way; the first
    // packet of `blen` bytes is the new cycle's first (empty when none came).
    Packet first_packet_of(std::size_t blen);
    // Types t and waits for the exit: code 0.
    void end_with_t(ChildProcess& s);

    TempDir tmp_{"sonar-pipeline"};  // kept when a test failed
    const std::string dir_ = tmp_.path();
    GroupReceiver rx_;
};

}  // namespace pipeline

// The board build and the native build of sonarray send the same packets: each
// program replays the same dump (and then hears the built-in scene) for a fixed
// number of frames, with either engine, and the packets are compared byte for
// byte. This test runs in the cross build under the emulator; the native program
// runs directly (the host runs it), the board's through the emulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_packets.h"
#include "files.h"
#include "group_receiver.h"
#include "sonar/protocol.h"
#include "sonar/trailer.h"

namespace {

struct Case {
    const char* name;
    const char* engine;
    bool replay;      // a dump; otherwise the built-in scene
    uint32_t frames;  // packets per run
};

// The frame's capture time, the one field that differs between two runs, zeroed
// in the packet's trailer (the rest of the trailer, its sequence number included,
// must agree).
Packet without_capture_time(Packet p) {
    if (p.size() < sonar::kHeaderBytes) return p;
    const sonar::packet_header_t h = sonar::read_header(p.data());
    const std::size_t image_end = sonar::kHeaderBytes + std::size_t(h.height) * h.width;
    sonar::frame_trailer t;
    if (sonar::decode_trailer(p.data(), p.size(), image_end, &t))
        sonar::encode_trailer_frame(p.data() + image_end, t.sequence, 0);
    return p;
}

// A dump whose frames all differ: pseudo-random words (every microphone bit and the
// unused high bits set at random), 1.5 frames long so that the replay wraps
// mid-frame.
Words random_dump(uint32_t words) {
    Words w(words);
    uint32_t x = 0x9E3779B9u;
    for (uint32_t& v : w) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = x & ~(1u << 29);  // no failed-capture marks
    }
    return w;
}

std::vector<Packet> run(const std::string& program, const std::string& dir, const Case& c,
                        std::string& log) {
    GroupReceiver rx;
    EXPECT_TRUE(rx.ok());
    std::map<std::string, std::string> env{{"SONARRAY_PACE", "max"},
                                           {"SONARRAY_ENGINE", c.engine},
                                           {"SONARRAY_FRAMES", std::to_string(c.frames)}};
    if (c.replay) env["SONARRAY_REPLAY"] = dir + "/dump.bin";
    ChildProcess s(dir);
    std::vector<Packet> got;
    if (!s.start(program, {}, env)) {
        ADD_FAILURE() << "cannot start " << program;
        return got;
    }
    for (uint32_t n = 0; n < c.frames; ++n) {
        Packet p = rx.receive(120000);
        if (p.empty()) break;
        got.push_back(without_capture_time(std::move(p)));
    }
    EXPECT_EQ(s.wait_exit(120), 0) << program << "\n" << s.log();
    log = s.log();
    return got;
}

class CrossBuild : public ::testing::TestWithParam<Case> {};

TEST_P(CrossBuild, BoardAndNativeProgramsSendTheSamePackets) {
    const Case& c = GetParam();
    TempDir dir("sonar-cross-build");
    const std::string config = read_file(SONAR_DEFAULT_CONFIG);
    ASSERT_FALSE(config.empty());
    std::ofstream(dir.file("sonarray.cfg")) << config;
    const ExpectedPackets e(dir.path(), config);
    ASSERT_TRUE(write_words(dir.file("dump.bin"), random_dump(e.frame_words() * 3 / 2)));

    std::string native_log, board_log;
    const std::vector<Packet> native = run(SONAR_NATIVE_SONARRAY, dir.path(), c, native_log);
    const std::vector<Packet> board = run(SONARRAY_BIN, dir.path(), c, board_log);
    ASSERT_EQ(native.size(), c.frames) << native_log;
    ASSERT_EQ(board.size(), c.frames) << board_log;
    for (uint32_t n = 0; n < c.frames; ++n) {
        EXPECT_GE(native[n].size(), e.blen()) << "packet " << n;
        EXPECT_TRUE(board[n] == native[n]) << "packet " << n << " differs";
    }
    if (c.replay) {
        EXPECT_NE(native[0], native[1]) << "the dump's frames must differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, CrossBuild,
                         ::testing::Values(Case{"ReplayFast", "fast", true, 3},
                                           Case{"ReplayReference", "reference", true, 2},
                                           Case{"SceneFast", "fast", false, 3},
                                           Case{"SceneReference", "reference", false, 2}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace

// Two boards in one process: each board_state with its own configuration, offload
// device, sender and worker threads, run at the same time. Each must send exactly
// the packets it sends when it runs alone, so nothing of one board reaches the other.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "group_receiver.h"
#include "main/pipeline.h"
#include "platform/platform.h"
#include "sonar/trailer.h"
#include "src/eth_server_mcast.h"

namespace {

constexpr int kPacketTimeoutMs = 10000;
constexpr uint32_t kPackets = 6;  // each board ends, as for SONARRAY_FRAMES, after these

// A board's part of the test: its sonarray.cfg, engine and port.
struct BoardCase {
    const char* name;
    const char* config;
    engine_kind engine;
    uint16_t port;
};

// 5 directions from -50, 400 samples, the fast engine.
const BoardCase kBoardA{"a", "100 25 4 400 10 40000 0 -50.0 5 50 2 0 2000 0\n", engine_kind::fast,
                        6101};
// 3 directions from -20, 300 samples, window 30, sub factor 5, range compensation,
// the reference engine.
const BoardCase kBoardB{"b",
                        "100 25 3 300 10 40000 0 -20.0 3 30 5 0 2000 1 900.5 -0.002 0 0.25\n",
                        engine_kind::reference, 6102};

// What a board sent: its frames (trailers taken off) and their sequence numbers.
struct Sent {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint64_t> sequences;
};

// One board on the emulated array hearing the built-in scene, as fast as it goes,
// its first start-up cycle prepared; run() sends its kPackets packets and returns.
class TestBoard {
public:
    TestBoard(const TempDir& dir, const BoardCase& c) : rx_(c.port) {
        board_.config_file = dir.file(std::string(c.name) + ".cfg");
        std::ofstream(board_.config_file) << c.config;
        board_.settings.engine = c.engine;
        board_.settings.frames = kPackets;
        board_.settings.port = c.port;
        platform::Settings device;
        device.pace = platform::Pace::max;
        std::string err;
        ok_ = rx_.ok() && board_.offload.open(device, err) &&
              eth_setup_mcast(board_.sender, board_.settings.group.c_str(), c.port) == 0;
        if (ok_) ok_ = prepare_cycle(board_);
    }
    bool ok() const { return ok_; }

    void run() { run_workers(board_); }

    Sent received() {
        Sent s;
        for (uint32_t n = 0; n < kPackets; ++n) {
            sonar::frame_trailer t;
            bool has = false;
            s.frames.push_back(rx_.receive_frame(kPacketTimeoutMs, &t, &has));
            s.sequences.push_back(has ? t.sequence : ~uint64_t{0});
        }
        return s;
    }
    // Nothing beyond the packets counted.
    bool quiet() { return rx_.receive(300).empty(); }

private:
    board_state board_;
    GroupReceiver rx_;
    bool ok_ = false;
};

Sent alone(const TempDir& dir, const BoardCase& c) {
    TestBoard b(dir, c);
    EXPECT_TRUE(b.ok()) << c.name;
    b.run();
    EXPECT_TRUE(b.ok());
    Sent s = b.received();
    EXPECT_TRUE(b.quiet()) << c.name;
    return s;
}

void expect_same(const Sent& got, const Sent& want, const char* what) {
    ASSERT_EQ(got.frames.size(), want.frames.size()) << what;
    for (std::size_t n = 0; n < want.frames.size(); ++n) {
        EXPECT_FALSE(got.frames[n].empty()) << what << " packet " << n;
        EXPECT_EQ(got.frames[n], want.frames[n]) << what << " packet " << n;
        EXPECT_EQ(got.sequences[n], n) << what << " packet " << n;
    }
}

TEST(BoardInstances, TwoBoardsAtOnceEachSendOnlyTheirOwnPackets) {
    TempDir dir("sonar-boards");
    ASSERT_FALSE(dir.path().empty());
    const Sent want_a = alone(dir, kBoardA);
    const Sent want_b = alone(dir, kBoardB);
    ASSERT_NE(want_a.frames[0].size(), want_b.frames[0].size());  // two geometries

    TestBoard a(dir, kBoardA);
    TestBoard b(dir, kBoardB);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    std::thread run_a([&a] { a.run(); });
    std::thread run_b([&b] { b.run(); });
    run_a.join();
    run_b.join();
    expect_same(a.received(), want_a, "board a");
    expect_same(b.received(), want_b, "board b");
    EXPECT_TRUE(a.quiet());
    EXPECT_TRUE(b.quiet());
}

}  // namespace

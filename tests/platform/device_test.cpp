// The device over every microphone backend: the properties every backend shares
// (block size, word layout, repeatability, fault injection, pacing), run as one
// table of backends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/platform.h"
#include "platform/scene.h"
#include "test_support.h"

namespace {

using platform::Device;
using platform::MicSource;
using platform::Pace;
using platform::Settings;
using platform_test::ManualClock;
using platform_test::TempFile;

constexpr uint32_t kBlocks = 2;  // blocks per frame in these tests
constexpr uint32_t kBlock = 2500;

// A dump of 3.4 frames of distinct words that keep bits 25..31 clear.
std::vector<uint32_t> replay_words() {
    std::vector<uint32_t> w(17000);
    for (uint32_t i = 0; i < w.size(); ++i) w[i] = (i * 2654435761u) & 0x01FFFFFFu;
    return w;
}

struct Backend {
    const char* name;
    std::function<std::unique_ptr<MicSource>()> make;
};

class DeviceBackends : public ::testing::TestWithParam<Backend> {
protected:
    std::unique_ptr<Device> open(Settings s, std::shared_ptr<ManualClock> clock = nullptr) {
        if (!clock) clock = std::make_shared<ManualClock>();
        auto d = Device::open_with(s, GetParam().make(), clock);
        d->start_cycle(kBlocks);
        return d;
    }
    // One frame: a chirp (a short burst of drive words), then the frame's blocks.
    static std::vector<uint32_t> frame(Device& d) {
        auto& tx = d.transmitter();
        tx.begin_burst();
        for (int i = 0; i < 100; ++i) tx.write(0x2000);
        tx.write(0);
        for (int i = 0; i < 5000; ++i) tx.write(static_cast<uint16_t>(0x4000 | ((i / 1250) & 1)));
        tx.write(0);
        tx.end_burst();
        d.chirp_sent();
        std::vector<uint32_t> w(kBlocks * kBlock);
        for (uint32_t b = 0; b < kBlocks; ++b) d.read_block(&w[b * kBlock]);
        return w;
    }
};

Settings max_pace() {
    Settings s;
    s.pace = Pace::max;
    return s;
}

TEST_P(DeviceBackends, BlocksAreExactly2500WordsWithBits25To31Clear) {
    auto d = open(max_pace());
    d->chirp_sent();
    std::vector<uint32_t> buf(kBlock + 1, 0xDEADBEEFu);
    for (int i = 0; i < 5; ++i) {  // past the frame's end too
        d->read_block(buf.data());
        EXPECT_EQ(buf[kBlock], 0xDEADBEEFu) << "guard word after the block was written";
        for (uint32_t t = 0; t < kBlock; ++t) ASSERT_EQ(buf[t] & 0xFE000000u, 0u) << "word " << t;
    }
}

TEST_P(DeviceBackends, TwoDevicesGiveTheSameFrames) {
    auto a = open(max_pace());
    auto b = open(max_pace());
    for (int f = 0; f < 4; ++f) EXPECT_EQ(frame(*a), frame(*b)) << "frame " << f + 1;
}

TEST_P(DeviceBackends, FaultInjectionMarksTheLastWordOfEveryNthFrame) {
    Settings s = max_pace();
    s.fail_every = 3;
    auto d = open(s);
    auto clean = open(max_pace());
    for (int cycle = 0; cycle < 2; ++cycle) {
        // Counting starts again with every start-up cycle.
        d->start_cycle(kBlocks);
        clean->start_cycle(kBlocks);
        for (uint32_t f = 1; f <= 7; ++f) {
            std::vector<uint32_t> got = frame(*d);
            std::vector<uint32_t> want = frame(*clean);
            if (f % 3 == 0) want.back() |= 0x20000000u;
            EXPECT_EQ(got, want) << "cycle " << cycle << " frame " << f;
        }
    }
}

// A stalled interface gives frames 1 .. stall_after, then holds its reader: the
// read of the next frame's first block does not return.
TEST_P(DeviceBackends, StallHoldsTheReaderAfterThatManyFrames) {
    Settings s = max_pace();
    s.stall_after = 2;
    auto d = open(s);
    auto clean = open(max_pace());
    for (int f = 1; f <= 2; ++f) EXPECT_EQ(frame(*d), frame(*clean)) << "frame " << f;
    d->chirp_sent();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([dev = d.get(), returned] {
        std::vector<uint32_t> w(kBlock);
        dev->read_block(w.data());
        *returned = true;
    });
    reader.detach();  // it never ends; it touches the device no more
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(*returned);
}

TEST_P(DeviceBackends, RealtimePacingGivesAFrameWhenItsLastWordIsThere) {
    // Block b is complete (b + 1) x 2500 clocks of 4.8 MHz after the chirp. Three
    // blocks read from a chirp at 5 ms: the deadlines slept on, from the chirp.
    using ns = std::chrono::nanoseconds;
    auto paced_reads = [&](bool frame_length) {
        auto clock = std::make_shared<ManualClock>();
        auto d = Device::open_with(Settings{}, GetParam().make(), clock);
        if (frame_length) d->start_cycle(kBlocks);
        clock->advance(std::chrono::milliseconds(5));
        const auto t0 = clock->now();
        d->chirp_sent();
        std::vector<uint32_t> buf(kBlock);
        for (int b = 0; b < 3; ++b) d->read_block(buf.data());
        std::vector<ns> from_chirp;
        for (const auto& t : clock->sleeps) from_chirp.push_back(t - t0);
        // The next chirp starts a new time base.
        clock->advance(std::chrono::microseconds(700));
        const auto t1 = clock->now();
        d->chirp_sent();
        for (uint32_t b = 0; b < kBlocks; ++b) d->read_block(buf.data());
        const auto last =
            clock->sleeps.empty() ? platform::Clock::time_point{} : clock->sleeps.back();
        EXPECT_EQ(last, t1 + ns(1041666));
        return from_chirp;
    };
    // The blocks before the frame's last at once, the last when the frame's words are
    // all there, and a block read past the frame when its own are.
    EXPECT_EQ(paced_reads(true), (std::vector<ns>{ns(1041666), ns(1562500)}));
    // Before start_cycle has set the frame length, every block waits for its words.
    EXPECT_EQ(paced_reads(false), (std::vector<ns>{ns(520833), ns(1041666), ns(1562500)}));
}

TEST_P(DeviceBackends, MaxPaceNeverSleeps) {
    auto clock = std::make_shared<ManualClock>();
    auto d = open(max_pace(), clock);
    frame(*d);
    frame(*d);
    EXPECT_TRUE(clock->sleeps.empty());
}

TEST_P(DeviceBackends, ReadingBeforeTheFirstChirpStartsAFrame) {
    Settings s = max_pace();
    s.fail_every = 1;
    auto d = open(s);
    std::vector<uint32_t> w(kBlocks * kBlock);
    for (uint32_t b = 0; b < kBlocks; ++b) d->read_block(&w[b * kBlock]);
    EXPECT_NE(w.back() & 0x20000000u, 0u);
}

std::vector<Backend> backends() {
    static std::shared_ptr<TempFile> dump =
        std::make_shared<TempFile>(platform_test::dump_bytes(replay_words()));
    return {
        {"quiet", [] { return platform::make_quiet_source(); }},
        {"replay",
         [] {
             std::string error;
             auto s = platform::make_replay_source(dump->path(), error);
             EXPECT_TRUE(s) << error;
             return s;
         }},
        {"scene", [] { return platform::make_scene_source(platform::builtin_scene(), 3); }},
    };
}

INSTANTIATE_TEST_SUITE_P(Platform, DeviceBackends, ::testing::ValuesIn(backends()),
                         [](const ::testing::TestParamInfo<Backend>& i) { return i.param.name; });

TEST(QuietSource, MicrophonesAtRestToggleEveryClock) {
    auto q = platform::make_quiet_source();
    q->start_cycle(kBlocks);
    for (int f = 0; f < 2; ++f) {
        q->begin_frame(nullptr, 0);
        std::vector<uint32_t> w(kBlock);
        for (int b = 0; b < 2; ++b) {
            q->read_block(w.data());
            for (uint32_t t = 0; t < kBlock; ++t)
                ASSERT_EQ(w[t], (t % 2 == 0) ? 0x01FFFFFFu : 0u) << "frame " << f << " word " << t;
        }
    }
}

TEST(DeviceOpen, ReplayFailureIsReported) {
    Settings s;
    s.replay = "/nonexistent/dump.bin";
    std::string error;
    EXPECT_EQ(Device::open(s, error), nullptr);
    EXPECT_EQ(error, "SONARRAY_REPLAY: \"/nonexistent/dump.bin\": cannot open: No such file or directory");
}

TEST(DeviceOpen, ReplaySettingSelectsTheDump) {
    TempFile f(platform_test::dump_bytes(std::vector<uint32_t>(2500, 0x00012345u)));
    Settings s = max_pace();
    s.replay = f.path();
    std::string error;
    auto d = Device::open(s, error);
    ASSERT_TRUE(d) << error;
    d->start_cycle(1);
    d->chirp_sent();
    std::vector<uint32_t> w(kBlock);
    d->read_block(w.data());
    EXPECT_EQ(w, std::vector<uint32_t>(kBlock, 0x00012345u));
}

// A backend that records what the device hands it.
class SpySource final : public MicSource {
public:
    struct Log {
        std::vector<double> times;
        std::vector<std::vector<uint16_t>> bursts;
    };
    explicit SpySource(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void start_cycle(uint32_t) override {}
    void set_frame_time(double s) override { log_->times.push_back(s); }
    void begin_frame(const uint16_t* b, std::size_t n) override {
        log_->bursts.emplace_back(b, b + n);
    }
    void read_block(uint32_t* w) override { std::fill(w, w + kBlock, 0u); }

private:
    std::shared_ptr<Log> log_;
};

TEST(Device, EveryChirpHandsTheLastBurstAndTheSceneTimeToTheBackend) {
    auto log = std::make_shared<SpySource::Log>();
    auto clock = std::make_shared<ManualClock>();
    auto d = Device::open_with(max_pace(), std::make_unique<SpySource>(log), clock);
    d->start_cycle(1);
    clock->advance(std::chrono::milliseconds(250));
    d->transmitter().begin_burst();
    d->transmitter().write(0x4001);
    d->transmitter().write(0x4000);
    d->transmitter().end_burst();
    d->chirp_sent();
    clock->advance(std::chrono::milliseconds(250));
    d->transmitter().begin_burst();
    d->transmitter().write(0x2000);
    // A burst being written does not replace the last complete one.
    d->chirp_sent();
    ASSERT_EQ(log->times.size(), 2u);
    EXPECT_DOUBLE_EQ(log->times[0], 0.25);
    EXPECT_DOUBLE_EQ(log->times[1], 0.5);
    const std::vector<uint16_t> burst = {0x4001, 0x4000};
    EXPECT_EQ(log->bursts[0], burst);
    EXPECT_EQ(log->bursts[1], burst);
}

TEST(DeviceOpen, WithoutReplayOrSceneTheArrayHearsTheBuiltInScene) {
    std::string error;
    auto d = Device::open(max_pace(), error);
    ASSERT_TRUE(d) << error;
    auto want = platform::make_scene_source(platform::builtin_scene());
    d->start_cycle(kBlocks);
    want->start_cycle(kBlocks);
    d->transmitter().begin_burst();
    chirp2s_hw(40000, 2500, 12, 0, d->transmitter());
    d->transmitter().end_burst();
    d->chirp_sent();
    const std::vector<uint16_t>& burst = d->transmitter().last_burst();
    want->begin_frame(burst.data(), burst.size());
    std::vector<uint32_t> a(kBlock), b(kBlock);
    for (uint32_t i = 0; i < kBlocks; ++i) {
        d->read_block(a.data());
        want->read_block(b.data());
        EXPECT_EQ(a, b) << "block " << i;
    }
}

}  // namespace

// The software offload layer: memory, the cycle counter, and the capture-side stubs
// over the emulated platform (a replayed dump as the microphone backend).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "kernels/capture.h"
#include "kernels/wavgen.h"
#include "offload/sds_lib.h"

// The sanitizers' allocator aborts on an impossible request unless told to fail it
// like the system allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(OffloadMemory, AlignedAndNullWhenItCannotBeTaken) {
    for (std::size_t size : {std::size_t(0), std::size_t(17), std::size_t(210000)}) {
        void* m = sds_alloc_non_cacheable(size);
        ASSERT_NE(m, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 4096, 0u) << size;
        sds_free(m);
    }
    EXPECT_EQ(sds_alloc_non_cacheable(SIZE_MAX / 2), nullptr);
    sds_free(nullptr);
}

TEST(OffloadClock, CountsForwardAndAveragesPerStart) {
    const uint64_t a = sds_clock_counter();
    const uint64_t b = sds_clock_counter();
    EXPECT_GE(b, a);
    sds_utils::perf_counter c;
    EXPECT_EQ(c.avg_cpu_cycles(), 0u);
    c.tot = 1001;
    c.calls = 2;
    EXPECT_EQ(c.avg_cpu_cycles(), 500u);
    sds_utils::perf_counter d;
    d.start();
    d.stop();
    d.start();
    d.stop();
    EXPECT_EQ(d.calls, 2u);
    EXPECT_GE(d.cnt, a);
}

// The counter runs at the processor's 666666667 Hz. Between two readings it must
// advance by the cycles of the steady time that surely passed between them (read
// inside) and by no more than those of the time read around them; both bounds come
// from the same clock, so a loaded machine moves them together.
TEST(OffloadClock, RunsAtTheProcessorClockRate) {
    using clock = std::chrono::steady_clock;
    const auto cycles = [](clock::duration d) {
        return std::chrono::duration<double>(d).count() * 666666667.0;
    };
    const clock::time_point a = clock::now();
    const uint64_t c0 = sds_clock_counter();
    const clock::time_point b = clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const clock::time_point c = clock::now();
    const uint64_t c1 = sds_clock_counter();
    const clock::time_point d = clock::now();
    const double counted = double(c1 - c0);
    EXPECT_GE(counted, cycles(c - b) - 2.0);
    EXPECT_LE(counted, cycles(d - a) + 2.0);
}

// Opens the device on a replayed dump of two frames of 2 blocks, words numbered.
class OffloadDevice : public ::testing::Test {
protected:
    static constexpr uint32_t kBlocks = 2;
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        std::FILE* f = std::fopen(dump_.c_str(), "wb");
        for (uint32_t w = 0; w < 2 * kBlocks * hw::kBlockWords; ++w) {
            const uint32_t v = w & 0x1FFFFFFu;
            const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            std::fwrite(b, 1, 4, f);
        }
        std::fclose(f);
        setenv("SONARRAY_REPLAY", dump_.c_str(), 1);
        setenv("SONARRAY_PACE", "max", 1);
        std::string err;
        ASSERT_TRUE(offload::framework_open(err)) << err;
        offload::start_cycle(kBlocks);
    }
    void TearDown() override {
        offload::framework_close();
        unsetenv("SONARRAY_REPLAY");
        unsetenv("SONARRAY_PACE");
    }
    TempDir dir_{"sonar-offload"};
    const std::string dump_ = dir_.file("dump.bin");
};

TEST_F(OffloadDevice, ChirpRequestLeavesItsBurstInTheTransmitter) {
    offload::_p0_chirp2s_hw_1_async_1(40000, 2500, 12, 0);
    const std::vector<uint16_t>& burst = offload::device().transmitter().last_burst();
    ASSERT_EQ(burst.size(), 102u + 12u * 2500u);
    EXPECT_EQ(burst.front(), 0x2000);
    EXPECT_EQ(burst[101], 0x4001);
    EXPECT_EQ(burst.back(), 0x0000);
    sds_wait(1);
    sds_wait(1);  // nothing outstanding: returns at once
}

// A chirp request leaves its own words in the transmitter whatever came before it:
// the same request again, another request, a burst someone else wrote in between.
TEST_F(OffloadDevice, EveryChirpRequestLeavesItsOwnBurst) {
    auto burst_of = [](int32_t f, uint32_t period, uint32_t length, uint32_t braking) {
        platform::TransmitterPort tx;
        tx.begin_burst();
        chirp2s_hw(f, period, length, braking, tx);
        tx.end_burst();
        return tx.last_burst();
    };
    const auto a = burst_of(40000, 2500, 12, 0);
    const auto b = burst_of(40000, 2500, 12, 3);
    const auto c = burst_of(41000, 2439, 12, 0);
    platform::TransmitterPort& port = offload::device().transmitter();
    struct Step {
        int32_t f;
        uint32_t period, length, braking;
        bool foreign_burst_before;  // another writer completes a burst first
        const std::vector<uint16_t>& want;
    };
    const Step steps[] = {
        {40000, 2500, 12, 0, false, a}, {40000, 2500, 12, 0, false, a},
        {40000, 2500, 12, 3, false, b}, {40000, 2500, 12, 0, false, a},
        {41000, 2439, 12, 0, false, c}, {41000, 2439, 12, 0, true, c},
        {40000, 2500, 12, 0, false, a}, {40000, 2500, 12, 0, true, a},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        if (s.foreign_burst_before) {
            port.begin_burst();
            port.write(0x4001);
            port.end_burst();
        }
        offload::_p0_chirp2s_hw_1_async_1(s.f, s.period, s.length, s.braking);
        EXPECT_EQ(port.last_burst(), s.want) << "step " << i;
        sds_wait(1);
    }
}

TEST_F(OffloadDevice, EachChirpStartsTheNextFrameOfTheDump) {
    std::vector<uint32_t> frame(kBlocks * hw::kBlockWords + 1, 0xFEEDFACEu);
    uint32_t block[hw::kBlockWords];
    for (uint32_t f = 0; f < 3; ++f) {
        offload::_p0_chirp2s_hw_1_async_1(40000, 2500, 2, 1);
        for (uint32_t bi = 0; bi < kBlocks; ++bi) {
            offload::_p0_packetize_1_noasync(block);
            offload::_p0_capture_1_noasync(block, frame.data() + bi * hw::kBlockWords);
        }
        const uint32_t first = (f % 2) * kBlocks * hw::kBlockWords;
        for (uint32_t t = 0; t < kBlocks * hw::kBlockWords; ++t)
            ASSERT_EQ(frame[t], first + t) << "frame " << f << " word " << t;
        EXPECT_EQ(frame.back(), 0xFEEDFACEu);  // guard word after the frame
        sds_wait(1);
    }
}

TEST(OffloadOpen, RefusedSettingAndUnreadableDumpSayWhy) {
    setenv("SONARRAY_PACE", "slow", 1);
    std::string err;
    EXPECT_FALSE(offload::framework_open(err));
    EXPECT_NE(err.find("SONARRAY_PACE"), std::string::npos) << err;
    unsetenv("SONARRAY_PACE");
    setenv("SONARRAY_REPLAY", "/nonexistent/dump.bin", 1);
    err.clear();
    EXPECT_FALSE(offload::framework_open(err));
    EXPECT_NE(err.find("/nonexistent/dump.bin"), std::string::npos) << err;
    unsetenv("SONARRAY_REPLAY");
}

}  // namespace

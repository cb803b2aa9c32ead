#pragma once
// The offload layer's runtime calls, in software over the emulated platform:
// uncached contiguous memory, the processor's cycle counter, the asynchronous
// request of the chirp generator, and the stubs of the capture side (microphone
// port -> packetize -> capture, chirp generator -> transmitter port).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hardware/hardware.h"
#include "platform/platform.h"

// Memory that the accelerators touch: aligned to a page, null when it cannot be
// taken. sds_free(nullptr) does nothing.
void* sds_alloc_non_cacheable(std::size_t size);
void sds_free(void* ptr);

// The processor's cycle count: 666.666667 MHz counts from a monotonic clock.
uint64_t sds_clock_counter();

namespace sds_utils {

// Cycle counter over measured intervals: start() .. stop(), averaged per start.
class perf_counter {
public:
    uint64_t tot = 0;    // cycles summed over all measured intervals
    uint64_t cnt = 0;    // counter value at the last start
    uint64_t calls = 0;  // number of starts

    void start() {
        cnt = sds_clock_counter();
        calls++;
    }
    void stop() { tot += sds_clock_counter() - cnt; }
    // tot / calls in unsigned 64-bit division; 0 before the first start.
    uint64_t avg_cpu_cycles() const { return calls ? tot / calls : 0; }
};

}  // namespace sds_utils

namespace offload {

// The offload layer's device: the emulated platform opened with its settings, and
// what the layer keeps between calls (the outstanding chirp request, the block that
// packetize hands to capture, the last burst the chirp generator wrote). One per
// board; its capture side is used by one thread at a time (the capture thread).
class Framework {
public:
    Framework() = default;
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    // Opens the device: reads the SONARRAY_* settings of the process environment (or
    // takes `settings`) and opens the emulated platform. Returns false with `error`
    // saying why (a refused setting, or a microphone backend that cannot be opened).
    // Must be called before any other call of the device.
    bool open(std::string& error);
    bool open(const platform::Settings& settings, std::string& error);
    void close();
    // The open device and its settings (open succeeded).
    platform::Device& device();
    const platform::Settings& settings() const;

    // A start-up cycle begins: frames are `frame_blocks` capture blocks from now on. A
    // warning of the microphone backend about them (a replayed dump that is not whole
    // frames) goes to the log stream as "warning: ...".
    void start_cycle(uint32_t frame_blocks);

    // Capture side. packetize takes the next block of the microphone port and moves it
    // to `B`; capture copies one block to memory and returns when it is there.
    void _p0_packetize_1_noasync(uint32_t* B);
    void _p0_capture_1_noasync(const uint32_t* data, uint32_t* storage);
    // Starts the chirp generator as asynchronous request 1: the burst goes to the
    // transmitter port, and the microphone interface begins a new frame with it.
    void _p0_chirp2s_hw_1_async_1(int32_t chirp_f, uint32_t chirp_period, uint32_t chirp_length,
                                  uint32_t chirp_braking);
    // Waits until asynchronous request `id` is complete (only request 1, the chirp,
    // exists). Returns at once when nothing is outstanding under that id.
    void sds_wait(uint32_t id);

private:
    // The chirp generator's words are a function of its four parameters. A request
    // with the parameters of the last one it ran, while the transmitter port still
    // holds that burst as its last (no other burst completed since), would write the
    // same words again: the port keeps them and the generator does not run (at 30
    // chirps a second it would write 30 000 words a chirp for nothing).
    struct ChirpRequest {
        int32_t f;
        uint32_t period, length, braking;
        uint64_t burst;  // the port's burst count after the generator ran
    };

    std::unique_ptr<platform::Device> device_;
    // Request 1 outstanding. The chirp generator runs to completion when its request
    // is started, so a wait only retires the request.
    bool chirp_pending_ = false;
    // The block that packetize hands to capture (a stream connection in the logic).
    uint32_t mic_block_[hw::kBlockWords] = {};
    bool chirp_known_ = false;
    ChirpRequest last_chirp_{};
};

}  // namespace offload

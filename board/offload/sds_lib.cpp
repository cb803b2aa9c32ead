#include "offload/sds_lib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "hardware/hardware.h"
#include "kernels/capture.h"
#include "kernels/packetize.h"
#include "kernels/wavgen.h"

void* sds_alloc_non_cacheable(std::size_t size) {
    // Page-aligned like the contiguous memory of the real driver; a zero-byte
    // request still gives a distinct pointer that sds_free accepts.
    void* ptr = nullptr;
    if (posix_memalign(&ptr, 4096, size ? size : 1) != 0) return nullptr;
    return ptr;
}

void sds_free(void* ptr) { std::free(ptr); }

uint64_t sds_clock_counter() {
    // ns x the processor's clock / 10^9, split so that no product leaves 64 bits.
    const uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
    constexpr uint64_t kHz = hw::kCpuClockHz;
    constexpr uint64_t kNsPerS = 1000000000;
    return (ns / kNsPerS) * kHz + (ns % kNsPerS) * kHz / kNsPerS;
}

namespace {

std::unique_ptr<platform::Device> g_device;
// Request 1 outstanding. The chirp generator runs to completion when its request is
// started, so a wait only retires the request; only the capture thread starts and
// waits for it.
bool g_chirp_pending = false;

// The block that packetize hands to capture (a stream connection in the logic).
uint32_t g_mic_block[hw::kBlockWords];

// The chirp generator's words are a function of its four parameters. A request with
// the parameters of the last one it ran, while the transmitter port still holds that
// burst as its last (no other burst completed since), would write the same words
// again: the port keeps them and the generator does not run (at 30 chirps a second
// it would write 30 000 words a chirp for nothing).
struct ChirpRequest {
    int32_t f;
    uint32_t period, length, braking;
    uint64_t burst;  // the port's burst count after the generator ran
};
bool g_chirp_known = false;
ChirpRequest g_last_chirp{};

}  // namespace

void sds_wait(uint32_t id) {
    if (id == 1) g_chirp_pending = false;
}

namespace offload {

bool framework_open(std::string& error) {
    platform::Settings settings;
    if (!platform::read_settings(settings, error)) return false;
    g_device = platform::Device::open(settings, error);
    g_chirp_known = false;
    return g_device != nullptr;
}

void framework_close() {
    g_device.reset();
    g_chirp_known = false;
}

platform::Device& device() { return *g_device; }

const platform::Settings& settings() { return g_device->settings(); }

void start_cycle(uint32_t frame_blocks) {
    g_chirp_pending = false;
    const std::string warning = g_device->start_cycle(frame_blocks);
    if (!warning.empty()) {
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
        std::fflush(stderr);
    }
}

void _p0_packetize_1_noasync(uint32_t* B) {
    g_device->read_block(g_mic_block);
    packetize(g_mic_block, B);
}

void _p0_capture_1_noasync(const uint32_t* data, uint32_t* storage) { capture(data, storage); }

void _p0_chirp2s_hw_1_async_1(int32_t chirp_f, uint32_t chirp_period, uint32_t chirp_length,
                              uint32_t chirp_braking) {
    // The whole burst is in the transmitter port before the microphone interface
    // starts the frame, so capture never reads a word of a frame without its chirp.
    platform::TransmitterPort& tx = g_device->transmitter();
    const bool same = g_chirp_known && g_last_chirp.f == chirp_f &&
                      g_last_chirp.period == chirp_period && g_last_chirp.length == chirp_length &&
                      g_last_chirp.braking == chirp_braking && g_last_chirp.burst == tx.bursts();
    if (!same) {
        tx.begin_burst();
        chirp2s_hw(chirp_f, chirp_period, chirp_length, chirp_braking, tx);
        tx.end_burst();
        g_last_chirp = {chirp_f, chirp_period, chirp_length, chirp_braking, tx.bursts()};
        g_chirp_known = true;
    }
    g_device->chirp_sent();
    g_chirp_pending = true;
}

}  // namespace offload

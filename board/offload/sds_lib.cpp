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
    constexpr uint64_t kNsPerS = 1000000000;
    return (ns / kNsPerS) * hw::kCpuClockHz + (ns % kNsPerS) * hw::kCpuClockHz / kNsPerS;
}

namespace offload {

bool Framework::open(std::string& error) {
    platform::Settings settings;
    if (!platform::read_settings(settings, error)) return false;
    return open(settings, error);
}

bool Framework::open(const platform::Settings& settings, std::string& error) {
    device_ = platform::Device::open(settings, error);
    chirp_known_ = false;
    chirp_pending_ = false;
    return device_ != nullptr;
}

void Framework::close() {
    device_.reset();
    chirp_known_ = false;
}

platform::Device& Framework::device() { return *device_; }

const platform::Settings& Framework::settings() const { return device_->settings(); }

void Framework::sds_wait(uint32_t id) {
    if (id == 1) chirp_pending_ = false;
}

void Framework::start_cycle(uint32_t frame_blocks) {
    chirp_pending_ = false;
    const std::string warning = device_->start_cycle(frame_blocks);
    if (!warning.empty()) {
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
        std::fflush(stderr);
    }
}

void Framework::_p0_packetize_1_noasync(uint32_t* B) {
    device_->read_block(mic_block_);
    packetize(mic_block_, B);
}

void Framework::_p0_capture_1_noasync(const uint32_t* data, uint32_t* storage) {
    capture(data, storage);
}

void Framework::_p0_chirp2s_hw_1_async_1(int32_t chirp_f, uint32_t chirp_period,
                                         uint32_t chirp_length, uint32_t chirp_braking) {
    // The whole burst is in the transmitter port before the microphone interface
    // starts the frame, so capture never reads a word of a frame without its chirp.
    platform::TransmitterPort& tx = device_->transmitter();
    const bool same = chirp_known_ && last_chirp_.f == chirp_f &&
                      last_chirp_.period == chirp_period && last_chirp_.length == chirp_length &&
                      last_chirp_.braking == chirp_braking && last_chirp_.burst == tx.bursts();
    if (!same) {
        tx.begin_burst();
        chirp2s_hw(chirp_f, chirp_period, chirp_length, chirp_braking, tx);
        tx.end_burst();
        last_chirp_ = {chirp_f, chirp_period, chirp_length, chirp_braking, tx.bursts()};
        chirp_known_ = true;
    }
    device_->chirp_sent();
    chirp_pending_ = true;
}

}  // namespace offload

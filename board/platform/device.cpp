// The emulated device: the microphone interface (one backend, paced, with fault
// injection) and the transmitter port.
#include <mutex>
#include <thread>

#include "hardware/hardware.h"
#include "platform/platform.h"
#include "platform/scene.h"

namespace platform {

namespace {

class SteadyClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point t) override { std::this_thread::sleep_until(t); }
};

// Time from the chirp start until the last word of block b has arrived:
// (b + 1) x 2500 words at 4.8 MHz, in whole nanoseconds (truncated).
std::chrono::nanoseconds block_ready_after(uint64_t b) {
    return std::chrono::nanoseconds((b + 1) * hw::kBlockWords * 1000000000ull / hw::kPdmClockHz);
}

}  // namespace

std::shared_ptr<Clock> make_steady_clock() { return std::make_shared<SteadyClock>(); }

struct Device::Impl {
    Settings settings;
    std::unique_ptr<MicSource> source;
    std::shared_ptr<Clock> clock;
    TransmitterPort tx;

    std::mutex lock;
    Clock::time_point opened;
    uint32_t frame_blocks = 0;
    uint64_t frame_no = 0;        // frames of this start-up cycle, from 1
    uint64_t block_in_frame = 0;  // blocks read since the frame's chirp
    bool frame_open = false;      // a chirp of this cycle has been sent
    Clock::time_point t0;         // when the current frame's chirp went out

    // Caller holds the lock.
    void begin_frame(const uint16_t* burst, std::size_t words) {
        ++frame_no;
        block_in_frame = 0;
        frame_open = true;
        t0 = clock->now();
        source->set_frame_time(std::chrono::duration<double>(t0 - opened).count());
        source->begin_frame(burst, words);
    }
};

Device::Device() : impl_(std::make_unique<Impl>()) {}
Device::~Device() = default;

std::unique_ptr<Device> Device::open(const Settings& settings, std::string& error) {
    std::unique_ptr<MicSource> source;
    if (!settings.replay.empty()) {
        source = make_replay_source(settings.replay, error);
    } else if (!settings.scene.empty()) {
        Scene scene;
        if (load_scene(settings.scene, scene, error)) source = make_scene_source(scene);
    } else {
        source = make_scene_source(builtin_scene());
    }
    if (!source) return nullptr;
    return open_with(settings, std::move(source));
}

std::unique_ptr<Device> Device::open_with(const Settings& settings,
                                          std::unique_ptr<MicSource> source,
                                          std::shared_ptr<Clock> clock) {
    std::unique_ptr<Device> d(new Device());
    d->impl_->settings = settings;
    d->impl_->source = std::move(source);
    d->impl_->clock = clock ? std::move(clock) : make_steady_clock();
    d->impl_->opened = d->impl_->clock->now();
    return d;
}

const Settings& Device::settings() const { return impl_->settings; }

TransmitterPort& Device::transmitter() { return impl_->tx; }

std::string Device::start_cycle(uint32_t frame_blocks) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->frame_blocks = frame_blocks;
    impl_->frame_no = 0;
    impl_->block_in_frame = 0;
    impl_->frame_open = false;
    impl_->source->start_cycle(frame_blocks);
    return impl_->source->cycle_warning();
}

void Device::chirp_sent() {
    std::lock_guard<std::mutex> g(impl_->lock);
    const std::vector<uint16_t>& burst = impl_->tx.last_burst();
    impl_->begin_frame(burst.data(), burst.size());
}

void Device::send_chirp(int32_t chirp_f, uint32_t chirp_period, uint32_t chirp_length,
                        uint32_t chirp_braking) {
    impl_->tx.begin_burst();
    chirp2s_hw(chirp_f, chirp_period, chirp_length, chirp_braking, impl_->tx);
    impl_->tx.end_burst();
    chirp_sent();
}

void Device::read_block(uint32_t* words) {
    Clock::time_point ready;
    bool wait = false, stall = false;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        Impl& d = *impl_;
        if (!d.frame_open) d.begin_frame(nullptr, 0);
        stall = d.settings.stall_after != 0 && d.frame_no > d.settings.stall_after;
        if (!stall) d.source->read_block(words);
        const uint64_t b = d.block_in_frame++;
        if (d.settings.fail_every != 0 && d.frame_blocks != 0 && b + 1 == d.frame_blocks &&
            d.frame_no % d.settings.fail_every == 0) {
            words[hw::kBlockWords - 1] |= hw::kStatusBit;
        }
        ready = d.t0 + block_ready_after(b);
        // Real time holds back a frame's last block (and any read past it) until its
        // words are all there, and gives the blocks before it as they are read:
        // nothing takes a frame before it is whole, so it is complete at the same
        // time, with one wake-up a frame instead of one a block. Without a cycle's
        // frame length every block waits for its own words.
        wait = d.settings.pace == Pace::realtime && (d.frame_blocks == 0 || b + 1 >= d.frame_blocks);
    }
    // A stalled interface holds its reader for good, outside the lock, as a capture
    // that never completes would.
    while (stall) std::this_thread::sleep_for(std::chrono::hours(1));
    // Sleep outside the lock: the words of block b are all there at
    // t0 + (b + 1) x 2500 / 4.8 MHz.
    if (wait) impl_->clock->sleep_until(ready);
}

}  // namespace platform

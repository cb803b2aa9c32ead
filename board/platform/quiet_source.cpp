// The quiet array: microphones at rest.
#include "hardware/hardware.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A modulator with a zero input toggles its bit every clock: word t of a frame is
// 0x01FFFFFF (all 25 bits 1) for even t and 0 for odd t, so every decimator of the
// beamformer sees a mean of zero.
class QuietSource final : public MicSource {
public:
    void start_cycle(uint32_t) override { t_ = 0; }
    void begin_frame(const uint16_t*, std::size_t) override { t_ = 0; }
    void read_block(uint32_t* words) override {
        for (uint32_t i = 0; i < hw::kBlockWords; ++i, ++t_) words[i] = (t_ & 1u) ? 0u : hw::kMicMask;
    }

private:
    uint32_t t_ = 0;  // clock within the frame; only its parity matters
};

}  // namespace

std::unique_ptr<MicSource> make_quiet_source() { return std::make_unique<QuietSource>(); }

}  // namespace platform

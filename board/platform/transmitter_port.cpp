#include "platform/platform.h"

namespace platform {

void TransmitterPort::begin_burst() { filling_.clear(); }

void TransmitterPort::write(uint16_t word) { filling_.push_back(word); }

// The burst is complete: it becomes the one the microphone side emits. The two
// vectors swap, so after the first bursts no call allocates.
void TransmitterPort::end_burst() {
    last_.swap(filling_);
    ++bursts_;
}

}  // namespace platform

#pragma once
#include <cstdint>

// delayBuffer<T>: circular delay line of 2048 elements with two 11-bit indices.
// `top` is where the next input is stored, `bottom` where the next output is read;
// both wrap at 2048 and advance together, so top - bottom (mod 2048) is the delay.
// Used with 1-bit elements (bool) by the steering stage and with uint32_t by the
// envelope. The contents are cleared to zero on construction so that reads of
// positions not yet written in this line give 0, never an indeterminate value.
template <typename T>
class delayBuffer {
public:
    static constexpr uint32_t kSize = 2048;
    static constexpr uint16_t kIndexMask = 0x7FF;

    uint16_t top = 0;     // 11-bit
    uint16_t bottom = 0;  // 11-bit
    T buf[kSize] = {};

    delayBuffer() = default;
    explicit delayBuffer(uint32_t d) { SetDelay(static_cast<uint16_t>(d)); }

    // top = d mod 2048, bottom = 0; the contents stay as they are.
    void SetDelay(uint16_t d)
    {
        top = static_cast<uint16_t>(d & kIndexMask);
        bottom = 0;
    }

    // Store first, then read: with a delay of 0 the result is `in` itself.
    T getDelayed(T in)
    {
        buf[top] = in;
        top = static_cast<uint16_t>((top + 1u) & kIndexMask);
        const T out = buf[bottom];
        bottom = static_cast<uint16_t>((bottom + 1u) & kIndexMask);
        return out;
    }
};

#pragma once
#include <cstdint>

// The stream that receives the chirp generator's 16-bit transmit words (the
// transmitter port of the platform, or a test's recorder).
class TxWordStream {
public:
    virtual ~TxWordStream() = default;
    virtual void write(uint16_t word) = 0;
};

// fix_int_t (50-bit signed fixed point, 25 fractional bits, truncating, wrapping),
// get_w, wavgen_rect: declared and defined by the kernels.
// TODO(kernels)

void chirp2s_hw(int32_t chirp_f, uint32_t chirp_period, uint32_t chirp_length,
                uint32_t chirp_braking, TxWordStream& fifo);

#pragma once
#include <cstdint>

// The stream that receives the chirp generator's 16-bit transmit words (the
// transmitter port of the platform, or a test's recorder).
class TxWordStream {
public:
    virtual ~TxWordStream() = default;
    virtual void write(uint16_t word) = 0;
};

// Transmit words.
constexpr uint16_t kTxLeadIn = 0x2000;     // the first 100 words
constexpr uint16_t kTxIdle = 0x0000;       // after the lead-in and as the last word
constexpr uint16_t kTxBurstLow = 0x4000;   // burst flag, drive level 0
constexpr uint16_t kTxBurstHigh = 0x4001;  // burst flag, drive level 1
constexpr uint32_t kTxLeadInWords = 100;

// fix_int_t: signed fixed point of 50 bits, 25 integer bits (sign included) and 25
// fractional bits, held as a raw int64 in units of 2^-25 that always lies in
// [-2^49, 2^49). Every result is truncated toward minus infinity and wraps modulo 2^50
// (two's complement), computed in unsigned arithmetic so that no signed overflow occurs.
struct fix_int_t {
    static constexpr int kFracBits = 25;
    static constexpr int kBits = 50;

    int64_t raw = 0;

    fix_int_t() = default;
    // An integer keeps its low 25 bits as the integer part (wraps).
    fix_int_t(int64_t integer)  // NOLINT: implicit like the hardware type
        : raw(wrap(static_cast<uint64_t>(integer) << kFracBits)) {}
    // A float is truncated toward minus infinity to a multiple of 2^-25, then wrapped;
    // NaN and infinities give 0.
    static fix_int_t from_float(float v);
    static fix_int_t from_raw(int64_t r) { return with_raw(wrap(static_cast<uint64_t>(r))); }

    // Sign-extends the low 50 bits of v.
    static int64_t wrap(uint64_t v)
    {
        const uint64_t m = (uint64_t{1} << kBits) - 1;
        const uint64_t sign = uint64_t{1} << (kBits - 1);
        v &= m;
        return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
    }

    // Integer part, floor(value), as a signed value in [-2^24, 2^24).
    int32_t int_part() const
    {
        // raw / 2^25 rounded toward minus infinity, without shifting a negative value.
        const int64_t q = raw >= 0 ? raw / (int64_t{1} << kFracBits)
                                   : -((-raw + (int64_t{1} << kFracBits) - 1) >> kFracBits);
        return static_cast<int32_t>(q);
    }

    friend fix_int_t operator+(fix_int_t a, fix_int_t b)
    {
        return with_raw(wrap(static_cast<uint64_t>(a.raw) + static_cast<uint64_t>(b.raw)));
    }
    friend fix_int_t operator-(fix_int_t a, fix_int_t b)
    {
        return with_raw(wrap(static_cast<uint64_t>(a.raw) - static_cast<uint64_t>(b.raw)));
    }
    // The full product truncated to 25 fractional bits, then wrapped to 50 bits.
    friend fix_int_t operator*(fix_int_t a, fix_int_t b);
    friend bool operator>=(fix_int_t a, fix_int_t b) { return a.raw >= b.raw; }
    friend bool operator<(fix_int_t a, fix_int_t b) { return a.raw < b.raw; }
    friend bool operator==(fix_int_t a, fix_int_t b) { return a.raw == b.raw; }

private:
    static fix_int_t with_raw(int64_t r)
    {
        fix_int_t f;
        f.raw = r;
        return f;
    }
};

// get_w: 1 when idx < dim / 2 (integer halving), else 0.
uint32_t get_w(uint32_t dim, uint32_t idx);

// wavgen_rect: level = get_w(D, integer part of q), with the integer part taken as an
// unsigned 32-bit value (a negative phase therefore gives level 0). Then q = q + delta,
// exact and wrapped to 50 bits; if q >= D - 1 (D - 1 as a fix_int_t, formed without
// overflow), q = q - (D - 1) once.
uint8_t wavgen_rect(int32_t D, fix_int_t& q, fix_int_t delta);

// chirp2s_hw: 100 words 0x2000, one 0x0000, then chirp_length * chirp_period burst
// words (32-bit unsigned product, wrapping), then one 0x0000. The phase q starts at 0 and
// advances per word by delta_q = fix_int_t(chirp_f) * fix_int_t(5e-5f): chirp_f keeps its
// low 25 bits as the integer part and 5e-5 truncates to 1677 * 2^-25, so the raw
// increment is chirp_f * 1677 for every |chirp_f| below 2^24. The rectangular wave has
// period D = 5000 (level 1 for integer phases below 2500, wrap at 4999). Burst word j
// with j < (chirp_length - chirp_braking) * chirp_period (32-bit unsigned, wrapping)
// carries the level (0x4001 for 1, 0x4000 for 0); the later ones, the braking periods,
// carry the opposite level. A chirp_braking above chirp_length wraps that bound as the
// unsigned arithmetic gives, without any undefined step.
void chirp2s_hw(int32_t chirp_f, uint32_t chirp_period, uint32_t chirp_length,
                uint32_t chirp_braking, TxWordStream& fifo);

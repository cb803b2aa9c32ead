#include "kernels/wavgen.h"

#include <cmath>

#include "kernels/float_bits.h"

fix_int_t fix_int_t::from_float(float v)
{
    if (!std::isfinite(v))
        return fix_int_t();
    // Exact in double: scaling by a power of two, floor, and the remainder modulo 2^50.
    const double scaled = std::floor(static_cast<double>(v) * 33554432.0);
    const double reduced = std::fmod(scaled, 1125899906842624.0);
    return from_raw(static_cast<int64_t>(reduced));
}

fix_int_t operator*(fix_int_t a, fix_int_t b)
{
    // a = ah * 2^25 + al and b = bh * 2^25 + bl with al, bl in [0, 2^25), so
    // floor(a * b / 2^25) = a * bh + ah * bl + floor(al * bl / 2^25) exactly; the terms
    // are summed modulo 2^64 in unsigned arithmetic and then wrapped to 50 bits.
    const uint64_t frac_mask = (uint64_t{1} << fix_int_t::kFracBits) - 1;
    const uint64_t al = static_cast<uint64_t>(a.raw) & frac_mask;
    const uint64_t bl = static_cast<uint64_t>(b.raw) & frac_mask;
    const uint64_t ah = static_cast<uint64_t>(static_cast<int64_t>(a.int_part()));
    const uint64_t bh = static_cast<uint64_t>(static_cast<int64_t>(b.int_part()));
    const uint64_t sum = static_cast<uint64_t>(a.raw) * bh + ah * bl +
                         ((al * bl) >> fix_int_t::kFracBits);
    return fix_int_t::with_raw(fix_int_t::wrap(sum));
}

uint32_t get_w(uint32_t dim, uint32_t idx)
{
    return idx < dim / 2 ? 1u : 0u;
}

uint8_t wavgen_rect(int32_t D, fix_int_t& q, fix_int_t delta)
{
    const uint8_t level = static_cast<uint8_t>(
        get_w(static_cast<uint32_t>(D), static_cast<uint32_t>(q.int_part())));
    q = q + delta;
    const fix_int_t wrap_at(static_cast<int64_t>(D) - 1);
    if (q >= wrap_at)
        q = q - wrap_at;
    return level;
}

void chirp2s_hw(int32_t chirp_f, uint32_t chirp_period, uint32_t chirp_length,
                uint32_t chirp_braking, TxWordStream& fifo)
{
    constexpr int32_t kPeriodLength = 5000;
    const fix_int_t rate = fix_int_t::from_float(float_from_bits(0x3851B717u));  // 5e-5

    fix_int_t q(0);
    for (uint32_t i = 0; i < kTxLeadInWords; ++i)
        fifo.write(kTxLeadIn);
    fifo.write(kTxIdle);

    const uint32_t total = chirp_length * chirp_period;
    const uint32_t normal = (chirp_length - chirp_braking) * chirp_period;
    for (uint32_t j = 0; j < total; ++j) {
        const fix_int_t f(static_cast<int64_t>(chirp_f));
        const fix_int_t delta_q = f * rate;
        const uint8_t level = wavgen_rect(kPeriodLength, q, delta_q);
        const bool high = (j < normal) ? (level == 1) : (level == 0);
        fifo.write(high ? kTxBurstHigh : kTxBurstLow);
    }
    fifo.write(kTxIdle);
}

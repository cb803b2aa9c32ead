#include "main/chirp_pacer.h"

#include <algorithm>

namespace {

constexpr uint64_t kNsPerSecond = 1000000000u;

}  // namespace

chirp_pacer::chirp_pacer(uint32_t cps) : cps_(cps < 1u ? 1u : cps) {}

void chirp_pacer::start(clock::time_point first) {
    first_ = first;
    slot_ = 0;
    skipped_ = 0;
}

chirp_pacer::clock::duration chirp_pacer::slot_offset(uint64_t k, uint32_t cps) {
    // Whole seconds and the remainder apart: (k % cps) x 10^9 < 2^40 for any cps
    // below 2^32 / 4, and k / cps seconds fit a 64-bit count of nanoseconds for
    // 292 years.
    const uint64_t ns = (k / cps) * kNsPerSecond + (k % cps) * kNsPerSecond / cps;
    return std::chrono::duration_cast<clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(ns)));
}

uint64_t chirp_pacer::slot_at(clock::duration d, uint32_t cps) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns < 0) return 0;
    // The largest k with floor(k 10^9 / cps) <= d, that is k 10^9 < (d + 1) cps:
    // k = floor(((d + 1) cps - 1) / 10^9). With d + 1 = s 10^9 + r this is
    // s cps + floor((r cps - 1) / 10^9) when r > 0, and s cps - 1 when r = 0.
    const uint64_t e = static_cast<uint64_t>(ns) + 1u;
    const uint64_t s = e / kNsPerSecond, r = e % kNsPerSecond;
    return r > 0 ? s * cps + (r * cps - 1u) / kNsPerSecond : s * cps - 1u;
}

chirp_pacer::clock::time_point chirp_pacer::next(clock::time_point now) {
    const uint64_t due = slot_ + 1;
    const uint64_t reached = now > first_ ? slot_at(now - first_, cps_) : 0;
    const uint64_t slot = std::max(due, reached);
    skipped_ += slot - due;
    slot_ = slot;
    return std::max(now, first_ + slot_offset(slot, cps_));
}

#include "engine/row_finish.h"

#include <algorithm>

#include "kernels/convert.h"
#include "kernels/findmax.h"
#include "kernels/logcomp.h"
#include "kernels/uenv.h"

namespace fastbeam {

namespace {

constexpr uint64_t kSumMask = (uint64_t{1} << 40) - 1;  // the envelope sum's 40 bits

inline uint32_t magnitude(int32_t x) {
    const uint32_t u = static_cast<uint32_t>(x);
    return x < 0 ? 0u - u : u;
}

}  // namespace

RowFinish::RowFinish(const BeamSetup& s, FinishLanesFn lanes) : s_(s) {
    env_len_ = s.eth_out_len;  // range bins: one byte each
    max_start_ = s.peak_start;
    fast_ = s.env_win >= 1 && s.env_win <= 2047 && s.env_sf >= 1;
    // Coherence-weighted beams take the envelope values out (envelopes()) and
    // convert them once weighted.
    linear_ = s.normalize != 1 && !(s.log_db > 0.0f) && s.imaging != beam_imaging::cf;
    if (fast_) {
        by_win_ = EnvelopeDivider(s.env_win);
        by_win32_ = Divider32(s.env_win);
    }
    if (s.maxval >= 1)
        by_max_ = Divider32(s.maxval);
    env_.assign(std::max<uint32_t>(s.pcm_length, 1), 0);
    copy_.assign(env_.size(), 0);
    if (fast_ && lanes && env_len_ > 0) {
        lanes_ = lanes;
        LaneFinishSetup& l = lane_setup_;
        l.win = s.env_win;
        l.sf = s.env_sf;
        l.env_len = env_len_;
        l.max_start = max_start_;
        l.by_win = by_win32_;
        l.by_max = by_max_;
        l.minval = s.minval;
        l.maxval = s.maxval;
        l.saturate_above = s.minval > s.maxval ? s.minval - 1 : s.maxval;
        l.linear = linear_;
        scratch_.assign(lane_finish_scratch(l), 0);
        if (!l.linear)
            lane_env_.assign(size_t{env_len_} * 8, 0);
    }
}

void RowFinish::rows(const int32_t* x, size_t stride, uint32_t count, Peak& peak, uint8_t* out,
                     size_t out_stride) {
    if (!lanes_) {
        for (uint32_t r = 0; r < count; ++r)
            run(x + r * stride, r, peak, out + r * out_stride);
        return;
    }
    const bool linear = lane_setup_.linear;
    for (uint32_t r0 = 0; r0 < count; r0 += 8) {
        const uint32_t n = std::min<uint32_t>(8, count - r0);
        const int32_t* in[8];
        void* dst[8];
        for (uint32_t l = 0; l < 8; ++l) {
            in[l] = x + (r0 + (l < n ? l : 0)) * stride;  // spare lanes repeat row r0
            if (l >= n)
                dst[l] = nullptr;  // not written
            else if (linear)
                dst[l] = out + (r0 + l) * out_stride;
            else
                dst[l] = lane_env_.data() + size_t{l} * env_len_;
        }
        LanePeaks found;
        lanes_(in, n, lane_setup_, scratch_.data(), dst, found);
        // The rows in order, as findMax would visit them: a row's best value (its
        // first index) replaces the peak only when strictly greater. A row whose sums
        // need more than 32 bits goes through the wide pass instead.
        for (uint32_t l = 0; l < n; ++l) {
            const uint32_t row = r0 + l;
            uint8_t* bytes = out + row * out_stride;
            if (uint64_t{found.top[l]} * s_.env_win > 0xFFFFFFFFu) {
                if (linear) {
                    finish<uint64_t, true>(in[l], row, peak, bytes);
                } else {
                    finish<uint64_t, false>(in[l], row, peak, bytes);
                    convert(env_.data(), bytes);
                }
                continue;
            }
            if (found.val[l] > peak.val) {
                peak.val = found.val[l];
                peak.row = static_cast<uint16_t>(row);
                peak.col = static_cast<uint16_t>(found.col[l]);
            }
            if (!linear)
                convert(lane_env_.data() + size_t{l} * env_len_, bytes);
        }
    }
}

void RowFinish::run(const int32_t* x, uint32_t row, Peak& peak, uint8_t* out) {
    if (!fast_) {
        uenvs(x, env_.data(), s_.pcm_length, s_.env_win, s_.env_sf);
        findMax(env_.data(), copy_.data(), env_len_, max_start_, row, &peak.val, &peak.row,
                &peak.col);
        convert(copy_.data(), out);
        return;
    }
    // A row whose largest magnitude times the window stays below 2^32 never needs
    // more than 32 bits for its sums (all rows of the signals the beam carries): the
    // sums and their division then take 32-bit registers, which on the Cortex-A9
    // halves the work. Either way the values are those of the 40-bit sum.
    const uint32_t used = env_len_ ? (env_len_ - 1) * s_.env_sf + 1 : 0;
    uint32_t top = 0;
    for (uint32_t i = 0; i < used; ++i)
        top = std::max(top, magnitude(x[i]));
    const bool narrow = uint64_t{top} * s_.env_win <= 0xFFFFFFFFu;
    if (linear_) {
        narrow ? finish<uint32_t, true>(x, row, peak, out) : finish<uint64_t, true>(x, row, peak, out);
    } else {
        narrow ? finish<uint32_t, false>(x, row, peak, out) : finish<uint64_t, false>(x, row, peak, out);
        convert(env_.data(), out);
    }
}

void RowFinish::envelope_row(const int32_t* x) {
    if (!fast_) {
        uenvs(x, env_.data(), s_.pcm_length, s_.env_win, s_.env_sf);
        return;
    }
    const uint32_t used = env_len_ ? (env_len_ - 1) * s_.env_sf + 1 : 0;
    uint32_t top = 0;
    for (uint32_t i = 0; i < used; ++i)
        top = std::max(top, magnitude(x[i]));
    Peak ignored;
    if (uint64_t{top} * s_.env_win <= 0xFFFFFFFFu)
        finish<uint32_t, false>(x, 0, ignored, nullptr);
    else
        finish<uint64_t, false>(x, 0, ignored, nullptr);
}

void RowFinish::envelopes(const int32_t* x, size_t stride, uint32_t count, uint32_t* env,
                          size_t env_stride) {
    if (!lanes_ || lane_setup_.linear) {
        for (uint32_t r = 0; r < count; ++r) {
            envelope_row(x + r * stride);
            std::copy(env_.begin(), env_.begin() + env_len_, env + r * env_stride);
        }
        return;
    }
    for (uint32_t r0 = 0; r0 < count; r0 += 8) {
        const uint32_t n = std::min<uint32_t>(8, count - r0);
        const int32_t* in[8];
        void* dst[8];
        for (uint32_t l = 0; l < 8; ++l) {
            in[l] = x + (r0 + (l < n ? l : 0)) * stride;
            dst[l] = l < n ? static_cast<void*>(env + (r0 + l) * env_stride) : nullptr;
        }
        LanePeaks found;
        lanes_(in, n, lane_setup_, scratch_.data(), dst, found);
        for (uint32_t l = 0; l < n; ++l)
            if (uint64_t{found.top[l]} * s_.env_win > 0xFFFFFFFFu) {  // the wide pass
                envelope_row(in[l]);
                std::copy(env_.begin(), env_.begin() + env_len_, env + (r0 + l) * env_stride);
            }
    }
}

void RowFinish::weighted_row(const uint32_t* env, uint32_t row, Peak& peak, uint8_t* out) const {
    const uint32_t max_start = max_start_, n = env_len_;
    uint32_t mval = peak.val, mrow = peak.row, mcol = peak.col;
    for (uint32_t k = max_start + 1; k < n; ++k)
        if (env[k] > mval) {
            mval = env[k];
            mcol = k;
            mrow = row;
        }
    peak.val = mval;
    peak.row = static_cast<uint16_t>(mrow);
    peak.col = static_cast<uint16_t>(mcol);
    convert(env, out);
}

void RowFinish::convert(const uint32_t* env, uint8_t* out) const {
    if (s_.log_db > 0.0f) {
        logcomp2char(env, out, env_len_, s_.log_alpha, s_.log_beta);
    } else if (s_.normalize != 1) {
        // toImgComp's linear scaling, its division by maxval a multiply (as in finish).
        const uint32_t lo = s_.minval, hi = s_.maxval;
        const Divider32 by_max = by_max_;
        for (uint32_t k = 0; k < env_len_; ++k) {
            const uint32_t v = env[k];
            out[k] = v < lo ? uint8_t{0} : v > hi ? uint8_t{255} : static_cast<uint8_t>(by_max.quotient((v - lo) * 255u));
        }
    } else
        toImgComp(env, out, env_len_, s_.normalize, s_.comptab, s_.treshold, s_.inv_treshold,
                  s_.minval, s_.maxval);
}

template <typename Sum, bool Linear>
void RowFinish::finish(const int32_t* x, uint32_t row, Peak& peak, uint8_t* out) {
    const uint32_t win = s_.env_win, sf = s_.env_sf;
    const uint32_t lo = s_.minval, hi = s_.maxval;
    uint32_t mval = peak.val, mrow = peak.row, mcol = peak.col;
    // Local copies: the byte stores could otherwise alias the members.
    const Divider32 by_win32 = by_win32_, by_max = by_max_;
    const EnvelopeDivider by_win = by_win_;
    const uint32_t max_start = max_start_;
    uint32_t* const env = env_.data();
    Sum acc = 0;
    uint32_t k = 0;   // next output
    uint32_t due = 1; // samples until output k is taken (after sample k x sf)
    auto emit = [&]() {
        const uint32_t v = sizeof(Sum) == 4 ? by_win32.quotient(static_cast<uint32_t>(acc))
                                            : by_win.quotient(uint64_t{acc} & kSumMask);
        if (k > max_start && v > mval) {
            mval = v;
            mcol = k;
            mrow = row;
        }
        if (Linear) {
            uint8_t b;
            if (v < lo)
                b = 0;
            else if (v > hi)
                b = 255;
            else
                // maxval 0 leaves only v = minval = 0 here, and by_max then divides by
                // 1: the kernel's 0.
                b = static_cast<uint8_t>(by_max.quotient((v - lo) * 255u));
            out[k] = b;
        } else {
            env[k] = v;
        }
        ++k;
        due = sf;
    };
    // Output k is taken after sample k x sf; samples past the last output are not
    // needed (uenvs's extra value for a partial group is never read). While the
    // window fills nothing leaves it; afterwards sample i - win leaves.
    const uint32_t used = env_len_ ? (env_len_ - 1) * sf + 1 : 0;
    const uint32_t fill = used < win ? used : win;
    for (uint32_t i = 0; i < fill; ++i) {
        acc += magnitude(x[i]);
        if (--due == 0)
            emit();
    }
    for (uint32_t i = fill; i < used; ++i) {
        acc += Sum{magnitude(x[i])} - magnitude(x[i - win]);
        if (--due == 0)
            emit();
    }
    peak.val = mval;
    peak.row = static_cast<uint16_t>(mrow);
    peak.col = static_cast<uint16_t>(mcol);
}

}  // namespace fastbeam

#include "core/sector_remap.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The neighbourhood words and the colour words are built and stored in memory
// order, least significant byte first.
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the remap words assume little-endian");
#endif

namespace {

constexpr int kFractions = 1 << kRemapFractionBits;  // 32 steps per pixel

// The weight of neighbour k (0..3) for the fractions of entry a, in 1/1024.
int weight_of(uint16_t a, int k) {
    const int fx = a & (kFractions - 1), fy = a >> kRemapFractionBits;
    const int wx = (k & 1) ? fx : kFractions - fx;
    const int wy = (k & 2) ? fy : kFractions - fy;
    return wx * wy;
}

}  // namespace

void clear_remap_plan(int out_rows, int out_cols, remap_plan& plan) {
    plan.out_rows = out_rows;
    plan.out_cols = out_cols;
    plan.src_rows = 0;
    plan.src_cols = 0;
    plan.pad_stride = 0;
    plan.entry.clear();
    plan.runs.clear();
    plan.row_runs.assign(static_cast<std::size_t>(out_rows) + 1, 0u);
    plan.padded.clear();
    plan.quads.clear();
    plan.row.assign(static_cast<std::size_t>(out_cols), 0);
}

void build_remap_plan(const cv::Mat& map_x, const cv::Mat& map_y, int src_rows, int src_cols,
                      remap_plan& plan) {
    CV_Assert(map_x.type() == CV_32FC1 && map_y.type() == CV_32FC1 &&
              map_x.size() == map_y.size());
    CV_Assert(src_rows >= 1 && src_cols >= 1 && src_rows < 32767 && src_cols < 32767);
    clear_remap_plan(map_x.rows, map_x.cols, plan);
    plan.src_rows = src_rows;
    plan.src_cols = src_cols;
    plan.pad_stride = src_cols + 2;
    // One byte more than the rows: the last quad reads it.
    plan.padded.assign(static_cast<std::size_t>(src_rows + 2) * plan.pad_stride + 1, 0);
    plan.quads.assign(static_cast<std::size_t>(src_rows + 1) * plan.pad_stride, 0);

    // The quantisation cv::remap applies to float maps: 1/32 of a pixel, rounded.
    cv::Mat xy, frac;
    cv::convertMaps(map_x, map_y, xy, frac, CV_16SC2, false);
    for (int i = 0; i < plan.out_rows; ++i) {
        const cv::Vec2s* xy_row = xy.ptr<cv::Vec2s>(i);
        const uint16_t* frac_row = frac.ptr<uint16_t>(i);
        bool in_run = false;
        for (int j = 0; j < plan.out_cols; ++j) {
            const int sx = xy_row[j][0], sy = xy_row[j][1];
            const uint16_t a = static_cast<uint16_t>(frac_row[j] & (kFractions * kFractions - 1));
            bool listed = !(sx >= src_cols || sx + 1 < 0 || sy >= src_rows || sy + 1 < 0);
            if (listed) {
                // The largest value the pixel can take: 255 on every in-image neighbour.
                const int nx[4] = {sx, sx + 1, sx, sx + 1}, ny[4] = {sy, sy, sy + 1, sy + 1};
                int inside = 0;
                for (int k = 0; k < 4; ++k)
                    if (nx[k] >= 0 && nx[k] < src_cols && ny[k] >= 0 && ny[k] < src_rows)
                        inside += weight_of(a, k);
                listed = ((inside * 255 + 512) >> 10) > 0;
            }
            if (listed) {
                const uint32_t k = static_cast<uint32_t>(sy + 1) * static_cast<uint32_t>(plan.pad_stride) +
                                   static_cast<uint32_t>(sx + 1);
                // A new run where none is open or where k lies beyond the open one's reach.
                const int64_t from_base = in_run ? int64_t{k} - int64_t{plan.runs.back().base} : 0;
                if (!in_run || from_base < -kRemapEntryReach || from_base >= kRemapEntryReach) {
                    plan.runs.push_back({j, j, static_cast<uint32_t>(plan.entry.size()), k});
                    in_run = true;
                }
                const int32_t delta = static_cast<int32_t>(int64_t{k} - int64_t{plan.runs.back().base});
                plan.runs.back().end = j + 1;
                plan.entry.push_back(static_cast<uint32_t>(delta) << kRemapEntryShift | a);
            } else {
                in_run = false;
            }
        }
        plan.row_runs[static_cast<std::size_t>(i) + 1] = static_cast<uint32_t>(plan.runs.size());
    }
}

void pad_source(const uint8_t* src, int rows, int cols, uint8_t* padded, int pad_stride) {
    for (int y = 0; y < rows; ++y)
        std::memcpy(padded + static_cast<std::size_t>(y + 1) * pad_stride + 1,
                    src + static_cast<std::size_t>(y) * cols, static_cast<std::size_t>(cols));
}

void make_quads(const uint8_t* padded, int rows, int stride, uint32_t* quads) {
    const std::size_t n = static_cast<std::size_t>(rows) * stride;
    const uint8_t* below = padded + stride;
    for (std::size_t k = 0; k < n; ++k)
        quads[k] = uint32_t{padded[k]} | uint32_t{padded[k + 1]} << 8 |
                   uint32_t{below[k]} << 16 | uint32_t{below[k + 1]} << 24;
}

namespace {

// The neighbourhood of an entry, from its run's base.
uint32_t quad_of(const uint32_t* quads, uint32_t entry) {
    // Arithmetic shift of the two's complement difference (defined so by every
    // compiler this builds with, and by C++20).
    return quads[static_cast<int32_t>(entry) >> kRemapEntryShift];
}

}  // namespace

void remap_bilinear(const uint32_t* quads, const uint32_t* entry, std::size_t n, uint8_t* out) {
    for (std::size_t k = 0; k < n; ++k) {
        const uint32_t q = quad_of(quads, entry[k]);
        const uint32_t fx = entry[k] & (kFractions - 1u);
        const uint32_t fy = (entry[k] >> kRemapFractionBits) & (kFractions - 1u);
        const uint32_t rx = kFractions - fx, ry = kFractions - fy;
        const uint32_t top = rx * (q & 0xffu) + fx * ((q >> 8) & 0xffu);
        const uint32_t bottom = rx * ((q >> 16) & 0xffu) + fx * (q >> 24);
        out[k] = static_cast<uint8_t>((ry * top + fy * bottom + 512u) >> 10);
    }
}

#if defined(__SSE2__)
void remap_bilinear_vec(const uint32_t* quads, const uint32_t* entry, std::size_t n,
                        uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low5 = _mm_set1_epi32(kFractions - 1);
    const __m128i whole = _mm_set1_epi32(kFractions);
    const __m128i half = _mm_set1_epi32(512);
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m128i v[4];
        for (int b = 0; b < 4; ++b) {
            const uint32_t* e = entry + k + 4 * b;
            const __m128i q = _mm_setr_epi32(static_cast<int>(quad_of(quads, e[0])), static_cast<int>(quad_of(quads, e[1])),
                                             static_cast<int>(quad_of(quads, e[2])), static_cast<int>(quad_of(quads, e[3])));
            // Weights as 16-bit pairs: (32 - fx, fx) for x, (32 - fy, fy) for y.
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
            const __m128i fx = _mm_and_si128(f, low5);
            const __m128i fy = _mm_and_si128(_mm_srli_epi32(f, kRemapFractionBits), low5);
            const __m128i wx = _mm_or_si128(_mm_sub_epi32(whole, fx), _mm_slli_epi32(fx, 16));
            const __m128i wy = _mm_or_si128(_mm_sub_epi32(whole, fy), _mm_slli_epi32(fy, 16));
            // (p0, p1, p2, p3) of two pixels at a time as 16-bit lanes; pairs times
            // (32 - fx, fx) give (top, bottom) of each pixel.
            const __m128i tb01 = _mm_madd_epi16(_mm_unpacklo_epi8(q, zero), _mm_unpacklo_epi32(wx, wx));
            const __m128i tb23 = _mm_madd_epi16(_mm_unpackhi_epi8(q, zero), _mm_unpackhi_epi32(wx, wx));
            // (top, bottom) pairs, at most 8160 each, times (32 - fy, fy).
            const __m128i sum = _mm_madd_epi16(_mm_packs_epi32(tb01, tb23), wy);
            v[b] = _mm_srli_epi32(_mm_add_epi32(sum, half), 10);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
    }
    remap_bilinear(quads, entry + k, n - k, out + k);
}
#else
void remap_bilinear_vec(const uint32_t* quads, const uint32_t* entry, std::size_t n,
                        uint8_t* out) {
    remap_bilinear(quads, entry, n, out);
}
#endif

void colour_bytes(const uint8_t* in, const uint32_t* lut, std::size_t n, uint8_t* out) {
    std::size_t k = 0;
    // Eight pixels, 24 bytes, as three 64-bit words (little-endian byte order).
    for (; k + 8 <= n; k += 8) {
        uint64_t c[8];
        for (int i = 0; i < 8; ++i) c[i] = lut[in[k + i]];
        // Three separate stores (one copy of a 24-byte array would be gathered
        // through the stack and read back wider than it was written).
        const uint64_t w0 = c[0] | c[1] << 24 | c[2] << 48;
        const uint64_t w1 = c[2] >> 16 | c[3] << 8 | c[4] << 32 | c[5] << 56;
        const uint64_t w2 = c[5] >> 8 | c[6] << 16 | c[7] << 40;
        std::memcpy(out + 3 * k, &w0, 8);
        std::memcpy(out + 3 * k + 8, &w1, 8);
        std::memcpy(out + 3 * k + 16, &w2, 8);
    }
    for (; k < n; ++k) {
        const uint32_t c = lut[in[k]];
        uint8_t* o = out + 3 * k;
        o[0] = static_cast<uint8_t>(c);
        o[1] = static_cast<uint8_t>(c >> 8);
        o[2] = static_cast<uint8_t>(c >> 16);
    }
}

namespace {

void check_picture(const remap_plan& plan, const cv::Mat& picture, int type) {
    CV_Assert(picture.type() == type && picture.rows == plan.out_rows &&
              picture.cols == plan.out_cols);
}

// The grey bytes of row i: listed runs remapped, 0 between them.
void remap_row(const remap_plan& plan, int i, uint8_t* g) {
    int j = 0;  // pixels before j are written
    for (uint32_t r = plan.row_runs[i]; r < plan.row_runs[i + 1]; ++r) {
        const remap_run& run = plan.runs[r];
        std::memset(g + j, 0, static_cast<std::size_t>(run.begin - j));
        remap_bilinear_vec(plan.quads.data() + run.base, plan.entry.data() + run.first,
                           static_cast<std::size_t>(run.end - run.begin), g + run.begin);
        j = run.end;
    }
    std::memset(g + j, 0, static_cast<std::size_t>(plan.out_cols - j));
}

// Row i coloured: the listed runs remapped into the row buffer and coloured from
// it, the background between them.
void colour_row(remap_plan& plan, int i, const uint32_t* lut, const uint8_t* background,
                uint8_t* c) {
    uint8_t* g = plan.row.data();
    int j = 0;  // pixels before j are written
    for (uint32_t r = plan.row_runs[i]; r < plan.row_runs[i + 1]; ++r) {
        const remap_run& run = plan.runs[r];
        const std::size_t n = static_cast<std::size_t>(run.end - run.begin);
        std::memcpy(c + 3 * j, background, 3 * static_cast<std::size_t>(run.begin - j));
        remap_bilinear_vec(plan.quads.data() + run.base, plan.entry.data() + run.first, n, g);
        colour_bytes(g, lut, n, c + 3 * run.begin);
        j = run.end;
    }
    std::memcpy(c + 3 * j, background, 3 * static_cast<std::size_t>(plan.out_cols - j));
}

}  // namespace

void prepare_source(remap_plan& plan, const uint8_t* polar) {
    if (plan.entry.empty()) return;
    pad_source(polar, plan.src_rows, plan.src_cols, plan.padded.data(), plan.pad_stride);
    make_quads(plan.padded.data(), plan.src_rows + 1, plan.pad_stride, plan.quads.data());
}

void remap_to_colour(remap_plan& plan, const uint32_t* lut, const uint8_t* background,
                     cv::Mat& colour) {
    check_picture(plan, colour, CV_8UC3);
    for (int i = 0; i < plan.out_rows; ++i)
        colour_row(plan, i, lut, background, colour.ptr<uint8_t>(i));
}

void remap_to_grey(const remap_plan& plan, cv::Mat& grey) {
    check_picture(plan, grey, CV_8UC1);
    for (int i = 0; i < plan.out_rows; ++i) remap_row(plan, i, grey.ptr<uint8_t>(i));
}

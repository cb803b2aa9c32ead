#pragma once
// The per-frame half of the sector picture, table-driven: the two float maps are
// turned once per geometry into a plan that lists, row by row, only the pixels
// whose value can differ from 0, each with where its 2 x 2 neighbourhood starts in
// a zero-padded copy of the polar image and which bilinear weight set it takes.
// A frame then costs one small copy and one pass over the listed pixels, each a
// multiply-add and a colour lookup, with the same bytes as cv::remap
// (INTER_LINEAR, BORDER_CONSTANT 0) through the float maps followed by the JET
// colour map. The pass goes row by row through a row of grey bytes that stays in
// the first-level cache: a frame touches the plan (four bytes a listed pixel) and
// the colour picture, and no grey picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// cv::remap quantises its maps to 1/32 of a pixel and weighs the neighbours
// (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1) of fractions fx, fy (0..31) with
// 32 x a, where a = (32 - fx)(32 - fy), fx (32 - fy), (32 - fx) fy, fx fy (sum
// 1024), then rounds (sum + 2^14) >> 15; only fx = fy = 0 differs, with the
// weights {32767, 0, 0, 1}, whose result is the first neighbour all the same.
// Both are therefore exactly (a0 p0 + a1 p1 + a2 p2 + a3 p3 + 512) >> 10, which
// the kernels here compute.
constexpr int kRemapFractionBits = 5;

// One run of listed pixels in an output row: columns [begin, end), the first of
// them at index `first` of the plan's entries, their neighbourhoods counted from
// quads[base] (a run ends where a pixel's neighbourhood lies too far from base
// for its entry).
struct remap_run {
    int32_t begin;
    int32_t end;
    uint32_t first;
    uint32_t base;
};

// A listed pixel's entry, one word:
//   (k - base) << 10 | fy << 5 | fx
// k the index of its neighbourhood in the plan's quads, base its run's, the
// difference in two's complement in the top 22 bits (-2^21 <= k - base < 2^21,
// read back by an arithmetic shift), fx and fy its fractions (0..31).
constexpr int kRemapEntryShift = 2 * kRemapFractionBits;
constexpr int32_t kRemapEntryReach = int32_t{1} << (31 - kRemapEntryShift);  // 2^21

struct remap_plan {
    int out_rows = 0, out_cols = 0;  // the maps' size
    int src_rows = 0, src_cols = 0;  // the polar image's size
    int pad_stride = 0;              // src_cols + 2: one zero column on either side
    std::vector<uint32_t> entry;     // per listed pixel, as above; k = (y + 1) x pad_stride + x + 1
    std::vector<remap_run> runs;     // all rows' runs, row by row, left to right
    std::vector<uint32_t> row_runs;  // runs of row i: [row_runs[i], row_runs[i + 1])
    std::vector<uint8_t> padded;     // (src_rows + 2) x pad_stride + 1 bytes, border 0
    std::vector<uint32_t> quads;     // (src_rows + 1) x pad_stride neighbourhoods
    std::vector<uint8_t> row;        // out_cols grey bytes: the row being coloured
};

// Builds the plan of two CV_32FC1 maps of equal size (x: source column, y: source
// row) for a src_rows x src_cols polar image. The maps are quantised to 1/32 as
// cv::remap does (convertMaps, round to nearest even). A pixel is listed when it
// is not wholly outside the image (x >= cols, x + 1 < 0, y >= rows or y + 1 < 0
// give 0) and its value can exceed 0: its in-image neighbours' weights, times 255,
// round to at least 1. Every pixel not listed is 0 whatever the image holds.
// src_rows and src_cols must be at least 1 and below 32767.
void build_remap_plan(const cv::Mat& map_x, const cv::Mat& map_y, int src_rows, int src_cols,
                      remap_plan& plan);

// The empty plan of a picture that shows background only.
void clear_remap_plan(int out_rows, int out_cols, remap_plan& plan);

// Copies a rows x cols image (rows packed end to end) into the interior of the
// padded buffer, whose one-pixel border stays 0. Plain byte copies, row by row.
void pad_source(const uint8_t* src, int rows, int cols, uint8_t* padded, int pad_stride);

// The 2 x 2 neighbourhood of every padded pixel (rows x stride of them, from a
// buffer of rows + 1 rows and one byte) as one word, least significant byte first:
//   quads[y stride + x] = p[y][x] | p[y][x + 1] << 8 | p[y + 1][x] << 16 | p[y + 1][x + 1] << 24
// The last column's word takes its x + 1 byte from the next row (never used).
void make_quads(const uint8_t* padded, int rows, int stride, uint32_t* quads);

// Bilinear samples of n listed pixels of one run, in 32-bit unsigned arithmetic,
// `quads` pointing at the run's base:
//   q = quads[int32(entry[k]) >> 10], fx = entry[k] & 31, fy = (entry[k] >> 5) & 31,
//   p0..p3 = bytes of q
//   out[k] = ((32 - fy)((32 - fx) p0 + fx p1) + fy ((32 - fx) p2 + fx p3) + 512) >> 10
// The sum stays below 2^18 and the result in 0..255 (no saturation needed).
void remap_bilinear(const uint32_t* quads, const uint32_t* entry, std::size_t n, uint8_t* out);

// The same bytes, 16 pixels at a time with SSE2 (x86-64's baseline; elsewhere
// remap_bilinear itself). The multiply-adds take 16-bit pairs into 32-bit sums:
//   (top, bottom) = (p0, p1) . (32 - fx, fx), (p2, p3) . (32 - fx, fx)   <= 8160
//   out = ((top, bottom) . (32 - fy, fy) + 512) >> 10                      <= 255
// the pairs packed with signed saturation, which nothing reaches.
void remap_bilinear_vec(const uint32_t* quads, const uint32_t* entry, std::size_t n,
                        uint8_t* out);

// Colours n grey bytes through a 256-entry table of BGR triples packed as
// b | g << 8 | r << 16: out[3k .. 3k + 2] = the bytes of lut[in[k]], eight
// pixels at a time as three 64-bit words; nothing past out[3n - 1] is touched.
void colour_bytes(const uint8_t* in, const uint32_t* lut, std::size_t n, uint8_t* out);

// One frame through a plan. prepare_source pads the polar image
// (plan.src_rows x plan.src_cols bytes at polar; not read when the plan lists no
// pixel) and makes its neighbourhood words. remap_to_colour then writes every
// pixel of `colour` (CV_8UC3, out_rows x out_cols): the listed ones remapped and
// coloured through lut, the others copied from `background`, a row of out_cols
// pixels of lut[0]. remap_to_grey writes the grey picture of a prepared source
// (CV_8UC1, the same size; 0 where nothing is listed): the bytes remap_to_colour
// colours.
void prepare_source(remap_plan& plan, const uint8_t* polar);
void remap_to_colour(remap_plan& plan, const uint32_t* lut, const uint8_t* background,
                     cv::Mat& colour);
void remap_to_grey(const remap_plan& plan, cv::Mat& grey);

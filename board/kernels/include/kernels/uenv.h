#pragma once
#include <cstdint>

// Envelope sums are 40-bit unsigned values, modulo 2^40.
constexpr uint64_t kEnvSumMask = (uint64_t{1} << 40) - 1;

// uenvs: moving average of magnitudes over `win` samples, kept at every input index that
// is a multiple of sub_f (counter reset when it reaches sub_f, output when it is 0).
// Output = floor(S / win), S the 40-bit sum of the last min(i + 1, win) magnitudes; the
// divisor stays `win` while the window fills. The delay line takes `win` narrowed to 16
// bits, then mod 2048, so win must be 1..2047 for a true window (larger values are run
// as written, with the delay taken modulo 2048). Defined beyond that: win 0 gives 0 for
// every output; sub_f 0 gives a single output, at index 0 (the counter is 0 only there).
void uenvs(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win,
           uint32_t sub_f);

// uenv: the same moving average as uenvs with one output per input.
void uenv(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win);

// The floor under the fast engine's frame on this core: the vector operations its
// method needs at the default setup (25 directions, pcm_length 2000, order 4,
// env_sf 2; eight 32-bit lanes, as with AVX2), at the rate this core runs them when
// nothing waits on memory. BM_Floor's time is that floor per frame; after the runs
// the program prints it beside BM_FastDefault's time and their ratio (the engine's
// target: within 1.5 times the floor). Run both in one go, fastest of ten:
//   engine_bench --benchmark_filter='^BM_FastDefault/real_time$|^BM_Floor'
//                --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// The count, from the setup and its lane plan (engine/lane_beams.h; W = 8 lanes, M
// microphones, D directions, N the comb's order, Q = lane_step_periods(W), P the integrated
// periods rounded up to whole steps of Q, E = the comb inputs read per lane (plan
// read_end), R = per_lane rounded up to W, G = ceil(D / 8) groups of eight rows,
// L = pcm_length rounded up to 8, K = env_len outputs a row); one "op" is one
// eight-lane vector instruction:
//   transposes of the words  25 P vectors:      load 1, shuffle 3, store 1 each
//   integrators              25 P word vectors: load ceil(M / 2), shift 2 M (the bit),
//                                               add N M, store M each
//   beam sums                D M E vectors:     load 2, add 1, store 1 each
//   combs                    D R vectors:       load 1, add N + 2 (N running
//                                               differences), shuffle 3, store 1 each
//   band-pass                G L vectors:       load 1, shuffle 6 (two transposes),
//                                               float 14 (12 flops of the two
//                                               sections and two conversions),
//                                               alu 8 (the saturating conversion's
//                                               compares and selects), store 1 each
//   envelope, peak, bytes    G L sample vectors: load 2, shuffle 3, alu 4, store 1;
//                            G K outputs:       mul 7, shift 4, alu 18 (two
//                                               divisions by reciprocal, the peak, the
//                                               scaling); per 8 outputs alu 12,
//                                               shift 6, shuffle 2, store 8 (the bytes)
// Left out, as work the method could avoid: clearing the sums and the rows' unformed
// samples, the few runs of the beam sums that the engine adds past what the comb
// reads, and the partial first sample.
//
// The rate: a kernel with no memory traffic beyond 4 KiB of L1 runs those operation
// kinds interleaved evenly in the default count's proportions (kMix below, rounded),
// on independent register chains, so that only the core's issue ports limit it. The
// floor is the count over that rate. The rate needs x86-64 with AVX2; elsewhere BM_Floor skips.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/beam_engine.h"
#include "engine/lane_beams.h"
#include "fastest_reporter.h"
#include "hardware/hardware.h"
#include "simd/lanes.h"
#include "test_frames.h"
#if SIMD_X86_VARIANTS
#include <immintrin.h>
#endif

namespace {

enum Kind : uint8_t { kAlu, kShift, kMul, kShuffle, kFloat, kLoad, kStore, kKinds };
constexpr const char* kKindNames[kKinds] = {"alu", "shift", "mul", "shuffle", "float", "load", "store"};

struct OpCount {
    double op[kKinds] = {};
    double total() const {
        double t = 0;
        for (double v : op) t += v;
        return t;
    }
};

uint32_t round_up(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

// The operations of the opening comment for one frame of setup s, W = 8 lanes.
OpCount frame_ops(const BeamSetup& s) {
    constexpr uint32_t W = 8;
    OpCount c;
    auto add = [&c](Kind k, double n) { c.op[k] += n; };
    const uint32_t mics = std::min<uint32_t>(s.mic_num, hw::kMics);
    const uint32_t samples = std::min<uint32_t>(s.pcm_length, s.pdm_length / hw::kDecimation);
    const uint32_t n_first = static_cast<uint32_t>(
        std::min<uint64_t>(s.beam_start / hw::kDecimation, samples));
    fastbeam::LanePlan plan;
    if (fastbeam::make_lane_plan(W, s.effective_order, mics, s.directions, s.beam_delays, n_first,
                                 static_cast<uint32_t>(s.beam_start % hw::kDecimation), samples,
                                 plan)) {
        const double M = mics, D = s.directions, N = plan.order;
        const double P = round_up(plan.periods, fastbeam::lane_step_periods(W));
        const double words = 25 * P;  // word vectors, one per W segments
        add(kLoad, words), add(kShuffle, 3 * words), add(kStore, words);
        add(kLoad, words * ((mics + 1) / 2)), add(kShift, words * 2 * M);
        add(kAlu, words * N * M), add(kStore, words * M);
        const double runs = D * M * plan.read_end;
        add(kLoad, 2 * runs), add(kAlu, runs), add(kStore, runs);
        const double combs = D * round_up(plan.per_lane, W);
        add(kLoad, combs), add(kAlu, combs * (N + 2));
        add(kShuffle, 3 * combs), add(kStore, combs);
    }
    const double G = (s.directions + 7) / 8, L = round_up(s.pcm_length, 8);
    const double bp = G * L;
    add(kLoad, bp), add(kShuffle, 6 * bp), add(kFloat, 14 * bp), add(kAlu, 8 * bp), add(kStore, bp);
    add(kLoad, 2 * bp), add(kShuffle, 3 * bp), add(kAlu, 4 * bp), add(kStore, bp);
    const double out = G * s.eth_out_len;
    add(kMul, 7 * out), add(kShift, 4 * out), add(kAlu, 18 * out);
    add(kAlu, 1.5 * out), add(kShift, 0.75 * out), add(kShuffle, 0.25 * out), add(kStore, out);
    return c;
}

testframes::Params default_params() {
    testframes::Params p;
    p.directions = 25;
    p.pcm_length = 2000;
    p.maxval = 1000000;
    return p;
}

#if SIMD_X86_VARIANTS

// The default count's proportions in a body of kSlots operations (kinds in the order
// of Kind), and which kind each slot runs: every kind spread evenly over the body.
constexpr std::array<int, kKinds> kMix = {53, 18, 1, 6, 6, 22, 18};
constexpr size_t kSlots = 124;
static_assert(kMix[0] + kMix[1] + kMix[2] + kMix[3] + kMix[4] + kMix[5] + kMix[6] == kSlots,
              "the mix fills the body");

struct Slot {
    uint8_t kind, nth;  // its kind, and how many slots of that kind come before it
};
constexpr std::array<Slot, kSlots> make_schedule() {
    std::array<Slot, kSlots> out{};
    std::array<int, kKinds> placed{};
    for (size_t i = 0; i < kSlots; ++i) {
        // The kind furthest behind its even share of the slots so far.
        int best = 0;
        long best_lag = -1000000;
        for (int k = 0; k < kKinds; ++k) {
            const long lag = long(kMix[k]) * long(i + 1) - long(placed[k]) * long(kSlots);
            if (placed[k] < kMix[k] && lag > best_lag) best = k, best_lag = lag;
        }
        out[i] = Slot{uint8_t(best), uint8_t(placed[best]++)};
    }
    return out;
}
constexpr std::array<Slot, kSlots> kSchedule = make_schedule();

constexpr int kChains = 8, kFloatChains = 4, kL1Vectors = 64;  // 2 KiB read, 2 KiB written

struct Regs {
    __m256i a[kChains];
    __m256 f[kFloatChains];
    __m256i ci;
    __m256 cf;
    const __m256i* src;
    __m256i* dst;
};

// Every slot is one instruction of its own asm statement, in place on its chain's
// register, so the compiler can neither fold, reorder into other instructions, nor
// drop any of them.
#define FLOOR_INLINE SIMD_TARGET_AVX2 SIMD_INLINE

template <size_t I>
FLOOR_INLINE void slot(Regs& r) {
    constexpr Slot s = kSchedule[I];
    constexpr int j = I % kChains, k = I % kFloatChains;
    constexpr int at = s.nth % kL1Vectors;
    __m256i& a = r.a[j];
    if constexpr (s.kind == kAlu) {
        if constexpr (s.nth % 4 == 0) asm volatile("vpaddd %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
        if constexpr (s.nth % 4 == 1) asm volatile("vpand %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
        if constexpr (s.nth % 4 == 2) asm volatile("vpcmpgtd %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
        if constexpr (s.nth % 4 == 3) asm volatile("vpmaxud %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
    } else if constexpr (s.kind == kShift) {
        if constexpr (s.nth % 2 == 0) asm volatile("vpslld $1, %[a], %[a]" : [a] "+x"(a));
        if constexpr (s.nth % 2 == 1) asm volatile("vpsrad $1, %[a], %[a]" : [a] "+x"(a));
    } else if constexpr (s.kind == kMul) {
        if constexpr (s.nth % 4 != 3) asm volatile("vpmulld %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
        if constexpr (s.nth % 4 == 3) asm volatile("vpmuludq %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
    } else if constexpr (s.kind == kShuffle) {
        if constexpr (s.nth % 3 == 0) asm volatile("vpunpckldq %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
        if constexpr (s.nth % 3 == 1) asm volatile("vpunpckhqdq %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
        if constexpr (s.nth % 3 == 2) asm volatile("vperm2i128 $0x20, %[c], %[a], %[a]" : [a] "+x"(a) : [c] "x"(r.ci));
    } else if constexpr (s.kind == kFloat) {
        if constexpr (s.nth % 2 == 0) asm volatile("vmulps %[c], %[f], %[f]" : [f] "+x"(r.f[k]) : [c] "x"(r.cf));
        if constexpr (s.nth % 2 == 1) asm volatile("vaddps %[c], %[f], %[f]" : [f] "+x"(r.f[k]) : [c] "x"(r.cf));
    } else if constexpr (s.kind == kLoad) {
        __m256i v;  // its own register: a load starts no chain and ends none
        asm volatile("vmovdqa %c[at](%[p]), %[v]" : [v] "=x"(v) : [p] "r"(r.src), [at] "i"(32 * at));
    } else {
        asm volatile("vmovdqa %[a], %c[at](%[p])" : : [a] "x"(a), [p] "r"(r.dst), [at] "i"(32 * at));
    }
}

template <size_t... I>
FLOOR_INLINE void body(Regs& r, std::index_sequence<I...>) {
    (slot<I>(r), ...);
}

// The chains' first values, and one value made of all of them at the end (so that
// nothing is dead); constant indices only, so every chain stays in its register.
template <size_t... J>
FLOOR_INLINE void start_chains(Regs& r, std::index_sequence<J...>) {
    ((r.a[J] = _mm256_set1_epi32(int(J) + 1)), ...);
    ((r.f[J % kFloatChains] = _mm256_set1_ps(1.0f + J)), ...);
}
template <size_t... J>
FLOOR_INLINE uint32_t fold_chains(const Regs& r, std::index_sequence<J...>) {
    const __m256i ints = (r.a[J] + ...);
    const __m256 floats = (r.f[J % kFloatChains] + ...);
    return uint32_t(_mm256_extract_epi32(ints, 0)) ^ uint32_t(_mm256_cvtss_f32(floats));
}

// `rounds` bodies over the 4 KiB at l1.
SIMD_TARGET_AVX2 __attribute__((noinline)) uint32_t run_mix(uint64_t rounds, __m256i* l1) {
    static_assert(kChains >= kFloatChains, "start_chains sets the float chains too");
    Regs r;
    start_chains(r, std::make_index_sequence<kChains>{});
    r.ci = _mm256_set1_epi32(3);
    r.cf = _mm256_set1_ps(1.0f);
    r.src = l1;
    r.dst = l1 + kL1Vectors;
    for (uint64_t n = 0; n < rounds; ++n)
        body(r, std::make_index_sequence<kSlots>{});
    return fold_chains(r, std::make_index_sequence<kChains>{});
}
#undef FLOOR_INLINE

// Each iteration runs the mix for about a frame's worth of operations and is timed
// as the frame's floor: the elapsed time scaled by the frame's count over the
// operations run. Counters: the rate (vector operations per ns), the count (M ops)
// and each kind's share of the count beside its share of the mix.
void BM_Floor(benchmark::State& state) {
    if (!simd::cpu_runs_avx2()) {
        state.SkipWithError("this machine has no AVX2");
        return;
    }
    const testframes::OwnedSetup owned = testframes::make_setup(default_params());
    const OpCount count = frame_ops(owned.setup);
    const uint64_t rounds = std::max<uint64_t>(1, uint64_t(count.total() / kSlots));
    alignas(64) uint32_t words[2 * kL1Vectors * 8] = {};
    __m256i* const l1 = reinterpret_cast<__m256i*>(words);
    uint32_t sink = 0;
    double rate = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sink += run_mix(rounds, l1);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double ops = double(rounds) * kSlots;
        rate = std::max(rate, ops / (s * 1e9));
        state.SetIterationTime(s * count.total() / ops);
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ops_per_ns"] = rate;  // the fastest iteration's
    state.counters["count_Mops"] = count.total() / 1e6;
    for (int k = 0; k < kKinds; ++k) {
        state.counters[std::string("pct_") + kKindNames[k]] = 100 * count.op[k] / count.total();
        state.counters[std::string("mix_") + kKindNames[k]] = 100.0 * kMix[k] / kSlots;
    }
}

#else

// The count alone.
void BM_Floor(benchmark::State& state) {
    const OpCount count = frame_ops(testframes::make_setup(default_params()).setup);
    state.counters["count_Mops"] = count.total() / 1e6;
    state.SkipWithError("the floor's rate needs x86-64 AVX2");
}

#endif

BENCHMARK(BM_Floor)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
})->UseManualTime()->Unit(benchmark::kMicrosecond);

// The console's rows, then the floor beside BM_FastDefault's time (both their fastest
// repetition) when both ran.
class FloorReporter : public benchsupport::FastestReporter {
    void summary() override {
        const double floor = seconds({"BM_Floor", ""});
        const double engine = seconds({"BM_FastDefault", ""});
        if (floor <= 0 || engine <= 0) return;
        std::printf("\nfloor %.1f us, BM_FastDefault %.1f us: %.2f times the floor (target <= 1.5)\n",
                    floor * 1e6, engine * 1e6, engine / floor);
    }
};

}  // namespace

int main(int argc, char** argv) {
    FloorReporter reporter;
    return benchsupport::run_benchmarks(argc, argv, reporter);
}

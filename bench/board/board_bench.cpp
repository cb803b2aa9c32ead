// The board program's own per-frame and per-cycle work at the initial configuration:
// the capture side through the offload stubs (chirp request, 21 blocks of the
// microphone port, as fast as the platform delivers them) and the start-up tables.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernels/capture.h"
#include "main/beam_delays.h"
#include "offload/sds_lib.h"
#include "src/ctrl_params.h"

namespace {

void BM_CaptureFrame(benchmark::State& state) {
    ctrl_params_t q;
    run_derivation d;
    std::string err;
    derive_run(q, d, err);
    // A replayed one-frame dump keeps the microphone side cheap: what is measured
    // is the chirp generator and the block moves of one frame.
    char path[] = "/tmp/sonar-bench-XXXXXX";
    const int fd = mkstemp(path);
    std::vector<uint32_t> zeros(std::size_t(d.cnt) * hw::kBlockWords, 0x0AAAAAAAu);
    if (write(fd, zeros.data(), zeros.size() * 4) != ssize_t(zeros.size() * 4)) {
        state.SkipWithError("cannot write the dump");
        return;
    }
    close(fd);
    setenv("SONARRAY_REPLAY", path, 1);
    setenv("SONARRAY_PACE", "max", 1);
    offload::Framework device;
    if (!device.open(err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    device.start_cycle(d.cnt);
    std::vector<uint32_t> frame(zeros.size());
    uint32_t block[hw::kBlockWords];
    for (auto _ : state) {
        device._p0_chirp2s_hw_1_async_1(int32_t(d.chirp.frequency), d.chirp.period,
                                          d.chirp.length, d.chirp.braking);
        for (uint32_t bi = 0; bi < d.cnt; ++bi) {
            device._p0_packetize_1_noasync(block);
            device._p0_capture_1_noasync(block, frame.data() + bi * hw::kBlockWords);
        }
        device.sds_wait(1);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    device.close();
    std::remove(path);
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond);

void BM_StartupTables(benchmark::State& state) {
    std::vector<uint32_t> table(25 * hw::kMics);
    point_t array[hw::kMics];
    for (auto _ : state) {
        ctrl_params_t q;
        run_derivation d;
        std::string err;
        derive_run(q, d, err);
        buildMicArray(array);
        uint32_t max_delay;
        computeBeamDelays(array, q.fi0, q.directions, table.data(), &max_delay, nullptr);
        benchmark::DoNotOptimize(max_delay);
    }
}
BENCHMARK(BM_StartupTables)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// echoweb's CPU time per client: the server (a child process) serving 30 frames a
// second from the group to 0, 1, 10 and 20 reading clients for 10 s each. The
// counters give the server's CPU share (user + system) and, beyond the first
// run, its share per client. Run it inside the private network namespace:
//   scripts/netns build/bench/echoweb_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "web_load.h"

namespace {

double g_idle_share = -1.0;  // the server's CPU share with no client

void BM_EchowebClients(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    web_load::result r;
    for (auto _ : state) {
        web_load::options opt;
        opt.echoweb = ECHOWEB_BIN;
        opt.clients = clients;
        opt.stalled = 0;
        opt.seconds = 10.0;
        opt.fps = 30;
        r = web_load::run(opt);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        state.SetIterationTime(r.wall_s);
    }
    const double share = r.cpu_s / r.wall_s;
    if (clients == 0) g_idle_share = share;
    state.counters["cpu_pct"] = 100.0 * share;
    if (clients > 0 && g_idle_share >= 0.0)
        state.counters["cpu_pct_per_client"] = 100.0 * (share - g_idle_share) / clients;
    uint64_t least = r.frames_got.empty() ? 0 : r.frames_got[0];
    for (uint64_t g : r.frames_got) least = g < least ? g : least;
    state.counters["frames_sent"] = static_cast<double>(r.frames_sent);
    state.counters["least_received"] = static_cast<double>(least);
}

BENCHMARK(BM_EchowebClients)->Arg(0)->Arg(1)->Arg(10)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

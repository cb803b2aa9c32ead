// Guest program for the instruction-count plugin's test: `spin N THREADS` runs the
// loop spin(N) once on each of THREADS threads at the same time (all of them alive
// before any starts, so each has a number of its own).
#include <pthread.h>

#include <cstdlib>
#include <thread>
#include <vector>

extern "C" __attribute__((noinline)) unsigned spin(unsigned n) {
    unsigned x = 1;
    for (unsigned i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        asm volatile("" : "+r"(x));  // one step per iteration, never folded away
    }
    return x;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const unsigned n = static_cast<unsigned>(std::atoi(argv[1]));
    const int threads = std::atoi(argv[2]);
    pthread_barrier_t start;
    pthread_barrier_init(&start, nullptr, static_cast<unsigned>(threads));
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([n, &start] {
            pthread_barrier_wait(&start);
            spin(n);
        });
    for (std::thread& t : ts) t.join();
    pthread_barrier_destroy(&start);
    return 0;
}

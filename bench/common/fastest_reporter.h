#pragma once
// A console reporter that also keeps each benchmark's time per iteration, in seconds:
// its "min" row when it ran with repetitions (the fastest repetition: on a shared
// machine the others' load only ever adds time), else its one row. Keyed by the
// function name and the arguments ("BM_Fast", "dirs:25"); summary() runs after the
// console's table, for the programs that end with figures made from several runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

// The fastest repetition, a statistic beside the mean and median
// (ComputeStatistics("min", fastest)): on a shared or virtual machine the others' load
// only ever adds time, so the minimum is the steadiest figure to compare two builds by
// (run with --benchmark_repetitions=10 or more). Counters take the same statistic: the
// "min" row's fps is the slowest repetition's.
inline double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

class FastestReporter : public benchmark::ConsoleReporter {
public:
    using Key = std::pair<std::string, std::string>;  // function name, arguments

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            const bool min = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            if ((!single && !min) || r.threads > 1) continue;
            const Key key{r.run_name.function_name, r.run_name.args};
            if (!seconds_.count(key)) order_.push_back(key);
            seconds_[key] = r.GetAdjustedRealTime() * unit_seconds(r.time_unit);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        summary();
    }

protected:
    virtual void summary() = 0;
    // The time of a run, or a negative number when it did not run.
    double seconds(const Key& key) const {
        const auto it = seconds_.find(key);
        return it == seconds_.end() ? -1.0 : it->second;
    }
    const std::vector<Key>& order() const { return order_; }

private:
    static double unit_seconds(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond: return 1e-9;
            case benchmark::kMicrosecond: return 1e-6;
            case benchmark::kMillisecond: return 1e-3;
            default: return 1.0;
        }
    }
    std::map<Key, double> seconds_;
    std::vector<Key> order_;
};

// A benchmark program's main: the command line's benchmarks, reported by `reporter`.
inline int run_benchmarks(int argc, char** argv, FastestReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport

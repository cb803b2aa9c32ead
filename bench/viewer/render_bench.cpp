// One frame's drawing: remap through the two float maps, JET colouring and the
// marker, on the initial configuration's 25 x 1000 frame. The counters report the
// matrices allocated per frame: by the frame pipeline itself (must be 0) and in
// all, including cv::remap's per-stripe scratch blocks.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <sstream>

#include "core/viewer.h"
#include "mat_alloc_counter.h"
#include "test_frames.h"

namespace {

std::vector<uint8_t> test_frame() {
    auto f = make_frame(25, 1000, -50.0f, 30, 4321, 8, 500);
    cv::Mat img(1, 25 * 1000, CV_8UC1, f.data() + 17);
    cv::randu(img, 0, 256);
    return f;
}

void BM_RenderFrame(benchmark::State& state) {
    viewer_state s;
    std::ostringstream log;
    const auto f = test_frame();
    process_frame(s, f.data(), f.size(), nullptr, log);  // builds the maps
    const cv::Mat polar(25, 1000, CV_8UC1, const_cast<uint8_t*>(f.data() + 17));
    cv::Mat out(kSectorRows, kSectorCols, CV_8UC1);
    long remap_allocs = 0;
    {
        mat_alloc_counter c;
        cv::remap(polar, out, s.range_map, s.direction_map, cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar(0));
        remap_allocs = c.count();
    }
    mat_alloc_counter counter;
    for (auto _ : state) {
        process_frame(s, f.data(), f.size(), nullptr, log);
        benchmark::DoNotOptimize(s.shown_image.data);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["mat_allocs_per_frame"] = static_cast<double>(counter.count()) / frames;
    state.counters["own_allocs_per_frame"] =
        static_cast<double>(counter.count()) / frames - static_cast<double>(remap_allocs);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMicrosecond);

void BM_BuildSectorMaps(benchmark::State& state) {
    cv::Mat range, direction;
    for (auto _ : state) {
        build_sector_maps(1000, 25, -50.0f, 1, range, direction);
        benchmark::DoNotOptimize(range.data);
    }
}
BENCHMARK(BM_BuildSectorMaps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

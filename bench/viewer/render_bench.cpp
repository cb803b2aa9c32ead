// One frame's drawing on one thread, on the initial configuration's 25 x 1000
// frame with its trailer: the whole frame as the viewer's loop draws it (remap,
// colour, overlay, marker; the core alone leaves the overlay off), each of those
// steps alone, and OpenCV's remap through the float maps with applyColorMap for
// comparison. The counter reports the matrices allocated per frame (must be 0).
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <sstream>
#include <vector>

#include "core/sector_remap.h"
#include "core/viewer.h"
#include "mat_alloc_counter.h"
#include "sonar/trailer.h"
#include "test_frames.h"

namespace {

constexpr int kRows = 25, kCols = 1000;
constexpr float kFi0 = -50.0f;

// A frame of random bytes with the board's trailer (the default configuration's
// range scale and steering).
std::vector<uint8_t> test_frame(int rows = kRows, int cols = kCols, float fi0 = kFi0) {
    auto f = make_frame(uint16_t(rows), uint16_t(cols), fi0, 30, 4321, 8, 500);
    cv::Mat img(1, rows * cols, CV_8UC1, f.data() + 17);
    cv::randu(img, 0, 256);
    sonar::frame_trailer t;
    t.sequence = 1234;
    t.bin_m = 343.0f / 192000.0f;
    t.range0_m = -0.1f;
    t.sound_mps = 343.0f;
    t.beam_rate_hz = 192000.0f;
    t.env_sf = 2;
    t.pcm_length = uint32_t(2 * cols);
    t.angle0_deg = fi0;
    t.angle_step_deg = -2.0f * fi0 / float(rows - 1);
    t.maxval = 24000;
    const std::size_t at = f.size();
    f.resize(at + sonar::kTrailerBytes);
    sonar::encode_trailer(t, f.data() + at);
    return f;
}

// The maps, plan and pictures of one geometry, for the steps measured alone.
struct fixture {
    std::vector<uint8_t> frame = test_frame();
    cv::Mat range, direction;
    remap_plan plan;
    cv::Mat grey = cv::Mat(kSectorRows, kSectorCols, CV_8UC1);
    cv::Mat colour = cv::Mat(kSectorRows, kSectorCols, CV_8UC3);
    sector_renderer renderer;  // for its JET table
    uint32_t lut[256];
    cv::Mat background;
    fixture() {
        build_sector_maps(kCols, kRows, kFi0, 1, range, direction);
        build_remap_plan(range, direction, kRows, kCols, plan);
        for (int v = 0; v < 256; ++v) {
            const cv::Vec3b c = renderer.jet_table().at<cv::Vec3b>(v);
            lut[v] = uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16;
        }
        background = cv::Mat(1, kSectorCols, CV_8UC3, cv::Scalar(renderer.jet_table().at<cv::Vec3b>(0)));
        prepare_source(plan, polar());
        remap_to_grey(plan, grey);
    }
    const uint8_t* polar() const { return frame.data() + 17; }
};

// Arguments: directions, range bins, fi0 in degrees, overlay on (1) or off (0).
void BM_RenderFrame(benchmark::State& state) {
    viewer_state s;
    s.overlay_on = state.range(3) != 0;
    std::ostringstream log;
    const auto f = test_frame(int(state.range(0)), int(state.range(1)), float(state.range(2)));
    process_frame(s, f.data(), f.size(), nullptr, log);  // builds the maps and the overlay's layer
    mat_alloc_counter counter;
    for (auto _ : state) {
        process_frame(s, f.data(), f.size(), nullptr, log);
        benchmark::DoNotOptimize(s.shown_image.data);
    }
    state.counters["mat_allocs_per_frame"] =
        static_cast<double>(counter.count()) / static_cast<double>(state.iterations());
}
// The initial configuration with and without the overlay, and the widest fan
// (the whole half disc) with it.
BENCHMARK(BM_RenderFrame)
    ->Args({kRows, kCols, -50, 1})
    ->Args({kRows, kCols, -50, 0})
    ->Args({32, 2000, 90, 1})
    ->Unit(benchmark::kMicrosecond);

// The frame as the window loop meets it: between two frames the toolkit converts,
// fills and copies pictures of its own, several megabytes, so the frame's plan
// and pictures come back from memory. Here 32 MiB are written between frames
// (not timed), and each frame's peak moves, as live, so that its readout is
// drawn anew. Arguments: overlay on (1) or off (0).
void BM_RenderFrameAfterEviction(benchmark::State& state) {
    viewer_state s;
    s.overlay_on = state.range(0) != 0;
    std::ostringstream log;
    auto f = test_frame();
    process_frame(s, f.data(), f.size(), nullptr, log);
    std::vector<uint8_t> other(std::size_t{32} << 20);
    uint8_t fill = 0;
    uint16_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(other.data(), ++fill, other.size());
        benchmark::DoNotOptimize(other.data());
        peak = static_cast<uint16_t>((peak + 37) % kCols);
        f[15] = static_cast<uint8_t>(peak);  // max_col, the readout's range
        f[16] = static_cast<uint8_t>(peak >> 8);
        state.ResumeTiming();
        process_frame(s, f.data(), f.size(), nullptr, log);
        benchmark::DoNotOptimize(s.shown_image.data);
    }
}
BENCHMARK(BM_RenderFrameAfterEviction)->Arg(1)->Arg(0)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The grey picture alone (the renderer makes it only when asked).
void BM_StepRemap(benchmark::State& state) {
    fixture fx;
    for (auto _ : state) {
        prepare_source(fx.plan, fx.polar());
        remap_to_grey(fx.plan, fx.grey);
        benchmark::DoNotOptimize(fx.grey.data);
    }
    state.counters["listed_pixels"] = static_cast<double>(fx.plan.entry.size());
}
BENCHMARK(BM_StepRemap)->Unit(benchmark::kMicrosecond);

// A frame's picture: the remap and the colours in one pass, row by row.
void BM_StepRemapColour(benchmark::State& state) {
    fixture fx;
    for (auto _ : state) {
        prepare_source(fx.plan, fx.polar());
        remap_to_colour(fx.plan, fx.lut, fx.background.ptr<uint8_t>(0), fx.colour);
        benchmark::DoNotOptimize(fx.colour.data);
    }
}
BENCHMARK(BM_StepRemapColour)->Unit(benchmark::kMicrosecond);

void BM_StepMarker(benchmark::State& state) {
    fixture fx;
    frame_header h = decode_header(fx.frame.data());
    for (auto _ : state) {
        draw_marker(fx.colour, peak_marker(h, kCols));
        benchmark::DoNotOptimize(fx.colour.data);
    }
}
BENCHMARK(BM_StepMarker)->Unit(benchmark::kMicrosecond);

void BM_StepOverlay(benchmark::State& state) {
    fixture fx;
    sector_overlay overlay;
    sonar::frame_trailer t;
    const frame_header h = decode_header(fx.frame.data());
    sonar::decode_trailer(fx.frame.data(), fx.frame.size(), frame_bytes(h), &t);
    overlay_status st;
    st.fps = 30.0;
    st.crop_pos = 1;
    for (auto _ : state) {
        overlay.draw(fx.colour, h, &t, st);
        benchmark::DoNotOptimize(fx.colour.data);
    }
    state.counters["layer_pixels"] = static_cast<double>(overlay.layer_pixels());
}
BENCHMARK(BM_StepOverlay)->Unit(benchmark::kMicrosecond);

// What the frame cost before the plan: cv::remap through the float maps, then
// applyColorMap (both on one thread here).
void BM_OpenCvRemapFloatMaps(benchmark::State& state) {
    fixture fx;
    const cv::Mat polar(kRows, kCols, CV_8UC1, const_cast<uint8_t*>(fx.polar()));
    for (auto _ : state) {
        cv::remap(polar, fx.grey, fx.range, fx.direction, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                  cv::Scalar(0));
        benchmark::DoNotOptimize(fx.grey.data);
    }
}
BENCHMARK(BM_OpenCvRemapFloatMaps)->Unit(benchmark::kMicrosecond);

void BM_OpenCvApplyColorMap(benchmark::State& state) {
    fixture fx;
    for (auto _ : state) {
        cv::applyColorMap(fx.grey, fx.colour, cv::COLORMAP_JET);
        benchmark::DoNotOptimize(fx.colour.data);
    }
}
BENCHMARK(BM_OpenCvApplyColorMap)->Unit(benchmark::kMicrosecond);

void BM_BuildSectorMaps(benchmark::State& state) {
    cv::Mat range, direction;
    remap_plan plan;
    for (auto _ : state) {
        build_sector_maps(kCols, kRows, kFi0, 1, range, direction);
        build_remap_plan(range, direction, kRows, kCols, plan);
        benchmark::DoNotOptimize(plan.entry.data());
    }
}
BENCHMARK(BM_BuildSectorMaps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The viewer's frame loop runs OpenCV on its own thread only; so does this.
    cv::setNumThreads(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Painting every frame of a 1000 x 1000, 60-frame animation through the
// buffered painter without waits: on the caller's thread, and on a painter
// thread whose drawing calls the main thread serves. Frames are full-screen
// with a quarter of their pixels transparent and disposals cycling through
// leave, to background and to previous, so that every buffer is used. Made
// here from a fixed seed. No peer paints GIF animations, so there is no ratio.
//
// Reported per run: frames per second (real time) and the process's CPU time
// per frame, both threads included.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <random>

#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFPainter.h"

using namespace tsk;

namespace {

constexpr int kSize = 1000;
constexpr int kFrames = 60;

std::unique_ptr<TGIFImage> MakeAnimation() {
    auto image = std::make_unique<TGIFImage>();
    for (int i = 0; i < 256; ++i)
        image->ScreenHeader->GlobalColors->AppendColor(
            RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x5A)));
    std::mt19937 random(20240601);
    for (int f = 0; f < kFrames; ++f) {
        auto frame = std::make_unique<TGIFSubImage>(image.get());
        frame->PlaceFrame(0, 0, kSize, kSize);
        uint8_t* pixels = frame->RowAt(0);
        // Index 0 is transparent; it covers a quarter of the screen in blocks.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                pixels[y * kSize + x] = ((x / 50 + y / 50 + f) % 4 == 0) ? 0 : static_cast<uint8_t>(1 + random() % 255);
        auto control = std::make_unique<TGIFGraphicControlExtension>(frame.get());
        control->SetDelay(5);
        control->SetDisposal(1 + f % 3);
        control->SetTransparentColorIndex(0);
        control->SetTransparent(true);
        frame->ExtensionItems->Append(std::move(control));
        image->AddFrame(std::move(frame));
    }
    return image;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, double cpuSeconds) {
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpuSeconds / (static_cast<double>(state.iterations()) * kFrames);
}

// Frame bitmaps made in an earlier pass are kept, as a running animation
// keeps them after its first loop; cold runs make them as they go.
void PaintOnCallersThread(benchmark::State& state, bool cold) {
    std::unique_ptr<TGIFImage> image = MakeAnimation();
    TBitmap target(kSize, kSize, TPixelFormat::pf32bit);
    TGIFPaintOptions options = image->PaintOptions;
    options.Exclude(poThreaded).Exclude(poRepeat);
    TGIFPainter* slot = nullptr;
    if (!cold)
        image->CreatePainter(&slot, target.Canvas(), options, Rect(0, 0, kSize, kSize), &ImmediatePainterClock());
    double cpu = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            image = MakeAnimation();
            state.ResumeTiming();
        }
        const double start = ProcessCpuSeconds();
        image->CreatePainter(&slot, target.Canvas(), options, Rect(0, 0, kSize, kSize), &ImmediatePainterClock());
        cpu += ProcessCpuSeconds() - start;
    }
    Report(state, cpu);
}

void BM_PaintCallersThreadWarm(benchmark::State& state) { PaintOnCallersThread(state, false); }
void BM_PaintCallersThreadCold(benchmark::State& state) { PaintOnCallersThread(state, true); }

// A painter thread at a negative playback speed (no waits): every frame is
// prepared and drawn through calls that this thread, the main one, serves.
void BM_PaintThreadedWarm(benchmark::State& state) {
    std::unique_ptr<TGIFImage> image = MakeAnimation();
    image->PlaybackSpeed = -1;
    TBitmap target(kSize, kSize, TPixelFormat::pf32bit);
    TGIFPaintOptions options = image->PaintOptions;
    options.Exclude(poRepeat);
    for (int f = 0; f < kFrames; ++f) image->Frame(f)->RenderedBitmap();
    double cpu = 0;
    for (auto _ : state) {
        const double start = ProcessCpuSeconds();
        TGIFPainter* slot = nullptr;
        image->StartPainter(image->CreatePainter(&slot, target.Canvas(), options, Rect(0, 0, kSize, kSize)));
        while (slot != nullptr) CheckSynchronize(1);
        cpu += ProcessCpuSeconds() - start;
    }
    Report(state, cpu);
}

}  // namespace

BENCHMARK(BM_PaintCallersThreadWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PaintCallersThreadCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PaintThreadedWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

BENCHMARK_MAIN();

// Canvas copies at 1:1 and fills onto a 1000 x 1000 32-bit bitmap, as the
// viewer and the GIF painter draw, against a plain copy of the target's bytes.
// No peer draws into our bitmaps, so the copy is the yardstick: whole-row
// kernels should stay within a small factor of it. Ratios (of CPU time) are
// printed after the runs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Bitmap.h"

using namespace tsk;

namespace {

constexpr int kSize = 1000;

std::unique_ptr<TBitmap> Source(TPixelFormat format) {
    auto b = std::make_unique<TBitmap>(kSize, kSize, format);
    if (b->BitsPerPixel() == 8) {
        std::vector<TRGBQuad> table(256);
        for (int i = 0; i < 256; ++i)
            table[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                             static_cast<uint8_t>(i ^ 0x5A), 0};
        b->SetColorTable(table);
    }
    bench::Random random(1000);
    uint8_t* bits = b->Bits();
    for (size_t i = 0; i < b->BitsSize(); ++i) bits[i] = static_cast<uint8_t>(random.Next());
    return b;
}

// A quarter of the pixels kept, in 50 x 50 blocks, as in a transparent GIF frame.
std::unique_ptr<TBitmap> BlockMask() {
    auto mask = std::make_unique<TBitmap>(kSize, kSize, TPixelFormat::pf1bit);
    for (int y = 0; y < kSize; ++y) {
        uint8_t* row = mask->ScanLine(y);
        for (int x = 0; x < kSize; ++x)
            if ((x / 50 + y / 50) % 4 == 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return mask;
}

void Copy(benchmark::State& state, TPixelFormat format, bool masked) {
    const auto source = Source(format);
    const auto mask = BlockMask();
    TBitmap target(kSize, kSize, TPixelFormat::pfDevice);
    const TRect all = Rect(0, 0, kSize, kSize);
    for (auto _ : state) {
        if (masked)
            target.Canvas().MaskedStretchBlt(all, *source, all, *mask, 0, 0);
        else
            target.Canvas().StretchBlt(all, *source, all, TCopyMode::cmSrcCopy);
        benchmark::DoNotOptimize(target.Bits());
    }
}

void BM_Copy8(benchmark::State& state) { Copy(state, TPixelFormat::pf8bit, false); }
void BM_MaskedCopy8(benchmark::State& state) { Copy(state, TPixelFormat::pf8bit, true); }
void BM_Copy24(benchmark::State& state) { Copy(state, TPixelFormat::pf24bit, false); }
void BM_Copy32(benchmark::State& state) { Copy(state, TPixelFormat::pf32bit, false); }

void BM_Fill(benchmark::State& state) {
    TBitmap target(kSize, kSize, TPixelFormat::pfDevice);
    target.Canvas().Brush.Color = RGB(10, 20, 30);
    for (auto _ : state) {
        target.Canvas().FillRect(Rect(0, 0, kSize, kSize));
        benchmark::DoNotOptimize(target.Bits());
    }
}

void BM_CopyTargetBytes(benchmark::State& state) {
    std::vector<uint8_t> from(size_t{4} * kSize * kSize, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}

BENCHMARK(BM_Copy8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskedCopy8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTargetBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::RatioReporter reporter({{"8-bit copy / byte copy", "BM_Copy8", "BM_CopyTargetBytes"},
                                   {"8-bit masked copy / byte copy", "BM_MaskedCopy8", "BM_CopyTargetBytes"},
                                   {"24-bit copy / byte copy", "BM_Copy24", "BM_CopyTargetBytes"},
                                   {"32-bit copy / byte copy", "BM_Copy32", "BM_CopyTargetBytes"},
                                   {"fill / byte copy", "BM_Fill", "BM_CopyTargetBytes"}});
    return bench::RunBenchmarks(argc, argv, reporter);
}

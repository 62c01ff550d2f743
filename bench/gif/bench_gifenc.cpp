// GIF encoding: LZW-encoding the indices of a 4000 x 3000 picture against
// giflib's EGifPutLine on the same indices, and colour reduction of a
// 4000 x 3000 true-colour picture to the 216 web-safe colours and by the
// octree (with its mean colour error against the source). Inputs are made
// here with fixed seeds. Ratios (of CPU time) are printed after the runs.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Bitmap.h"
#include "ColorReduction.h"
#include "GIFEncoder.h"

using namespace tsk;

namespace {

using Bytes = std::vector<uint8_t>;

// Both the photo and every encoder call use these sizes: 12,000,000 pixels.
constexpr int kWidth = 4000, kHeight = 3000;

// A photo-like true-colour picture: smooth colour fields, soft shapes and
// a little sensor noise.
const TBitmap& Photo() {
    // The lambda runs on the first call only. The bitmap then lives for the rest of the process
    // and is shared by every benchmark.
    static const std::unique_ptr<TBitmap> photo = [] {
        // Pixels in this 24-bit bitmap are stored blue, green, red, which is why row[3x] takes b
        // and row[3x + 2] takes r.
        auto bmp = std::make_unique<TBitmap>(kWidth, kHeight, TPixelFormat::pf24bit);
        std::mt19937 noise(7);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bmp->ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                // A ring pattern based on the distance from (1700, 1200), with a range of ±60.
                // Each channel adds it with its own weight.
                const double shape = 60 * std::sin(std::hypot(x - 1700.0, y - 1200.0) * 0.01);
                const double r = 120 + 90 * std::sin(x * 0.0011 + y * 0.0007) + shape;
                const double g = 110 + 80 * std::cos(x * 0.0009 - y * 0.0013) + 0.5 * shape;
                const double b = 100 + 70 * std::sin((x + 2 * y) * 0.0006) - 0.3 * shape;
                // noise() % 9 yields 0..8, so n is -4..+4. The same offset goes to all three
                // channels of a pixel.
                const int n = static_cast<int>(noise() % 9) - 4;
                // Truncates to int, adds n, then clamps. For v = 257.3 and n = 4: 257 + 4 = 261,
                // which clamps to 255.
                auto px = [n](double v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + n, 0, 255)); };
                row[3 * x] = px(b);
                row[3 * x + 1] = px(g);
                row[3 * x + 2] = px(r);
            }
        }
        return bmp;
    }();
    return *photo;
}

// Reduces a fresh copy, so whatever ReduceToPalette does to its source never reaches the shared
// photo.
std::unique_ptr<TBitmap> Reduce(TReductionMethod method) {
    TBitmap source;
    source.CopyFrom(&Photo());
    return ReduceToPalette(source, method, dkNone, 8, nullptr);
}

// Copies Width() bytes from each scan line into a packed buffer, which drops any row padding. It
// reads one byte per pixel, as the reduced 8-bit bitmaps hold.
Bytes IndicesOf(const TBitmap& bmp) {
    Bytes pixels(static_cast<size_t>(bmp.Width()) * bmp.Height());
    for (int y = 0; y < bmp.Height(); ++y)
        std::copy(bmp.ScanLine(y), bmp.ScanLine(y) + bmp.Width(), pixels.begin() + static_cast<long>(y) * bmp.Width());
    return pixels;
}

// The indices to encode: what Save As makes of the photo (216 colours), and
// the photo quantised to 256 colours by the octree.
const Bytes& Indices(int kind) {
    // Each static is built on the first call, so that call pays for two full reductions of the
    // photo. Later calls just return references.
    static const Bytes websafe = IndicesOf(*Reduce(rdWebSafe216));
    static const Bytes octree = IndicesOf(*Reduce(rdOctree));
    // Kind 0 selects the web-safe indices; any other value selects the octree ones.
    return kind == 0 ? websafe : octree;
}

int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// A new stream and encoder are made each iteration. The reserve keeps buffer growth out of the
// timing. The "bytes" counter holds the last output size, so compression can be compared with
// giflib's.
void BM_TskLZWEncode(benchmark::State& state) {
    const Bytes& pixels = Indices(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        TMemoryStream out;
        out.Bytes().reserve(pixels.size());
        TLZWEncoder encoder;
        encoder.EncodeFrame(out, 8, kWidth, kHeight, false, pixels.data(), 256);
        size = out.Bytes().size();
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

// The same shape as the LZW run, except the output reserve is twice the index count.
void BM_TskRLEEncode(benchmark::State& state) {
    const Bytes& pixels = Indices(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        TMemoryStream out;
        out.Bytes().reserve(pixels.size() * 2);
        TRLEEncoder encoder;
        encoder.EncodeFrame(out, 8, kWidth, kHeight, false, pixels.data(), 256);
        size = out.Bytes().size();
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

// Builds a whole GIF each iteration: screen descriptor, map, image descriptor and all 3000 lines.
// Its "bytes" therefore include header and map bytes that the tsk encoders' counts may not.
void BM_GiflibPutLine(benchmark::State& state) {
    const Bytes& pixels = Indices(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        Bytes out;
        out.reserve(pixels.size());
        int error = 0;
        GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
        if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
        ColorMapObject* map = GifMakeMapObject(256, nullptr);
        EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
        for (int y = 0; y < kHeight; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(pixels.data() + static_cast<size_t>(y) * kWidth), kWidth);
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        size = out.size();
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

// Mean Euclidean RGB distance between the source and the colour each pixel got.
double MeanColourError(const TBitmap& source, const TBitmap& reduced) {
    const std::vector<TRGBQuad>& table = reduced.ColorTable();
    double sum = 0;
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* s = source.ScanLine(y);
        const uint8_t* r = reduced.ScanLine(y);
        for (int x = 0; x < source.Width(); ++x) {
            const TRGBQuad& q = table[r[x]];
            const double db = s[3 * x] - q.rgbBlue, dg = s[3 * x + 1] - q.rgbGreen, dr = s[3 * x + 2] - q.rgbRed;
            sum += std::sqrt(db * db + dg * dg + dr * dr);
        }
    }
    return sum / (static_cast<double>(source.Width()) * source.Height());
}

// Filled by BM_ReduceToPalette, one entry per method, and printed by main's After hook. The run's
// name is not stored.
std::map<std::string, double> gColourErrors;

// PauseTiming and ResumeTiming keep copying the photo out of the measurement, so only
// ReduceToPalette is timed.
void BM_ReduceToPalette(benchmark::State& state) {
    const auto method = static_cast<TReductionMethod>(state.range(0));
    std::unique_ptr<TBitmap> reduced;
    for (auto _ : state) {
        state.PauseTiming();
        TBitmap source;
        source.CopyFrom(&Photo());
        state.ResumeTiming();
        reduced = ReduceToPalette(source, method, dkNone, 8, nullptr);
    }
    // Measured on the last iteration's result, after timing has ended.
    const double error = MeanColourError(Photo(), *reduced);
    state.counters["meanColourError"] = error;
    gColourErrors[method == rdOctree ? "octree" : "web-safe 216"] = error;
    // The count is pixels, not bytes, because the source has 3 bytes per pixel and the result has
    // 1.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// Arg 0 is the web-safe indices and Arg 1 the octree ones, giving the /0 and /1 names paired in
// main.
BENCHMARK(BM_TskLZWEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibPutLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TskRLEEncode)->Arg(0)->Unit(benchmark::kMillisecond);
// The args are the enum values themselves, cast back by the benchmark before the call.
BENCHMARK(BM_ReduceToPalette)->Arg(rdWebSafe216)->Arg(rdOctree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    tsk::bench::RatioReporter reporter(
        {{"LZW encode, web-safe indices / giflib", "BM_TskLZWEncode/0", "BM_GiflibPutLine/0"},
         {"LZW encode, octree indices / giflib", "BM_TskLZWEncode/1", "BM_GiflibPutLine/1"}});
    // Runs after the ratio lines. std::map prints the entries ordered by name.
    reporter.After = [] {
        for (const auto& [name, error] : gColourErrors)
            std::printf("%-45s %.2f\n", ("mean colour error, " + name).c_str(), error);
    };
    return tsk::bench::RunBenchmarks(argc, argv, reporter);
}

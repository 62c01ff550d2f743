// GIF decoding to colour indices against giflib's DGifSlurp on the same bytes,
// for a 4000 x 3000 and a 240 x 320 picture of 256 colours made here with
// fixed seeds and giflib's encoder; and the whole-picture bitmap of the large
// one against a plain copy of its index buffer. Ratios (of CPU time) are
// printed after the runs.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "GIFImage.h"

using namespace tsk;

namespace {

using Bytes = std::vector<uint8_t>;

// Photo-like content: smooth waves with a little noise, as a dithered photo
// quantised to 256 colours compresses.
Bytes MakePixels(int width, int height, unsigned seed) {
    std::mt19937 noise(seed);
    // The index is formed in size_t, so 4000 x 3000 = 12,000,000 pixels gives one byte per index
    // with no int product.
    Bytes pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Before noise, v stays within 8..248 (128 ± 70 ± 50). At x = y = 0 it is 128 + 0 + 50
            // = 178. noise() % 5 adds -2..+2, so that pixel is 176..180, and the clamp keeps every
            // value in 0..255.
            const double v = 128 + 70 * std::sin(x * 0.0031 + y * 0.0017) + 50 * std::cos(y * 0.0043 - x * 0.0011);
            // Row-major order: pixel (x, y) sits at y * width + x. BM_TskDecode compares the
            // decoder's frame 0 against this same layout.
            pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(std::clamp(v + int(noise() % 5) - 2, 0.0, 255.0));
        }
    return pixels;
}

// giflib's output callback appends each chunk to the vector given as UserData to EGifOpen.
// Returning length tells giflib that every byte was taken.
int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Writes a GIF with one 256-entry global map and one full-screen, non-interlaced image, sending it
// line by line to giflib. The result is held in memory.
Bytes Encode(int width, int height, const Bytes& pixels) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
    if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    // The colours only have to fill 256 entries. The benchmarks compare indices, never colours.
    for (int i = 0; i < 256; ++i) map->Colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i ^ 0x5A)};
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    for (int y = 0; y < height; ++y)
        EGifPutLine(gif, const_cast<GifPixelType*>(pixels.data() + static_cast<size_t>(y) * width), width);
    // Closing sends the last codes and the trailer through WriteToVector, so out is complete only
    // after this call. The map is freed once giflib is done with the file.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// pixels keeps the source indices so decoded output can be checked; file is the encoded GIF that
// every decode iteration reads.
struct Input {
    int width, height;
    Bytes pixels;
    Bytes file;
};

// Control passes both static declarations on every call, so the first call builds and encodes both
// pictures. Every later call only returns a reference, so this cost lands before the timed loops.
const Input& Picture(bool large) {
    static const Input big = [] {
        Input in{4000, 3000, MakePixels(4000, 3000, 1), {}};
        in.file = Encode(in.width, in.height, in.pixels);
        return in;
    }();
    static const Input small = [] {
        Input in{240, 320, MakePixels(240, 320, 2), {}};
        in.file = Encode(in.width, in.height, in.pixels);
        return in;
    }();
    return large ? big : small;
}

// A read cursor over an encoded file. BM_GiflibSlurp makes a fresh one per iteration so each
// decode starts at byte 0.
struct MemoryReader {
    const Bytes* data;
    size_t pos;
};

// Copies at most length bytes and fewer near the end. With 100 bytes left and 255 asked for, it
// copies 100 and returns 100, and any later call returns 0.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(length), r->data->size() - r->pos);
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// range(0) chooses the picture: 1 for 4000 x 3000, 0 for 240 x 320. One TGIFImage is reloaded each
// iteration from a new stream over the same bytes.
void BM_TskDecode(benchmark::State& state) {
    const Input& in = Picture(state.range(0) != 0);
    TGIFImage image;
    for (auto _ : state) {
        TMemoryStream stream(in.file);
        image.LoadFromStream(stream);
        benchmark::DoNotOptimize(image.Frame(0)->PixelData());
    }
    // Only frame 0 of the last load is checked. A mismatch turns the run into an error, so no
    // speed is reported for wrong output.
    if (std::memcmp(image.Frame(0)->PixelData(), in.pixels.data(), in.pixels.size()) != 0)
        state.SkipWithError("decoded pixels differ");
    // The count uses decoded index bytes, not file bytes, so this rate and giflib's measure the
    // same quantity.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.pixels.size()));
}

void BM_GiflibSlurp(benchmark::State& state) {
    const Input& in = Picture(state.range(0) != 0);
    for (auto _ : state) {
        MemoryReader reader{&in.file, 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
        if (gif == nullptr || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib failed");
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.pixels.size()));
}

// Decoding happens once, outside the loop. Each iteration drops the composite and resets frame 0's
// FrameBitmap before RenderedBitmap, so the timed call starts without either.
void BM_TskRenderedBitmap(benchmark::State& state) {
    const Input& in = Picture(true);
    TGIFImage image;
    TMemoryStream stream(in.file);
    image.LoadFromStream(stream);
    for (auto _ : state) {
        image.DropComposite();
        image.Frame(0)->FrameBitmap.reset();
        benchmark::DoNotOptimize(image.RenderedBitmap());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.pixels.size()));
}

// The yardstick is an allocation plus a 12,000,000-byte memcpy, the size of the large picture's
// index buffer.
void BM_CopyIndexBuffer(benchmark::State& state) {
    const Input& in = Picture(true);
    for (auto _ : state) {
        Bytes copy(in.pixels.size());
        std::memcpy(copy.data(), in.pixels.data(), in.pixels.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.pixels.size()));
}

// The /1 and /0 suffixes produce the names that main's RatioReporter pairs up.
BENCHMARK(BM_TskDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibSlurp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TskRenderedBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyIndexBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Each entry gives a label, then the numerator run's name, then the denominator run's name.
    tsk::bench::RatioReporter reporter(
        {{"decode 4000 x 3000 / giflib", "BM_TskDecode/1", "BM_GiflibSlurp/1"},
         {"decode 240 x 320 / giflib", "BM_TskDecode/0", "BM_GiflibSlurp/0"},
         {"RenderedBitmap 4000 x 3000 / index copy", "BM_TskRenderedBitmap", "BM_CopyIndexBuffer"}});
    return tsk::bench::RunBenchmarks(argc, argv, reporter);
}

// PNG decoding and encoding against libpng and libspng on the same 4000 x 3000
// pictures, generated here with fixed seeds; zlib and ISA-L inflating the same
// image data in one call are the floors. Ratios of the fastest repetition's CPU time (steadier
// than wall time on a shared machine) are printed after the runs.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#if TSK_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "PngObject.h"

using namespace tsk;

namespace {

// 12,000,000 pixels per picture. Every encoder, decoder buffer and row loop below uses these
// sizes.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

using Bytes = std::vector<uint8_t>;

// Photo-like content: smooth waves plus a little noise, so that every filter
// gets used and the data compresses like a real picture.
uint8_t Wave(int x, int y, int channel, std::mt19937& noise) {
    // Before noise, v lies within 128 ± 100. channel shifts both frequencies so the channels
    // differ. noise() % 9 - 4 adds -4..+4, and the clamp keeps the result within 0..255.
    const double v = 128 + 60 * std::sin(x * (0.004 + 0.001 * channel) + y * 0.003) +
                     40 * std::cos(y * (0.006 - 0.001 * channel) - x * 0.002);
    return uint8_t(std::clamp(v + int(noise() % 9) - 4, 0.0, 255.0));
}

// One test picture: its format, the libpng-encoded file, and what the inflate floors need.
struct Input {
    int colorType, bitDepth, interlace;
    Bytes file;
    Bytes idat;       // all IDAT data, concatenated
    size_t inflated;  // size of the filtered rows
};

// libpng's write callback. It appends to the vector given as the io pointer in png_set_write_fn.
void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes go to memory, so there is nothing to flush.
void Flush(png_structp) {}

// libpng reports errors by longjmp back to setjmp, which turns them into exceptions. A strategy of
// -1 leaves libpng's own choice in place.
Bytes EncodeWithLibpng(int colorType, int bitDepth, int interlace, const Bytes& rows, size_t rowBytes, int filters,
                       int level, int strategy = -1) {
    Bytes out;
    out.reserve(rows.size() / 2);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write failed");
    png_set_write_fn(png, &out, WriteToVector, Flush);
    png_set_IHDR(png, info, kWidth, kHeight, bitDepth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = {png_byte((i >> 5) * 36), png_byte(((i >> 2) & 7) * 36), png_byte((i & 3) * 85)};
        png_set_PLTE(png, info, palette, 256);
    }
    png_set_filter(png, 0, filters);
    png_set_compression_level(png, level);
    if (strategy >= 0) png_set_compression_strategy(png, strategy);
    png_write_info(png, info);
    if (bitDepth == 16) png_set_swap(png);  // our rows are little-endian samples
    std::vector<png_bytep> pointers(kHeight);
    // libpng takes non-const row pointers, though it only reads them here.
    for (int y = 0; y < kHeight; ++y) pointers[size_t(y)] = const_cast<uint8_t*>(rows.data()) + size_t(y) * rowBytes;
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Fills rowBytes as an out parameter. RGB8 gives 4000 × 3 × 1 = 12,000 bytes per row, Grey16 gives
// 4000 × 1 × 2 = 8,000, and palette gives 4,000.
Bytes PixelRows(int colorType, int bitDepth, size_t& rowBytes) {
    std::mt19937 noise(1234);
    const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
    rowBytes = size_t(kWidth) * channels * (bitDepth / 8);
    Bytes rows(rowBytes * kHeight);
    uint8_t* p = rows.data();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (colorType == PNG_COLOR_TYPE_PALETTE) {
                *p++ = uint8_t((Wave(x, y, 0, noise) >> 5) << 5 | (Wave(x, y, 1, noise) >> 5) << 2 |
                               Wave(x, y, 2, noise) >> 6);
            } else if (bitDepth == 16) {
                // The wave becomes the high byte and a random low byte is added, stored low byte
                // first. This is why EncodeWithLibpng calls png_set_swap.
                const unsigned v = Wave(x, y, 0, noise) * 256u + (noise() & 0xFF);
                *p++ = uint8_t(v);
                *p++ = uint8_t(v >> 8);
            } else {
                // Channel 3, alpha, is a diagonal ramp that stays within 192..255, so RGBA8 has
                // partly transparent pixels.
                for (int c = 0; c < channels; ++c) *p++ = c == 3 ? uint8_t(255 - ((x + y) & 63)) : Wave(x, y, c, noise);
            }
        }
    return rows;
}

// Encodes with all filters at level 6, then walks the chunks after the 8-byte signature. Each
// chunk is length (4), type (4), data and CRC (4), so the walk advances 12 + length bytes.
Input MakeInput(int colorType, int bitDepth, int interlace) {
    size_t rowBytes = 0;
    const Bytes rows = PixelRows(colorType, bitDepth, rowBytes);
    Input in{colorType, bitDepth,
             interlace, EncodeWithLibpng(colorType, bitDepth, interlace, rows, rowBytes, PNG_ALL_FILTERS, 6),
             {},        0};
    size_t at = 8;
    while (at + 12 <= in.file.size()) {
        const uint32_t length = uint32_t(in.file[at]) << 24 | uint32_t(in.file[at + 1]) << 16 |
                                uint32_t(in.file[at + 2]) << 8 | in.file[at + 3];
        if (std::memcmp(&in.file[at + 4], "IDAT", 4) == 0)
            in.idat.insert(in.idat.end(), in.file.begin() + long(at) + 8, in.file.begin() + long(at) + 8 + length);
        at += 12 + length;
    }
    // Without interlacing each row gains one filter byte. RGB8 gives (12,000 + 1) × 3,000 =
    // 36,003,000 bytes.
    in.inflated = interlace ? rows.size() * 2 : (rowBytes + 1) * kHeight;  // room enough for Adam7's filter bytes
    return in;
}

// Caches inputs by name, so each is generated and encoded once, on its first request. Any
// unrecognised name gets interlaced RGB8. References stay valid because std::map never moves its
// entries.
const Input& InputOf(const std::string& name) {
    static std::map<std::string, Input> inputs;
    auto found = inputs.find(name);
    if (found != inputs.end()) return found->second;
    Input in = name == "RGB8"       ? MakeInput(PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE)
               : name == "RGBA8"    ? MakeInput(PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE)
               : name == "Palette8" ? MakeInput(PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE)
               : name == "Grey16"   ? MakeInput(PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE)
                                    : MakeInput(PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7);
    return inputs.emplace(name, std::move(in)).first->second;
}

// This order drives both registration in main and the row order of the summary.
const char* const kInputs[] = {"RGB8", "RGBA8", "Palette8", "Grey16", "Adam7RGB8"};

// The stream and the object are reused. Rewinding to 0 each iteration makes LoadFromStream read
// the whole file again.
void DecodeOurs(benchmark::State& state, const std::string& name) {
    const Input& in = InputOf(name);
    TMemoryStream stream(in.file);
    TPNGObject png;
    for (auto _ : state) {
        stream.SetPosition(0);
        png.LoadFromStream(stream);
        benchmark::DoNotOptimize(png.RowAddress(0));
    }
}

struct MemoryReader {
    const Bytes* file;
    size_t at;
};

// Reading past the end raises png_error, which longjmps into DecodeLibpng's setjmp and throws.
void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (r->at + length > r->file->size()) png_error(png, "read past end");
    std::memcpy(data, r->file->data() + r->at, length);
    r->at += length;
}

// The output holds 4 bytes per pixel, enough for every input after png_set_strip_16. Interlace
// handling lets png_read_image assemble Adam7 passes. png_read_update_info must run before
// png_get_rowbytes so the row size reflects both transforms.
void DecodeLibpng(benchmark::State& state, const std::string& name) {
    const Input& in = InputOf(name);
    Bytes out(size_t(kWidth) * kHeight * 4);
    std::vector<png_bytep> rows(kHeight);
    for (auto _ : state) {
        MemoryReader reader{&in.file, 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Each iteration creates a new read struct with its own jump buffer, so setjmp is armed
        // again every time.
        if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng read failed");
        png_set_read_fn(png, &reader, ReadFromMemory);
        png_read_info(png, info);
        png_set_strip_16(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        for (int y = 0; y < kHeight; ++y) rows[size_t(y)] = out.data() + size_t(y) * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void DecodeSpng(benchmark::State& state, const std::string& name) {
    const Input& in = InputOf(name);
    // 8-bit RGB(A) outputs where one exists; palette and 16-bit grey as stored.
    const int format = in.colorType == PNG_COLOR_TYPE_RGB    ? SPNG_FMT_RGB8
                       : in.colorType == PNG_COLOR_TYPE_RGBA ? SPNG_FMT_RGBA8
                                                             : SPNG_FMT_PNG;
    Bytes out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, in.file.data(), in.file.size());
        size_t size = 0;
        spng_decoded_image_size(ctx, format, &size);
        // The decoded size is checked against the 4-byte-per-pixel buffer before decoding. A
        // non-zero return from libspng throws.
        if (size > out.size() || spng_decode_image(ctx, out.data(), size, format, 0) != 0)
            throw std::runtime_error("libspng decode failed");
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
}

// Inflates only the IDAT stream: no chunk parsing, CRC checks or unfiltering. That makes it a
// floor for decoding. size is in-out, passing capacity in and the inflated length out.
void InflateFloor(benchmark::State& state, const std::string& name) {
    const Input& in = InputOf(name);
    Bytes out(in.inflated);
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        if (uncompress(out.data(), &size, in.idat.data(), uLong(in.idat.size())) != Z_OK)
            throw std::runtime_error("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
}

#if TSK_HAVE_ISAL
// The state is re-initialised each iteration. ISAL_ZLIB makes it expect the zlib header and
// trailer around the deflate data. Success needs both ISAL_DECOMP_OK and a finished final block,
// so a short output buffer counts as failure.
void InflateFloorIsal(benchmark::State& state, const std::string& name) {
    const Input& in = InputOf(name);
    Bytes out(in.inflated);
    auto inflater = std::make_unique<inflate_state>();
    for (auto _ : state) {
        isal_inflate_init(inflater.get());
        inflater->crc_flag = ISAL_ZLIB;
        inflater->next_in = const_cast<uint8_t*>(in.idat.data());
        inflater->avail_in = uint32_t(in.idat.size());
        inflater->next_out = out.data();
        inflater->avail_out = uint32_t(out.size());
        if (isal_inflate(inflater.get()) != ISAL_DECOMP_OK || inflater->block_state != ISAL_BLOCK_FINISH)
            throw std::runtime_error("ISA-L inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
}
#endif

// The same rows as the RGB8 input, reordered from red-green-blue into the bitmap's blue-green-red.
// Both encoders therefore get the same pixels.
const TBitmap& EncodeBitmap() {
    static const std::unique_ptr<TBitmap> bitmap = [] {
        size_t rowBytes = 0;
        const Bytes rows = PixelRows(PNG_COLOR_TYPE_RGB, 8, rowBytes);
        auto b = std::make_unique<TBitmap>(kWidth, kHeight, TPixelFormat::pf24bit);
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* s = rows.data() + size_t(y) * rowBytes;
            uint8_t* d = b->ScanLine(y);
            for (int x = 0; x < kWidth; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
        return b;
    }();
    return *bitmap;
}

// Copies from the bitmap once, outside the loop. Each iteration clears the stream and reserves
// 18,000,000 bytes, half the raw 36,000,000, so growth stays out of the timing.
void EncodeOurs(benchmark::State& state) {
    TPNGObject png;
    png.CopyFromBitmapHandle(EncodeBitmap(), false, 0);
    TMemoryStream out;
    for (auto _ : state) {
        out.Clear();
        out.Bytes().reserve(size_t(kWidth) * kHeight * 3 / 2);
        png.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.counters["bytes"] = double(out.Size());
}

// Sub filter at level 7, matching the "Sub/7" names. A strategy of -1 keeps libpng's choice, while
// Z_DEFAULT_STRATEGY forces zlib's default.
void EncodeLibpng(benchmark::State& state, int strategy) {
    size_t rowBytes = 0;
    const Bytes rows = PixelRows(PNG_COLOR_TYPE_RGB, 8, rowBytes);
    size_t bytes = 0;
    for (auto _ : state) {
        const Bytes file = EncodeWithLibpng(PNG_COLOR_TYPE_RGB, 8, 0, rows, rowBytes, PNG_FILTER_SUB, 7, strategy);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["bytes"] = double(bytes);
}

// Keeps every run's real time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps, for each benchmark name, the lowest per-iteration CPU time across repetitions. It
    // skips errored runs and aggregate rows (mean, median and so on), then prints as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        // The fastest repetition: other work on a shared machine only ever adds time.
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // Keys are the registered names such as "Decode/RGB8/ours", which Summary builds again
            // to look them up.
            const std::string name = run.run_name.function_name;
            // Per-iteration CPU time in the run's unit, which main sets to milliseconds.
            const double t = run.GetAdjustedCPUTime();
            auto found = times_.find(name);
            if (found == times_.end() || t < found->second) times_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A missing time reads as 0. A decode row is printed only when ours, libpng, libspng and zlib
    // all ran, and ISA-L shows 0 when absent. Ratios divide ours by the faster peer: ours 120 ms,
    // libpng 150, libspng 100 gives 1.20.
    void Summary() const {
        auto get = [&](const std::string& n) {
            auto f = times_.find(n);
            return f == times_.end() ? 0.0 : f->second;
        };
        std::printf("\n%-10s %9s %9s %9s %9s %9s  %s\n", "decode", "ours", "libpng", "libspng", "zlib", "ISA-L",
                    "ours/faster peer  ours/zlib  ours/ISA-L");
        for (const char* name : kInputs) {
            const double ours = get(std::string("Decode/") + name + "/ours");
            const double png = get(std::string("Decode/") + name + "/libpng");
            const double spng = get(std::string("Decode/") + name + "/libspng");
            const double zlib = get(std::string("Decode/") + name + "/inflate");
            const double isal = get(std::string("Decode/") + name + "/inflate_isal");
            if (ours == 0 || png == 0 || spng == 0 || zlib == 0) continue;
            std::printf("%-10s %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms  %.2f             %.2f       %.2f\n", name, ours,
                        png, spng, zlib, isal, ours / std::min(png, spng), ours / zlib, isal > 0 ? ours / isal : 0.0);
        }
        // The encode line needs all three encode runs. If a filter leaves any out, the line is
        // skipped.
        const double ours = get("Encode/RGB8/Sub/7/ours");
        const double png = get("Encode/RGB8/Sub/7/libpng");
        const double pngDefault = get("Encode/RGB8/Sub/7/libpng_default_strategy");
        if (ours != 0 && png != 0 && pngDefault != 0)
            std::printf(
                "\nencode RGB8 Sub 7: ours %.1fms, libpng %.1fms (ratio %.2f), libpng with the default "
                "strategy %.1fms (ratio %.2f)\n",
                ours, png, ours / png, pngDefault, ours / pngDefault);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Registration pointers are kept so that unit and repetitions can be set on every run
    // afterwards.
    std::vector<benchmark::internal::Benchmark*> registered;
    for (const char* name : kInputs) {
        const std::string n = name;
        // The name string n is forwarded to DecodeOurs each time the benchmark runs.
        registered.push_back(benchmark::RegisterBenchmark(("Decode/" + n + "/ours").c_str(), DecodeOurs, n));
        registered.push_back(benchmark::RegisterBenchmark(("Decode/" + n + "/libpng").c_str(), DecodeLibpng, n));
        registered.push_back(benchmark::RegisterBenchmark(("Decode/" + n + "/libspng").c_str(), DecodeSpng, n));
        registered.push_back(benchmark::RegisterBenchmark(("Decode/" + n + "/inflate").c_str(), InflateFloor, n));
#if TSK_HAVE_ISAL
        registered.push_back(
            benchmark::RegisterBenchmark(("Decode/" + n + "/inflate_isal").c_str(), InflateFloorIsal, n));
#endif
    }
    registered.push_back(benchmark::RegisterBenchmark("Encode/RGB8/Sub/7/ours", EncodeOurs));
    // libpng's own default strategy for filtered rows is Z_FILTERED; ours is
    // zlib's default strategy, so both are shown.
    registered.push_back(benchmark::RegisterBenchmark("Encode/RGB8/Sub/7/libpng", EncodeLibpng, -1));
    registered.push_back(
        benchmark::RegisterBenchmark("Encode/RGB8/Sub/7/libpng_default_strategy", EncodeLibpng, Z_DEFAULT_STRATEGY));
    for (benchmark::internal::Benchmark* b : registered) b->Unit(benchmark::kMillisecond);
    // Three repetitions give ReportRuns a set of times to take the minimum from.
    for (benchmark::internal::Benchmark* b : registered) b->Repetitions(3);
    // Flags are parsed after registration. benchmark's filter flag can then drop runs, which makes
    // Summary skip their rows.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed after all runs, from the minimum times gathered in ReportRuns.
    reporter.Summary();
    benchmark::Shutdown();
    return 0;
}

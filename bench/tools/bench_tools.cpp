// tsktool pack against `gcab -c -z` on the same 20 MB of mixed members (noise
// like photographs, text, zeros, a slowly varying signal, bitmaps), both as
// whole processes in the same run. BM_PackVsGcab alternates the two and
// reports the time and size ratios (ours / gcab).
//
// Inputs go to $TSK_BENCH_DATA (kept between runs) or a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Bitmap.h"

namespace {

namespace fs = std::filesystem;
using namespace tsk::bench;

// A 24-bit photograph stand-in: gradients with a little grain.
void WriteBitmap(const std::string& path, int width, int height, uint32_t seed) {
    // Each pixel's three bytes ramp with x, with y and with (x + y) / 4, plus grain of 0 to 8; the
    // cast wraps modulo 256, so at x = width - 1 the first byte is 254 + grain and a grain of 8
    // gives 262, stored as 6.
    tsk::TBitmap bitmap(width, height, tsk::TPixelFormat::pf24bit);
    Random r(seed);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t grain = r.Next() % 9;
            row[3 * x] = static_cast<uint8_t>(x * 255 / width + grain);
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height + grain);
            row[3 * x + 2] = static_cast<uint8_t>((x + y) / 4 + grain);
        }
    }
    bitmap.SaveToFilePath(path);
}

// today and start go to tsktool under their own options and further as plain members; All() gives
// the order that gcab and InputBytes see: today, start, then further.
struct Inputs {
    std::string dir;
    std::string today, start;
    std::vector<std::string> further;  // every file beside the two pictures
    std::vector<std::string> All() const {
        std::vector<std::string> all{today, start};
        all.insert(all.end(), further.begin(), further.end());
        return all;
    }
};

const Inputs& GetInputs() {
    // Built by a function-local static, so the first benchmark to call this pays for writing the
    // files and every later call gets the same paths.
    static const Inputs inputs = [] {
        Inputs in;
        const std::string root = InputRoot();
        in.dir = root + "/pack-20mb";
        const std::string src = in.dir + "/members";
        fs::create_directories(src);
        constexpr size_t MB = 1 << 20;
        in.today = src + "/today.bmp";
        in.start = src + "/start.bmp";
        // The done marker is written only after every member, so a run cut short regenerates
        // everything next time; the paths are filled in whether or not files are written.
        const bool made = fs::exists(src + "/done");
        if (!made) {
            WriteBitmap(in.today, 240, 320, 1);
            WriteBitmap(in.start, 152, 287, 2);
        }
        // 20 members, 20 MB in all.
        struct Spec {
            const char* name;
            std::string (*make)(size_t, uint32_t);
            size_t size;
        };
        const Spec specs[] = {
            {"photo1.jpg", Noise, 2 * MB},     {"photo2.jpg", Noise, 1536 * 1024}, {"photo3.jpg", Noise, 1 * MB},
            {"photo4.jpg", Noise, 768 * 1024}, {"photo5.jpg", Noise, 512 * 1024},  {"notes1.txt", Text, 3 * MB},
            {"notes2.txt", Text, 2 * MB},      {"notes3.txt", Text, 1 * MB},       {"notes4.txt", Text, 512 * 1024},
            {"notes5.txt", Text, 64 * 1024},   {"blank1.bin", nullptr, 2 * MB},    {"blank2.bin", nullptr, 512 * 1024},
            {"signal1.raw", Walk, 2 * MB},     {"signal2.raw", Walk, 1 * MB},      {"signal3.raw", Walk, 256 * 1024},
            {"empty.txt", nullptr, 0},
        };
        // The seed advances for every spec, written or not, so the 16 specs always get seeds 10 to
        // 25.
        uint32_t seed = 10;
        for (const Spec& s : specs) {
            const std::string path = src + "/" + s.name;
            // A spec without a generator becomes size zero bytes, and empty.txt becomes a
            // zero-length file.
            if (!made) Write(path, s.make ? s.make(s.size, seed) : std::string(s.size, '\0'));
            ++seed;
            in.further.push_back(path);
        }
        // wallpaper1.bmp is 640 x 480 with seed 20 and wallpaper2.bmp is 800 x 600 with seed 21.
        const int sizes[][2] = {{640, 480}, {800, 600}};
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const std::string path = src + "/wallpaper" + std::to_string(i + 1) + ".bmp";
            if (!made) WriteBitmap(path, sizes[i][0], sizes[i][1], static_cast<uint32_t>(20 + i));
            in.further.push_back(path);
        }
        if (!made) Write(src + "/done", "");
        return in;
    }();
    return inputs;
}

// Reads the sizes from disk on every call rather than summing the specs.
int64_t InputBytes(const Inputs& in) {
    int64_t total = 0;
    for (const std::string& f : in.All()) total += static_cast<int64_t>(fs::file_size(f));
    return total;
}

bool PackWithTsktool(const Inputs& in, const std::string& out) {
    // The order is pack, the output, --today and --start with their pictures, then the other
    // members.
    std::vector<std::string> argv{TSKTOOL_PATH, "pack", out, "--today", in.today, "--start", in.start};
    argv.insert(argv.end(), in.further.begin(), in.further.end());
    return RunProgram(argv) == 0;
}

// -n stores base names, as pack does.
bool PackWithGcab(const Inputs& in, const std::string& out) {
    // Removed first so that each run starts without an earlier cabinet at that path.
    fs::remove(out);
    std::vector<std::string> argv{"gcab", "-c", "-n", "-z", out};
    for (const std::string& f : in.All()) argv.push_back(f);
    return RunProgram(argv) == 0;
}

void BM_TsktoolPack(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const std::string out = in.dir + "/tsktool.tsk";
    for (auto _ : state)
        if (!PackWithTsktool(in, out)) state.SkipWithError("tsktool pack failed");
    // Counting every iteration's input bytes makes the reported rate an input throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * InputBytes(in));
    // The size is that of the last iteration's output.
    state.counters["out_bytes"] = static_cast<double>(fs::file_size(out));
}

void BM_GcabZ(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const std::string out = in.dir + "/gcab.cab";
    for (auto _ : state)
        if (!PackWithGcab(in, out)) state.SkipWithError("gcab failed (is it installed?)");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * InputBytes(in));
    state.counters["out_bytes"] = static_cast<double>(fs::file_size(out));
}

// Each iteration runs both, in turn, so that both see the same machine.
void BM_PackVsGcab(benchmark::State& state) {
    const Inputs& in = GetInputs();
    // Paths of their own, apart from those the single-tool benchmarks write.
    const std::string ours = in.dir + "/ratio.tsk", theirs = in.dir + "/ratio.cab";
    using Clock = std::chrono::steady_clock;
    // Totals over all iterations; as both run the same number of times, their ratio equals the
    // ratio of the means.
    Clock::duration oursTime{}, theirsTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool okOurs = PackWithTsktool(in, ours);
        const auto t1 = Clock::now();
        const bool okTheirs = PackWithGcab(in, theirs);
        const auto t2 = Clock::now();
        if (!okOurs || !okTheirs) state.SkipWithError("tsktool pack or gcab failed");
        oursTime += t1 - t0;
        theirsTime += t2 - t1;
    }
    // For example, 1.2 s for tsktool against 0.8 s for gcab over three iterations gives 1.5; above
    // 1 means tsktool took longer.
    state.counters["time_ratio"] =
        std::chrono::duration<double>(oursTime).count() / std::chrono::duration<double>(theirsTime).count();
    // Compares the files left by the last iteration.
    state.counters["size_ratio"] =
        static_cast<double>(fs::file_size(ours)) / static_cast<double>(fs::file_size(theirs));
}

}  // namespace

// Medians of several runs: the machine is shared.
BENCHMARK(BM_TsktoolPack)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GcabZ)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
// Fixed at three iterations per repetition, so every repetition runs each tool three times.
BENCHMARK(BM_PackVsGcab)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Supplies main, which parses the benchmark flags and runs the three registered benchmarks.
BENCHMARK_MAIN();

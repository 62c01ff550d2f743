// Theme preview: a click on a 240 x 320 theme of each picture format, in
// process (unpack, recognise, decode, draw), and `tsktool preview` against
// the pipeline a user would script otherwise (cabextract of the member, then
// ImageMagick's convert to PNG), whole processes, in the same run.
//
// Whole processes are timed by the clock (what a script waits) and by the CPU
// time they used (process_cpu_ms), which a busy machine disturbs less.
// Packages are made by gcab from fixed-seed pictures in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Bitmap.h"
#include "GIFImage.h"
#include "Jpeg.h"
#include "PngObject.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"

namespace {

namespace fs = std::filesystem;
using namespace tsk::bench;

// ImageMagick itself, not a wrapper that may stand before it in PATH.
std::string ImageMagickConvert() { return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

// Smooth gradients with some noise: what a wallpaper photo looks like to a
// codec.
std::unique_ptr<tsk::TBitmap> Wallpaper(int width, int height, uint32_t seed) {
    // The fixed seed makes every run write the same pictures, so the packages are alike from run
    // to run.
    Random r(seed);
    auto bitmap = std::make_unique<tsk::TBitmap>(width, height, tsk::TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // The noise runs from -8 to 8 (r.Next() % 17 is 0 to 16); it is added to the first two
            // channels and taken from the third.
            const int noise = static_cast<int>(r.Next() % 17) - 8;
            // The clamp keeps gradient plus noise in a byte: at x = 0 with noise -8 the first
            // channel is 0, not -8 wrapped round to 248.
            const auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            // The first channel rises across the row: at x = 120 of 240 it is 120 * 255 / 240 =
            // 127 before noise.
            row[3 * x] = clamp(x * 255 / width + noise);
            row[3 * x + 1] = clamp(y * 255 / height + noise);
            // The third channel follows the diagonal, so no two channels carry the same gradient.
            row[3 * x + 2] = clamp((x + y) * 255 / (width + height) - noise);
        }
    }
    return bitmap;
}

void Save(tsk::TGraphic& picture, const std::string& path) { picture.SaveToFilePath(path); }

// Encodes the bitmap with the kind's own class and writes it to path; None writes no file at all.
void WritePicture(tsk::TPictureKind kind, const tsk::TBitmap& bitmap, const std::string& path) {
    switch (kind) {
    case tsk::TPictureKind::GIF: {
        tsk::TGIFImage gif;
        gif.CopyFrom(&bitmap);
        return Save(gif, path);
    }
    case tsk::TPictureKind::JPEG: {
        tsk::TJPEGImage jpeg;
        jpeg.CopyFrom(&bitmap);
        return Save(jpeg, path);
    }
    case tsk::TPictureKind::PNG: {
        tsk::TPNGObject png;
        png.CopyFrom(&bitmap);
        return Save(png, path);
    }
    case tsk::TPictureKind::BMP: {
        tsk::TBitmap copy;
        copy.CopyFrom(&bitmap);
        return Save(copy, path);
    }
    case tsk::TPictureKind::None: break;
    }
}

// The benchmarks' argument indexes this array, 0 GIF, 1 JPEG, 2 BMP, 3 PNG, which is what
// DenseRange(0, 3) covers.
constexpr tsk::TPictureKind kKinds[] = {tsk::TPictureKind::GIF, tsk::TPictureKind::JPEG, tsk::TPictureKind::BMP,
                                        tsk::TPictureKind::PNG};

struct Inputs {
    std::string root;
    std::vector<std::string> packages;  // by kKinds
    // When the static below is destroyed at exit, the temporary folder goes, with every package in
    // it.
    ~Inputs() { fs::remove_all(root); }
};

const Inputs& GetInputs() {
    // Made once, on first use, and shared by every benchmark; a failure throws out of the first
    // benchmark that asks.
    static Inputs in = [] {
        Inputs made;
        char dir[] = "/tmp/bench_previewXXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("cannot make a temporary folder");
        made.root = dir;
        for (const tsk::TPictureKind kind : kKinds) {
            const std::string name = tsk::PictureKindName(kind);
            const std::string staging = made.root + "/" + name;
            fs::create_directories(staging);
            // Each package holds a 240 x 320 picture and a 152 x 287 one; their seeds differ, so
            // the two pictures differ too.
            WritePicture(kind, *Wallpaper(240, 320, 1), staging + "/tdywater.001");
            WritePicture(kind, *Wallpaper(152, 287, 2), staging + "/0stwater.002");
            const std::string package = made.root + "/" + name + ".tsk";
            // gcab runs through sh after a cd into the staging folder, so the members are stored
            // under their bare names and not full paths.
            if (RunProgram({"sh", "-c",
                            "cd '" + staging + "' && gcab -c -z '" + package + "' tdywater.001 0stwater.002"}) != 0)
                throw std::runtime_error("gcab failed (is it installed?)");
            made.packages.push_back(package);
        }
        return made;
    }();
    return in;
}

void BM_ClickToPreview(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const std::string& package = in.packages[static_cast<size_t>(state.range(0))];
    // The scratch folder is made once and reused by every iteration, so making it is never timed.
    tsk::TScratchFolder folder;
    for (auto _ : state) {
        tsk::TPicture today, start;
        // Unpacks both pictures into the TPicture objects; the visibility callbacks are left
        // empty, as no window is shown.
        tsk::OpenThemePackage(package, folder.Path(),
                              {.Today = &today, .StartMenu = &start, .SetTodayVisible = {}, .SetStartMenuVisible = {}});
        // DoNotOptimize keeps the rendered result in use, so the draw is not removed as dead code.
        benchmark::DoNotOptimize(tsk::RenderPreview(today, nullptr));
    }
    state.SetLabel(tsk::PictureKindName(kKinds[state.range(0)]));
}

void BM_ToolPreview(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const std::string& package = in.packages[static_cast<size_t>(state.range(0))];
    const std::string out = in.root + "/tool.png";
    double cpuMs = 0;
    for (auto _ : state)
        if (RunProgram({TSKTOOL_PATH, "preview", package, "-o", out}, &cpuMs) != 0)
            state.SkipWithError("tsktool preview failed");
    // cpuMs sums all iterations, and kAvgIterations divides by their count: 20 iterations using
    // 400 ms in all report 20.
    state.counters["process_cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.SetLabel(tsk::PictureKindName(kKinds[state.range(0)]));
}

void BM_CabextractConvert(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const std::string& package = in.packages[static_cast<size_t>(state.range(0))];
    const std::string dir = in.root + "/pipeline", out = in.root + "/pipeline.png";
    const std::string convert = ImageMagickConvert();
    double cpuMs = 0;
    for (auto _ : state) {
        // -F limits cabextract to the one member the preview needs; convert runs only when
        // extraction succeeded, and picks PNG from the output's extension.
        if (RunProgram({"cabextract", "-q", "-F", "tdywater.001", "-d", dir, package}, &cpuMs) != 0 ||
            RunProgram({convert, dir + "/tdywater.001", out}, &cpuMs) != 0)
            state.SkipWithError("cabextract or convert failed (are they installed?)");
    }
    state.counters["process_cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.SetLabel(tsk::PictureKindName(kKinds[state.range(0)]));
}

}  // namespace

BENCHMARK(BM_ClickToPreview)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ToolPreview)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CabextractConvert)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

// `tsktool decode` of 4000 x 3000 PNG pictures (RGB, RGBA, palette) against a
// libpng program writing the same PAM (png2pam_libpng), both as whole
// processes in the same run. Each iteration runs both in turn; the ratios of
// their CPU times (user and system: on a busy machine the wall time of a
// process is mostly waiting for a core) are printed after the runs.
//
// Inputs go to $TSK_BENCH_DATA (kept between runs) or a temporary folder;
// $TSK_TSKTOOL names another tsktool to measure (an older build, say).
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace tsk::bench;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Photo-like content: smooth waves plus a little grain.
uint8_t Wave(int x, int y, int channel, Random& grain) {
    const double v = 128 + 60 * std::sin(x * (0.004 + 0.001 * channel) + y * 0.003) +
                     40 * std::cos(y * (0.006 - 0.001 * channel) - x * 0.002);
    return uint8_t(std::clamp(v + int(grain.Next() % 9) - 4, 0.0, 255.0));
}

void WritePng(const std::string& path, int colorType) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write failed");
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        png_byte alpha[256];
        for (int i = 0; i < 256; ++i) {
            palette[i] = {png_byte((i >> 5) * 36), png_byte(((i >> 2) & 7) * 36), png_byte((i & 3) * 85)};
            alpha[i] = png_byte(255 - (i & 15));
        }
        png_set_PLTE(png, info, palette, 256);
        png_set_tRNS(png, info, alpha, 256, nullptr);
    }
    png_write_info(png, info);
    Random grain(1234);
    std::vector<png_byte> row(size_t(kWidth) * channels);
    for (int y = 0; y < kHeight; ++y) {
        png_byte* p = row.data();
        for (int x = 0; x < kWidth; ++x) {
            if (colorType == PNG_COLOR_TYPE_PALETTE) {
                *p++ = png_byte((Wave(x, y, 0, grain) >> 5) << 5 | (Wave(x, y, 1, grain) >> 5) << 2 |
                                Wave(x, y, 2, grain) >> 6);
            } else {
                for (int c = 0; c < channels; ++c)
                    *p++ = c == 3 ? png_byte(255 - ((x + y) & 63)) : Wave(x, y, c, grain);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

const std::string& InputFolder() {
    static const std::string folder = [] {
        const std::string root = InputRoot();
        const std::string dir = root + "/decode-png";
        fs::create_directories(dir);
        return dir;
    }();
    return folder;
}

std::string Input(const std::string& name, int colorType) {
    const std::string path = InputFolder() + "/" + name + ".png";
    if (!fs::exists(path)) WritePng(path, colorType);
    return path;
}

std::map<std::string, double> cpuMs;

std::string Tsktool() {
    const char* other = std::getenv("TSK_TSKTOOL");
    return other && *other ? other : TSKTOOL_PATH;
}

void BM_DecodeVsLibpng(benchmark::State& state, const std::string& name, int colorType) {
    const std::string in = Input(name, colorType);
    const std::string ours = InputFolder() + "/" + name + "-tsktool.pam";
    const std::string theirs = InputFolder() + "/" + name + "-libpng.pam";
    double oursMs = 0, theirsMs = 0;
    for (auto _ : state) {
        if (RunProgram({Tsktool(), "decode", in, "-o", ours}, &oursMs) != 0 ||
            RunProgram({PNG2PAM_PATH, in, theirs}, &theirsMs) != 0)
            state.SkipWithError("a decoder failed");
    }
    const double n = double(state.iterations());
    state.counters["tsktool_cpu_ms"] = oursMs / n;
    state.counters["libpng_cpu_ms"] = theirsMs / n;
    state.counters["cpu_ratio"] = oursMs / theirsMs;
    // The fastest repetition of each: other work on a shared machine only adds.
    for (const auto& [key, value] :
         {std::pair{name + "/tsktool", oursMs / n}, std::pair{name + "/libpng", theirsMs / n}})
        if (!cpuMs.count(key) || value < cpuMs[key]) cpuMs[key] = value;
}

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, int> inputs[] = {
        {"RGB8", PNG_COLOR_TYPE_RGB}, {"RGBA8", PNG_COLOR_TYPE_RGBA}, {"Palette8", PNG_COLOR_TYPE_PALETTE}};
    for (const auto& [name, colorType] : inputs)
        benchmark::RegisterBenchmark((std::string("DecodeVsLibpng/") + name).c_str(), BM_DecodeVsLibpng,
                                     std::string(name), colorType)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3)
            ->Repetitions(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nwhole-process CPU, fastest repetition's mean   tsktool   libpng   tsktool/libpng\n");
    for (const auto& [name, colorType] : inputs) {
        const double ours = cpuMs[std::string(name) + "/tsktool"], theirs = cpuMs[std::string(name) + "/libpng"];
        if (ours > 0 && theirs > 0)
            std::printf("decode %-40s %7.1fms %7.1fms   %.2f\n", name, ours, theirs, ours / theirs);
    }
    benchmark::Shutdown();
    return 0;
}

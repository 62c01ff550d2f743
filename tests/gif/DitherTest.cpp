// The error-diffusion engines: where a single error lands for each kernel
// and row direction, rounding, skipped pixels, and exact colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "Bitmap.h"
#include "ColorReduction.h"
#include "Dither.h"
#include "GifTestUtil.h"

namespace tsk {
namespace {

using test::IndexAt;
using test::MakeBitmap;
using test::RGB3;

// A lookup that returns every colour unchanged except the marker grey, which
// it maps to 50: exactly one pixel then has an error, and every other pixel's
// input shows how much of it reached that pixel.
class MarkerLookup final : public TColorLookup {
public:
    MarkerLookup(uint8_t marker, uint8_t mappedTo) : marker_(marker), mappedTo_(mappedTo) { PaletteSize = 256; }
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override {
        const bool mark = red == marker_ && !marked_;
        marked_ = marked_ || mark;
        outRed = mark ? mappedTo_ : red;
        outGreen = green;
        outBlue = blue;
        return red;
    }

private:
    uint8_t marker_, mappedTo_;
    bool marked_ = false;
};

struct Tap {
    int row, offset, weight;
};

struct EngineCase {
    TDitherKind kind;
    int divisor;
    std::vector<Tap> taps;
};

const EngineCase kEngines[] = {
    {dkFloydSteinberg, 16, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}},
    {dkStucki,
     42,
     {{0, 1, 8},
      {0, 2, 4},
      {1, -2, 2},
      {1, -1, 4},
      {1, 0, 8},
      {1, 1, 4},
      {1, 2, 2},
      {2, -2, 1},
      {2, -1, 2},
      {2, 0, 4},
      {2, 1, 2},
      {2, 2, 1}}},
    {dkSierra,
     32,
     {{0, 1, 5}, {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2}, {2, -1, 2}, {2, 0, 3}, {2, 1, 2}}},
    {dkJarvisJudiceNinke,
     48,
     {{0, 1, 7},
      {0, 2, 5},
      {1, -2, 3},
      {1, -1, 5},
      {1, 0, 7},
      {1, 1, 5},
      {1, 2, 3},
      {2, -2, 1},
      {2, -1, 3},
      {2, 0, 5},
      {2, 1, 3},
      {2, 2, 1}}},
    {dkStevensonArce,
     200,
     {{0, 2, 32},
      {1, -3, 12},
      {1, -1, 26},
      {1, 1, 30},
      {1, 3, 16},
      {2, -2, 12},
      {2, 0, 26},
      {2, 2, 12},
      {3, -3, 5},
      {3, -1, 12},
      {3, 1, 12},
      {3, 3, 5}}},
    {dkBurkes, 32, {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}},
};

// Runs the engine over a grey picture with the marker at (mx, my); returns
// the red value each pixel was mapped with. skipRow: a row passed over whole.
std::vector<std::vector<int>> RunEngine(TDitherKind kind, int width, int height, int mx, int my, int marker,
                                        int mappedTo, int skipRow = -1) {
    MarkerLookup lookup(static_cast<uint8_t>(marker), static_cast<uint8_t>(mappedTo));
    auto engine = MakeDitherEngine(kind, width, lookup);
    std::vector<std::vector<int>> seen(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width), -1));
    for (int y = 0; y < height; ++y) {
        int visited = 0;
        while (engine->ScanColumn >= 0 && engine->ScanColumn < width) {
            const int x = engine->ScanColumn;
            ++visited;
            if (y == skipRow) {
                engine->SkipPixel();
                continue;
            }
            const uint8_t in = x == mx && y == my ? static_cast<uint8_t>(marker) : 100;
            uint8_t r, g, b;
            seen[static_cast<size_t>(y)][static_cast<size_t>(x)] = engine->MapPixel(in, 100, 100, r, g, b);
        }
        EXPECT_EQ(visited, width);
        engine->EndRow();
    }
    return seen;
}

TEST(DitherEngines, SingleErrorLandsOnTheKernel) {
    // Marker 210 mapped to 50: error 160 in red, none in green and blue.
    const int e = 160;
    for (const EngineCase& engine : kEngines)
        for (const auto& [width, mx, my] : {std::tuple{11, 5, 0}, std::tuple{11, 5, 1}, std::tuple{11, 0, 0},
                                            std::tuple{11, 10, 1}, std::tuple{1, 0, 0}, std::tuple{1, 0, 1}}) {
            SCOPED_TRACE(testing::Message()
                         << "engine " << engine.kind << " width " << width << " marker " << mx << "," << my);
            const int height = 6;
            const auto seen = RunEngine(engine.kind, width, height, mx, my, 210, 50);
            const int step = my % 2 == 0 ? 1 : -1;  // row 0 left to right
            std::vector<std::vector<int>> expected(static_cast<size_t>(height),
                                                   std::vector<int>(static_cast<size_t>(width), 100));
            expected[static_cast<size_t>(my)][static_cast<size_t>(mx)] = 210;
            for (const Tap& t : engine.taps) {
                const int x = mx + t.offset * step, y = my + t.row;
                if (x < 0 || x >= width || y >= height) continue;
                expected[static_cast<size_t>(y)][static_cast<size_t>(x)] =
                    100 + (t.weight * e + engine.divisor / 2) / engine.divisor;
            }
            EXPECT_EQ(seen, expected);
        }
}

TEST(DitherEngines, FloydSteinbergTruncatesTowardZero) {
    // Error -3: 7e, 5e and 3e (-21, -15, -9) plus 8, over 16, all truncate to 0.
    const auto negative = RunEngine(dkFloydSteinberg, 5, 3, 2, 0, 97, 100);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            if (x != 2 || y != 0) {
                EXPECT_EQ(negative[static_cast<size_t>(y)][static_cast<size_t>(x)], 100);
            }
    // Error +3: 21, 9, 15 give 1; e + 8 = 11 gives 0.
    const auto positive = RunEngine(dkFloydSteinberg, 5, 3, 2, 0, 103, 100);
    EXPECT_EQ(positive[0][3], 101);
    EXPECT_EQ(positive[1][1], 101);
    EXPECT_EQ(positive[1][2], 101);
    EXPECT_EQ(positive[1][3], 100);
}

TEST(DitherEngines, FloydSteinbergSkippedRowPassesErrorsOn) {
    // Row 1 is skipped whole: row 2 receives what row 0 left for row 1.
    const auto seen = RunEngine(dkFloydSteinberg, 7, 4, 3, 0, 210, 50, 1);
    EXPECT_EQ(seen[2], (std::vector<int>{100, 100, 130, 150, 110, 100, 100}));
    EXPECT_EQ(seen[3], std::vector<int>(7, 100));
}

// Quantises every channel down to a multiple of 51 and records each colour it
// is asked for: every pixel then leaves an error of its own.
class StepLookup final : public TColorLookup {
public:
    StepLookup() { PaletteSize = 216; }
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override {
        Asked.push_back({red, green, blue});
        outRed = static_cast<uint8_t>(red / 51 * 51);
        outGreen = static_cast<uint8_t>(green / 51 * 51);
        outBlue = static_cast<uint8_t>(blue / 51 * 51);
        return static_cast<uint8_t>(red / 51 * 36 + green / 51 * 6 + blue / 51);
    }
    std::vector<RGB3> Asked;
};

// The kernel as written: every share weight x error summed per pixel and
// divided once, with rounding, when the pixel is mapped; a skipped pixel moves
// the column on but not the kernel, which goes on from the last pixel mapped.
std::vector<RGB3> KernelReference(const EngineCase& engine, int width, int height, const std::vector<RGB3>& pixels,
                                  const std::function<bool(int, int)>& skip) {
    int reach = 0, rows = 0;
    for (const Tap& t : engine.taps) reach = std::max(reach, std::abs(t.offset)), rows = std::max(rows, t.row + 1);
    std::vector<std::vector<std::array<int, 3>>> sums(static_cast<size_t>(rows),
                                                      std::vector<std::array<int, 3>>(width + 2 * reach));
    std::vector<RGB3> asked;
    for (int y = 0; y < height; ++y) {
        const int step = y % 2 == 0 ? 1 : -1;
        int slot = (step > 0 ? 0 : width - 1) + reach;
        for (int i = 0; i < width; ++i) {
            const int x = step > 0 ? i : width - 1 - i;
            if (skip(x, y)) continue;
            const RGB3& p = pixels[static_cast<size_t>(y * width + x)];
            std::array<int, 3> v{p.r, p.g, p.b};
            for (int c = 0; c < 3; ++c) {
                v[c] = std::clamp(v[c] + (sums[0][slot][c] + engine.divisor / 2) / engine.divisor, 0, 255);
                const int e = v[c] - v[c] / 51 * 51;
                for (const Tap& t : engine.taps) sums[t.row][slot + t.offset * step][c] += t.weight * e;
            }
            asked.push_back({static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2])});
            slot += step;
        }
        std::rotate(sums.begin(), sums.begin() + 1, sums.end());
        sums.back().assign(sums.back().size(), {0, 0, 0});
    }
    return asked;
}

TEST(DitherEngines, KernelsSumEveryShareAndSkipWithoutMovingOn) {
    const int width = 13, height = 7;
    std::mt19937 random(43);
    std::vector<RGB3> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.push_back(
            {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())});
    const std::function<bool(int, int)> skips[] = {[](int, int) { return false; },
                                                   [](int x, int y) { return (x * 7 + y * 3) % 5 == 0; }};
    for (const EngineCase& engine : kEngines) {
        if (engine.kind == dkFloydSteinberg) continue;  // its own slot rule, tested above
        for (const auto& skip : skips) {
            SCOPED_TRACE(engine.kind);
            StepLookup lookup;
            auto ditherer = MakeDitherEngine(engine.kind, width, lookup);
            for (int y = 0; y < height; ++y) {
                while (ditherer->ScanColumn >= 0 && ditherer->ScanColumn < width) {
                    const int x = ditherer->ScanColumn;
                    if (skip(x, y)) {
                        ditherer->SkipPixel();
                        continue;
                    }
                    const RGB3& p = pixels[static_cast<size_t>(y * width + x)];
                    uint8_t r, g, b;
                    ditherer->MapPixel(p.r, p.g, p.b, r, g, b);
                }
                ditherer->EndRow();
            }
            EXPECT_TRUE(lookup.Asked == KernelReference(engine, width, height, pixels, skip));
        }
    }
}

TEST(DitherEngines, ExactPaletteColoursSpreadNothing) {
    std::vector<RGB3> pixels;
    for (int i = 0; i < 64; ++i)
        pixels.push_back({static_cast<uint8_t>(i % 6 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
                          static_cast<uint8_t>((i * 5) % 6 * 51)});
    auto source = MakeBitmap(8, 8, pixels);
    auto plain = ReduceToPalette(*source, rdWebSafe216, dkNone, 8, nullptr);
    for (int kind = dkFloydSteinberg; kind <= dkBurkes; ++kind) {
        auto dithered = ReduceToPalette(*source, rdWebSafe216, static_cast<TDitherKind>(kind), 8, nullptr);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(IndexAt(*dithered, x, y), IndexAt(*plain, x, y)) << kind;
    }
}

}  // namespace
}  // namespace tsk

// Colour reduction: the lookups, the octree quantiser, the fixed and
// quantised palettes and the methods of ReduceToPalette.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "Bitmap.h"
#include "ColorReduction.h"
#include "DIB.h"
#include "GIFColorMap.h"
#include "Octree.h"
#include "GifTestUtil.h"

namespace tsk {
namespace {

using test::IndexAt;
using test::MakeBitmap;
using test::RGB3;

// at() checks the index, so asking past the colour table fails the test instead of reading beyond
// it.
RGB3 TableColor(const TBitmap& bmp, int index) {
    const TRGBQuad& q = bmp.ColorTable().at(static_cast<size_t>(index));
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
}

// Expected values are worked by hand. The websafe index is 36 * red level + 6 * green level + blue
// level, so (47, 48, 255) with levels 0, 1, 5 gives 11. Grey is (29 * b + 150 * g + 77 * r) >> 8.
// Mono is 1 only when that luminance sum is above 32512.
TEST(ColorLookup, ArithmeticLookups) {
    struct Case {
        RGB3 in;
        uint8_t websafe, grey, mono;
    } cases[] = {
        {{47, 48, 255}, 0 * 36 + 1 * 6 + 5, (29 * 255 + 150 * 48 + 77 * 47) >> 8, 0},
        {{0, 0, 0}, 0, 0, 0},
        {{255, 255, 255}, 215, 255, 1},
        {{98, 99, 251}, 1 * 36 + 2 * 6 + 4, (29 * 251 + 150 * 99 + 77 * 98) >> 8, 0},
        {{0, 192, 128}, 0 * 36 + 3 * 6 + 2, 127, 0},  // luminance sum exactly 32512: black
        {{0, 169, 247}, 0 * 36 + 3 * 6 + 4, 127, 1},  // 32513: white
    };
    TNetscapeColorLookup websafe;
    TGrayScaleLookup grey;
    TMonochromeLookup mono;
    for (const Case& c : cases) {
        uint8_t r, g, b;
        EXPECT_EQ(websafe.MatchColor(c.in.r, c.in.g, c.in.b, r, g, b), c.websafe);
        // The colour returned through r, g, b is each level times 51, so index 11 comes back as
        // (0, 51, 255).
        EXPECT_EQ((RGB3{r, g, b}),
                  (RGB3{static_cast<uint8_t>(c.websafe / 36 * 51), static_cast<uint8_t>(c.websafe / 6 % 6 * 51),
                        static_cast<uint8_t>(c.websafe % 6 * 51)}));
        EXPECT_EQ(grey.MatchColor(c.in.r, c.in.g, c.in.b, r, g, b), c.grey);
        EXPECT_EQ((RGB3{r, g, b}), (RGB3{c.grey, c.grey, c.grey}));
        EXPECT_EQ(mono.MatchColor(c.in.r, c.in.g, c.in.b, r, g, b), c.mono);
        // Only the red channel is checked for the monochrome answer.
        EXPECT_EQ(r, c.mono ? 255 : 0);
    }
    // Level boundaries of the 6 steps.
    const std::pair<uint8_t, uint8_t> levels[] = {{0, 0},   {47, 0},  {48, 1},  {98, 1},  {99, 2},  {149, 2},
                                                  {150, 3}, {200, 3}, {201, 4}, {251, 4}, {252, 5}, {255, 5}};
    // Unary plus promotes the byte to int so a failure prints a number rather than a character.
    for (const auto& [value, level] : levels) EXPECT_EQ(TNetscapeColorLookup::Level(value), level) << +value;
}

TEST(ColorLookup, FastLookupAnswersACellWithItsFirstMatch) {
    // Black, a dark red of 40, and two greys three apart in red.
    const HPALETTE palette = CreatePalette({{0, 0, 0, 0}, {40, 0, 0, 0}, {100, 100, 100, 0}, {103, 100, 100, 0}});
    uint8_t r, g, b;
    {
        TFastColorLookup lookup(palette);
        EXPECT_EQ(lookup.PaletteSize, 4);
        // Entries 2 and 3 share a cell, which entry 2 owns: 3's exact colour maps to 2.
        EXPECT_EQ(lookup.MatchColor(103, 100, 100, r, g, b), 2);
        EXPECT_EQ((RGB3{r, g, b}), (RGB3{100, 100, 100}));
        // 23 is nearer to 40; 16, in the same cell, then gets the same answer.
        EXPECT_EQ(lookup.MatchColor(23, 0, 0, r, g, b), 1);
        EXPECT_EQ(lookup.MatchColor(16, 0, 0, r, g, b), 1);
    }
    {
        // A fresh lookup on the same palette. Now 16, nearer to black, is asked first and claims
        // the cell, so 23 in that cell also gets 0, though 40 is nearer to it (17 against 23).
        TFastColorLookup lookup(palette);
        EXPECT_EQ(lookup.MatchColor(16, 0, 0, r, g, b), 0);
        EXPECT_EQ(lookup.MatchColor(23, 0, 0, r, g, b), 0);
        // A tie goes to the lowest index.
        EXPECT_EQ(lookup.MatchColor(20, 40, 0, r, g, b), 0);
    }
    // A null palette gives a lookup with no entries.
    EXPECT_EQ(TFastColorLookup(nullptr).PaletteSize, 0);
}

TEST(ColorQuantizer, MergesTheNewestNodeOfTheDeepestLevel) {
    // A and B share their level-7 node, C and D another made later. With a
    // limit of 3, D's arrival merges C and D, however often A and B occur.
    TColorQuantizer q(3, 8);
    // The hundred copies of A show that pixel counts do not choose which node is merged.
    for (int i = 0; i < 100; ++i) q.AddColor(0, 0, 0);  // A
    q.AddColor(0, 0, 1);                                // B
    q.AddColor(0, 2, 0);                                // C
    q.AddColor(0, 2, 1);                                // D
    TRGBQuad table[256] = {};
    // With C and D merged, the third entry is their mean: green 2, and blue (0 + 1) / 2 truncated
    // to 0.
    ASSERT_EQ(q.ReadColors(table), 3);
    EXPECT_EQ(q.LeafTotal, 3);
    const TRGBQuad expected[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 2, 0, 0}};  // blue, green, red
    for (int i = 0; i < 3; ++i) EXPECT_EQ(table[i], expected[i]) << i;
}

TEST(ColorQuantizer, MergedLeavesAbsorbLaterPixels) {
    // Once a node at level 7 is a leaf, colours below it land in it: the mean
    // of 0, 1 and 1 (blue) truncates to 0.
    TColorQuantizer q(2, 8);
    q.AddColor(0, 0, 0);
    q.AddColor(0, 0, 1);
    q.AddColor(255, 255, 255);  // merges the level-7 node of white, then of black
    q.AddColor(0, 0, 1);
    TRGBQuad table[256] = {};
    ASSERT_EQ(q.ReadColors(table), 2);
    EXPECT_EQ(table[0], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(table[1], (TRGBQuad{255, 255, 255, 0}));
}

// Makes n distinct colours from a linear congruential sequence that wraps modulo 2^32. Red, green
// and blue come from its top three bytes, and repeats are skipped, so the same seed always gives
// the same list.
std::vector<RGB3> DistinctColors(int n, uint32_t seed) {
    std::set<RGB3> seen;
    std::vector<RGB3> out;
    uint32_t x = seed;
    while (static_cast<int>(out.size()) < n) {
        x = x * 1664525u + 1013904223u;
        const RGB3 c{static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8)};
        if (seen.insert(c).second) out.push_back(c);
    }
    return out;
}

TEST(ReduceToPalette, OctreeKeepsEveryColourOfSmallPictures) {
    for (int bits : {1, 2, 4, 8}) {
        const int n = 1 << bits;
        const std::vector<RGB3> colors = DistinctColors(n, static_cast<uint32_t>(bits));
        std::vector<RGB3> pixels;
        // Since 7 is odd and n a power of two, i * 7 % n runs through every residue in each block
        // of n, so each colour appears exactly three times.
        for (int i = 0; i < 3 * n; ++i) pixels.push_back(colors[static_cast<size_t>(i * 7 % n)]);
        auto source = MakeBitmap(n, 3, pixels);
        auto result = ReduceToPalette(*source, rdOctree, dkNone, bits, nullptr);
        ASSERT_EQ(result->PixelFormat(), TPixelFormat::pf8bit);
        std::set<RGB3> table;
        for (int i = 0; i < n; ++i) table.insert(TableColor(*result, i));
        // The table is compared as a set, so only which colours fill the first n entries matters,
        // not their order.
        EXPECT_EQ(table, std::set<RGB3>(colors.begin(), colors.end())) << bits;
    }
}

// Worked for the first pixel (47, 48, 255): websafe levels 0, 1, 5 give (0, 51, 255). Grey gives
// (29 * 255 + 150 * 48 + 77 * 47) >> 8 = 18214 >> 8 = 71.
TEST(ReduceToPalette, MethodPalettesAndMappings) {
    auto source = MakeBitmap(2, 1, {{47, 48, 255}, {250, 250, 250}});
    struct Case {
        TReductionMethod method;
        size_t paletteCount;
        RGB3 mapped0;  // colour chosen for the first pixel
    } cases[] = {
        {rdWebSafe216, 216, {0, 51, 255}},   {rdSystem20, 20, {0, 0, 255}}, {rdHalftone256, 256, {51, 51, 255}},
        {rdSystemGray4, 4, {128, 128, 128}}, {rdBlackWhite, 2, {0, 0, 0}},  {rdGray256, 256, {71, 71, 71}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        TBitmap copy;
        copy.CopyFrom(source.get());
        auto result = ReduceToPalette(copy, c.method, dkNone, 8, nullptr);
        ASSERT_EQ(result->PixelFormat(), TPixelFormat::pf8bit);
        ASSERT_EQ(result->Width(), 2);
        // The table always has 256 entries, and every entry past the method's own palette must be
        // black.
        ASSERT_EQ(result->ColorTable().size(), 256u);
        EXPECT_EQ(TableColor(*result, IndexAt(*result, 0, 0)), c.mapped0);
        for (size_t i = c.paletteCount; i < 256; ++i)
            EXPECT_EQ(TableColor(*result, static_cast<int>(i)), (RGB3{0, 0, 0}));
    }
    // The 216 colours in order, red slowest.
    TBitmap copy;
    copy.CopyFrom(source.get());
    auto websafe = ReduceToPalette(copy, rdWebSafe216, dkNone, 8, nullptr);
    // Index 11 is 0 * 36 + 1 * 6 + 5, from the levels of (47, 48, 255).
    EXPECT_EQ(IndexAt(*websafe, 0, 0), 11);
    for (int i = 0; i < 216; ++i)
        EXPECT_EQ(TableColor(*websafe, i),
                  (RGB3{static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
                        static_cast<uint8_t>(i % 6 * 51)}));
}

TEST(ReduceToPalette, FixedPaletteFlags) {
    // Each entry of these fixed palettes carries PC_NOCOLLAPSE.
    for (const HPALETTE& p : {GrayPalette256(), BlackWhitePalette(), SystemGrayPalette4()})
        for (const TPaletteEntry& e : p->palPalEntry) EXPECT_EQ(e.peFlags, PC_NOCOLLAPSE);
    const std::vector<uint8_t> greys = {0, 128, 192, 255};
    // The four system greys are expected in ascending order.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(SystemGrayPalette4()->palPalEntry[i].peRed, greys[i]);
}

TEST(ReduceToPalette, OctreeSystemKeepsTheSystemColours) {
    const std::vector<RGB3> colors = DistinctColors(300, 9);
    auto source = MakeBitmap(30, 10, colors);
    // 300 distinct colours are more than the table holds, so the octree must merge. Even so,
    // entries 0 to 9 must hold system entries 0 to 9, and entries 246 to 255 system entries 10 to
    // 19.
    auto result = ReduceToPalette(*source, rdOctreeSystem, dkNone, 8, nullptr);
    const std::vector<TPaletteEntry>& system = DefaultPaletteEntries();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(TableColor(*result, i),
                  (RGB3{system[static_cast<size_t>(i)].peRed, system[static_cast<size_t>(i)].peGreen,
                        system[static_cast<size_t>(i)].peBlue}));
        EXPECT_EQ(TableColor(*result, 246 + i),
                  (RGB3{system[static_cast<size_t>(10 + i)].peRed, system[static_cast<size_t>(10 + i)].peGreen,
                        system[static_cast<size_t>(10 + i)].peBlue}));
    }
}

TEST(ReduceToPalette, TrueColorAndCallerPalette) {
    // Only pixel (2, 1) is set, to index 1; the checks expect every other pixel to read as index
    // 0.
    TBitmap indexed(3, 2, TPixelFormat::pf8bit);
    indexed.SetPalette(CreatePalette({{10, 20, 30, 0}, {200, 100, 50, 0}}));
    indexed.ScanLine(1)[2] = 1;
    // The true-colour copy is 24-bit, with each index replaced by its palette colour.
    auto copy = ReduceToPalette(indexed, rdTrueColor, dkFloydSteinberg, 8, nullptr);
    EXPECT_EQ(copy->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(copy->GetPixel(2, 1), RGB(200, 100, 50));
    EXPECT_EQ(copy->GetPixel(0, 0), RGB(10, 20, 30));

    const HPALETTE mine = CreatePalette({{255, 0, 0, 0}, {0, 0, 255, 0}});
    auto mapped = ReduceToPalette(indexed, rdCallerPalette, dkNone, 8, mine);
    EXPECT_EQ(indexed.PixelFormat(), TPixelFormat::pf24bit);  // the source was switched
    // (10, 20, 30) is 51125 in squared distance from blue but 61325 from red, so it maps to 1.
    // (200, 100, 50) is 15525 from red and 92025 from blue, so it maps to 0.
    EXPECT_EQ(IndexAt(*mapped, 0, 0), 1);
    EXPECT_EQ(IndexAt(*mapped, 2, 1), 0);
}

TEST(ReduceToPalette, UnusableSettingsGiveABitmapWithoutPixels) {
    struct Case {
        int width, height;
        int method, dither;
        HPALETTE palette;
        TPixelFormat format;
    } cases[] = {
        {4, 4, 10, 0, nullptr, TPixelFormat::pfDevice},
        {4, 4, rdWebSafe216, 7, nullptr, TPixelFormat::pfDevice},
        {4, 4, rdCallerPalette, 0, nullptr, TPixelFormat::pfDevice},
        {1000, 501, 10, 0, nullptr, TPixelFormat::pf1bit},
    };
    for (const Case& c : cases) {
        // The cases use an unknown method number, an unknown dither number, and rdCallerPalette
        // with no palette. The expected format differs for the large source, as listed.
        TBitmap source(c.width, c.height, TPixelFormat::pf32bit);
        auto result = ReduceToPalette(source, static_cast<TReductionMethod>(c.method),
                                      static_cast<TDitherKind>(c.dither), 8, c.palette);
        // Each unusable setting yields a bitmap with no pixels rather than an exception.
        EXPECT_TRUE(result->Empty());
        EXPECT_EQ(result->PixelFormat(), c.format);
    }
}

}  // namespace
}  // namespace tsk

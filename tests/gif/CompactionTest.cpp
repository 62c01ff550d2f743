// Colour-table compaction: order by use with the exact tie order, dropped
// entries, remapped pixels and transparent indices, global tables.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GIFExtensions.h"
#include "GIFImage.h"

namespace tsk {
namespace {

using Bytes = std::vector<uint8_t>;

// Derives a distinct colour for each index below 256 from red i, green i * 3 wrapped to a byte,
// and blue 100; for example Colour(2) is RGB(2, 6, 100), so a compacted table can be traced back
// to the old indices.
TColor Colour(int i) { return RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 100); }

// Builds a one-row frame as wide as the pixel list. It fills the local table with Colour(0) to
// Colour(localEntries - 1), copies the indices into row 0 and gives the frame to the image.
TGIFSubImage& AddFrame(TGIFImage& image, int localEntries, const Bytes& pixels) {
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->PlaceFrame(0, 0, static_cast<int>(pixels.size()), 1);
    for (int i = 0; i < localEntries; ++i) frame->LocalColors->AppendColor(Colour(i));
    std::copy(pixels.begin(), pixels.end(), frame->RowAt(0));
    // The reference is taken before the move, because frame is empty afterwards while the object
    // itself lives on inside the image.
    TGIFSubImage& ref = *frame;
    image.AddFrame(std::move(frame));
    return ref;
}

Bytes PixelsOf(const TGIFSubImage& frame) {
    return Bytes(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
}

// Reads the entries in table order, up to EntryCount, so dropped entries do not appear.
std::vector<TColor> ColoursOf(TGIFColorMap& table) {
    std::vector<TColor> out;
    for (int i = 0; i < table.EntryCount; ++i) out.push_back(table.ColorAt(i));
    return out;
}

TEST(ColorCompaction, SortsByUseInTheQuicksortsOrder) {
    struct Case {
        const char* name;
        int entries;
        Bytes pixels;
        std::vector<int> order;  // old index at each new position
    } cases[] = {
        // Counts 5, 1, 5, 1: the partitioning leaves 2 before 0 and 3 before 1.
        {"ties", 4, {0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2, 3}, {2, 0, 3, 1}},
        // Unused entries go; the count stops at the first unused position.
        {"unused dropped", 5, {4, 4, 4, 1, 1, 3}, {4, 1, 3}},
        {"single colour", 3, {2, 2}, {2}},
    };
    // Each case gets a fresh image, so no counts or sort flag carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage image;
        TGIFSubImage& frame = AddFrame(image, c.entries, c.pixels);
        EXPECT_TRUE(frame.LocalColors->CompactColors());
        EXPECT_TRUE(frame.LocalColors->IsSorted);
        std::vector<TColor> expected;
        for (int old : c.order) expected.push_back(Colour(old));
        // Position p of the compacted table must hold the old colour c.order[p].
        EXPECT_EQ(ColoursOf(*frame.LocalColors), expected);
        // Every pixel keeps its colour.
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(frame.LocalColors->ColorAt(frame.PixelData()[i]), Colour(c.pixels[i]));
    }
}

// Counts 3, 2, 1, 0 are already in descending order, so no index moves, yet the table is still
// marked sorted.
TEST(ColorCompaction, TableInOrderOfUseOnlyBecomesSorted) {
    TGIFImage image;
    TGIFSubImage& frame = AddFrame(image, 4, {0, 0, 0, 1, 1, 2});
    EXPECT_TRUE(frame.LocalColors->CompactColors());
    EXPECT_TRUE(frame.LocalColors->IsSorted);
    EXPECT_EQ(frame.LocalColors->EntryCount, 4);  // the unused entry 3 stays
    EXPECT_EQ(PixelsOf(frame), (Bytes{0, 0, 0, 1, 1, 2}));
}

// With a single entry there is nothing to reorder: the call reports false and the sort flag stays
// unset.
TEST(ColorCompaction, OneEntryIsLeftAlone) {
    TGIFImage image;
    TGIFSubImage& frame = AddFrame(image, 1, {0, 0});
    EXPECT_FALSE(frame.LocalColors->CompactColors());
    EXPECT_FALSE(frame.LocalColors->IsSorted);
    EXPECT_EQ(frame.LocalColors->EntryCount, 1);
}

// Colour 5i is used i + 1 times, so 195 is the most used (40 times) and 0 the least. The 176
// entries that are never used must go, which leaves 40 in descending order of use.
TEST(ColorCompaction, WebSafeTableWithFortyColoursUsed) {
    TGIFImage image;
    Bytes pixels;
    for (int i = 0; i < 40; ++i)
        for (int n = 0; n <= i; ++n) pixels.push_back(static_cast<uint8_t>(5 * i));  // colour 5i used i + 1 times
    TGIFSubImage& frame = AddFrame(image, 216, pixels);
    // The transparent index 195 must move with its colour to position 0.
    auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
    control->SetTransparent(true);
    control->SetTransparentColorIndex(5 * 39);
    frame.ExtensionItems->Append(std::move(control));
    frame.LocalColors->CompactColors();
    ASSERT_EQ(frame.LocalColors->EntryCount, 40);
    for (int p = 0; p < 40; ++p) EXPECT_EQ(frame.LocalColors->ColorAt(p), Colour(5 * (39 - p)));
    // The transparent index follows its colour, the most used.
    EXPECT_EQ(frame.ControlExt->TransparentColorIndex(), 0);
    // A pixel of old index v lands at 39 - v / 5; for example, 195 becomes 0 and 0 becomes 39.
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(frame.PixelData()[i], 39 - pixels[i] / 5);
}

// Frames a and b have empty local tables and so draw from the global one. Index 3 is used three
// times, indices 1 and 2 once each, and index 0 never, so 3 maps to 0, 2 to 1, 1 to 2, and 0 is
// dropped.
TEST(ColorCompaction, GlobalTableCountsEveryFrameWithoutALocalOne) {
    TGIFImage image;
    TGIFColorMap& global = *image.ScreenHeader->GlobalColors;
    for (int i = 0; i < 4; ++i) global.AppendColor(Colour(i));
    TGIFSubImage& a = AddFrame(image, 0, {3, 3, 1});
    TGIFSubImage& b = AddFrame(image, 0, {3, 2});
    TGIFSubImage& own = AddFrame(image, 2, {1, 1, 1, 1, 1});  // its own table: neither counted nor remapped
    EXPECT_TRUE(global.CompactColors());
    // Counts 0, 1, 1, 3: the tie of 1 and 2 ends with 2 first.
    EXPECT_EQ(ColoursOf(global), (std::vector<TColor>{Colour(3), Colour(2), Colour(1)}));
    EXPECT_EQ(PixelsOf(a), (Bytes{0, 0, 2}));
    EXPECT_EQ(PixelsOf(b), (Bytes{0, 1}));
    EXPECT_EQ(PixelsOf(own), (Bytes{1, 1, 1, 1, 1}));

    // In an image with no frames, nothing uses the global table, so compaction reports false.
    TGIFImage noFrames;
    noFrames.ScreenHeader->GlobalColors->AppendColor(Colour(1));
    noFrames.ScreenHeader->GlobalColors->AppendColor(Colour(2));
    EXPECT_FALSE(noFrames.ScreenHeader->GlobalColors->CompactColors());
}

}  // namespace
}  // namespace tsk

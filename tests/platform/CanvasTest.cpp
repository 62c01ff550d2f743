/*
 * Exercises canvas drawing on bitmaps: stretched copies, mirroring under a clip, the copy modes,
 * masked and transparent drawing, indexed copies, clipped fills in each pixel format, icons after
 * a save and load, and metafile replay. Coordinates gives each source pixel its own x and y in red
 * and green, and SourceOf reads them back, so a test can tell which source pixel reached a target
 * pixel. A fresh bitmap reads as black, which the tests use to spot pixels a call left alone.
 */
#include <gtest/gtest.h>

#include "Bitmap.h"
#include "Icon.h"

using namespace tsk;

namespace {

// Pixel (x, y) of a source has the colour RGB(x, y, 7), so every copied pixel
// tells where it came from.
std::unique_ptr<TBitmap> Coordinates(int w, int h, TPixelFormat format = TPixelFormat::pf24bit) {
    auto b = std::make_unique<TBitmap>(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, RGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7));
    return b;
}

TPoint SourceOf(TColor c) { return {GetRValue(c), GetGValue(c)}; }

}  // namespace

// Target column x inside the rectangle takes source column x * sw / dw by integer division, and
// rows likewise; e.g. enlarging 3 to 7 columns, target x 4 gives 12 / 7 = 1, so source column 2
// after the offset of 1.
TEST(Canvas, StretchingMapsTargetPixelsToSourcePixelsByTheDocumentedRule) {
    struct Case {
        const char* what;
        int sw, sh, dw, dh;
    } cases[] = {{"1:1", 5, 4, 5, 4}, {"enlarging", 3, 2, 7, 5}, {"shrinking", 7, 5, 3, 2}, {"mixed", 6, 2, 4, 9}};
    // A 24-bit target takes the byte-moving path, a 32-bit one the converting path.
    for (const Case& c : cases) {
        for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
            SCOPED_TRACE(std::string(c.what) + (format == TPixelFormat::pf24bit ? ", 24-bit" : ", 32-bit"));
            // The source has a one-pixel border around the copied rectangle and the target has
            // spare rows and columns, so reading or writing one pixel too far shows as a wrong
            // coordinate or a non-black pixel outside.
            const auto source = Coordinates(c.sw + 2, c.sh + 2);
            TBitmap target(c.dw + 3, c.dh + 3, format);
            // Source rectangle at (1, 1), target rectangle at (2, 1).
            target.Canvas().StretchBlt(Rect(2, 1, 2 + c.dw, 1 + c.dh), *source, Rect(1, 1, 1 + c.sw, 1 + c.sh),
                                       TCopyMode::cmSrcCopy);
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                    ASSERT_EQ(SourceOf(target.GetPixel(2 + x, 1 + y)),
                              (TPoint{1 + x * c.sw / c.dw, 1 + y * c.sh / c.dh}))
                        << x << "," << y;
            EXPECT_EQ(target.GetPixel(1, 1), clBlack);  // outside the rectangle
        }
    }
}

// Rect(8, 0, 0, 1) has its left past its right. Target column t takes source (7 - t) * 4 / 8: t 2
// gives 5 * 4 / 8 = 2 and t 4 gives 3 * 4 / 8 = 1, so the mapping comes from the whole rectangle,
// not the clipped part.
TEST(Canvas, NegativeExtentMirrorsAndClippingKeepsTheMapping) {
    const auto source = Coordinates(4, 1);
    TBitmap target(8, 1);
    target.Canvas().SetClipRect(Rect(2, 0, 5, 1));
    target.Canvas().StretchBlt(Rect(8, 0, 0, 1), *source, Rect(0, 0, 4, 1), TCopyMode::cmSrcCopy);
    // Mirrored: x counts from the right, so target 7 takes source 0, target 0 source 3.
    EXPECT_EQ(target.GetPixel(1, 0), clBlack);
    EXPECT_EQ(SourceOf(target.GetPixel(2, 0)).x, 2);
    EXPECT_EQ(SourceOf(target.GetPixel(4, 0)).x, 1);
    // The clip's right edge is exclusive, so column 5 stays black like column 1.
    EXPECT_EQ(target.GetPixel(5, 0), clBlack);
}

TEST(Canvas, CopyModesCombineColours) {
    // The colours differ in their bits so AND, OR and XOR each give a distinct result; e.g. red
    // 0xF0 & 0x3C is 0x30. Inverting also sets bits above the low 24, which the expectation masks
    // off.
    const TColor s = RGB(0xF0, 0x0F, 0x55), d = RGB(0x3C, 0x3C, 0xFF);
    struct Case {
        TCopyMode mode;
        TColor expected;
    } cases[] = {{TCopyMode::cmSrcCopy, s},
                 {TCopyMode::cmSrcAnd, s & d},
                 {TCopyMode::cmSrcPaint, s | d},
                 {TCopyMode::cmSrcInvert, s ^ d},
                 {TCopyMode::cmNotSrcCopy, ~s & 0xFFFFFF}};
    TBitmap source(1, 1);
    source.SetPixel(0, 0, s);
    for (const Case& c : cases) {
        TBitmap target(1, 1, TPixelFormat::pf32bit);
        target.SetPixel(0, 0, d);
        target.Canvas().StretchBlt(Rect(0, 0, 1, 1), source, Rect(0, 0, 1, 1), c.mode);
        EXPECT_EQ(target.GetPixel(0, 0), c.expected) << static_cast<int>(c.mode);
    }
}

// The 4 x 2 source is doubled onto 8 x 4, so target (x, y) comes from source (x / 2, y / 2); a
// white mask bit at that source pixel keeps the grey fill, any other pixel is copied.
TEST(Canvas, MaskedStretchKeepsTheTargetWhereTheMaskIsSet) {
    const auto source = Coordinates(4, 2);
    TBitmap mask(4, 2, TPixelFormat::pf1bit);
    mask.SetPixel(1, 0, clWhite);  // bit 1
    mask.SetPixel(3, 1, clWhite);
    TBitmap target(8, 4);
    target.Canvas().Brush.Color = RGB(9, 9, 9);
    target.Canvas().FillRect(Rect(0, 0, 8, 4));
    target.Canvas().MaskedStretchBlt(Rect(0, 0, 8, 4), *source, Rect(0, 0, 4, 2), mask, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool masked = (x / 2 == 1 && y / 2 == 0) || (x / 2 == 3 && y / 2 == 1);
            EXPECT_EQ(target.GetPixel(x, y), masked ? RGB(9, 9, 9) : RGB(x / 2, y / 2, 7)) << x << "," << y;
        }
}

// With no colour set, the key is the bottom-left pixel (0, 1); the mask is white wherever the
// picture has that colour, and Draw keeps the target there.
TEST(Canvas, TransparentBitmapDrawsWithoutItsBottomLeftColour) {
    TBitmap picture(3, 2);
    picture.SetPixel(0, 1, RGB(1, 2, 3));  // bottom-left: the automatic key
    picture.SetPixel(2, 0, RGB(1, 2, 3));
    picture.SetPixel(1, 0, RGB(200, 0, 0));
    picture.SetTransparent(true);
    EXPECT_EQ(picture.TransparentColor(), RGB(1, 2, 3));
    const auto mask = picture.MaskHandle();
    EXPECT_TRUE(mask->Monochrome());
    EXPECT_EQ(mask->GetPixel(2, 0), clWhite);
    EXPECT_EQ(mask->GetPixel(1, 0), clBlack);

    TBitmap target(3, 2);
    target.Canvas().Brush.Color = RGB(50, 60, 70);
    target.Canvas().FillRect(Rect(0, 0, 3, 2));
    target.Canvas().Draw(0, 0, picture);
    EXPECT_EQ(target.GetPixel(0, 1), RGB(50, 60, 70));
    EXPECT_EQ(target.GetPixel(2, 0), RGB(50, 60, 70));
    EXPECT_EQ(target.GetPixel(1, 0), RGB(200, 0, 0));
    // The picture is black at (1, 1), which is not the key, so it covers the fill.
    EXPECT_EQ(target.GetPixel(1, 1), clBlack);

    // Setting a key makes the mode fixed, and the mask follows the new key.
    picture.SetTransparentColor(RGB(200, 0, 0));
    EXPECT_EQ(picture.TransparentMode(), TTransparentMode::tmFixed);
    EXPECT_EQ(picture.MaskHandle()->GetPixel(1, 0), clWhite);
}

TEST(Canvas, IndexedCopiesBetweenEqualTablesKeepIndexes) {
    // Two table entries of one colour: copying must not fold them together.
    TBitmap source(2, 1, TPixelFormat::pf8bit), target(2, 1, TPixelFormat::pf8bit);
    const std::vector<TRGBQuad> table = {{0, 0, 0, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}};
    source.SetColorTable(table);
    target.SetColorTable(table);
    // In 8-bit format each scan-line byte is a table index.
    source.ScanLine(0)[0] = 2;
    source.ScanLine(0)[1] = 1;
    target.Canvas().Draw(0, 0, source);
    EXPECT_EQ(target.ScanLine(0)[0], 2);
    EXPECT_EQ(target.ScanLine(0)[1], 1);
}

TEST(Canvas, FillRectIsClippedAndUsesTheNearestTableColour) {
    // Indexed formats take the nearest table colour; whole-byte formats copy
    // the first filled row, which must land at the clip's columns in each row.
    struct Case {
        TPixelFormat format;
        TColor brush, expected;
    };
    const Case cases[] = {
        {TPixelFormat::pf1bit, RGB(250, 240, 250), clWhite},
        {TPixelFormat::pf4bit, RGB(250, 5, 5), RGB(255, 0, 0)},
        {TPixelFormat::pf8bit, RGB(250, 5, 5), RGB(255, 0, 0)},
        {TPixelFormat::pf16bit, RGB(250, 5, 5), RGB(255, 4, 0)},
        {TPixelFormat::pf24bit, RGB(250, 5, 5), RGB(250, 5, 5)},
        {TPixelFormat::pf32bit, RGB(250, 5, 5), RGB(250, 5, 5)},
    };
    for (const auto& [format, brush, expected] : cases) {
        TBitmap target(5, 4, format);
        target.Canvas().SetClipRect(Rect(1, 1, 3, 3));
        target.Canvas().Brush.Color = brush;
        // The fill rectangle overhangs every side, so only the clip bounds it: a 2 x 2 block.
        target.Canvas().FillRect(Rect(-5, -5, 10, 10));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
                EXPECT_EQ(target.GetPixel(x, y), inside ? expected : clBlack)
                    << "format " << static_cast<int>(format) << " at " << x << "," << y;
            }
    }
}

TEST(Canvas, IconDrawsThroughItsMask) {
    auto colour = std::make_unique<TBitmap>(2, 1);
    colour->SetPixel(0, 0, RGB(1, 1, 1));
    colour->SetPixel(1, 0, RGB(2, 2, 2));
    auto mask = std::make_unique<TBitmap>(2, 1, TPixelFormat::pf1bit);
    mask->SetPixel(1, 0, clWhite);
    TIcon icon;
    icon.SetImages(std::move(colour), std::move(mask));
    TMemoryStream file;
    icon.SaveToStream(file);
    file.SetPosition(0);
    TIcon loaded;
    loaded.LoadFromStream(file);
    TBitmap target(2, 1);
    target.Canvas().Brush.Color = RGB(5, 5, 5);
    target.Canvas().FillRect(Rect(0, 0, 2, 1));
    target.Canvas().Draw(0, 0, loaded);
    EXPECT_EQ(target.GetPixel(0, 0), RGB(1, 1, 1));
    EXPECT_EQ(target.GetPixel(1, 0), RGB(5, 5, 5));
    EXPECT_EQ(loaded.GetIconInfo().Mask->GetPixel(1, 0), clWhite);
}

// The 4 x 2 metafile is stretched onto 8 x 4, doubling coordinates: the fill covers (0, 0)-(4, 2),
// so (3, 1) is inside and (4, 1) not; the pixel at (3, 1) becomes the block at (6, 2)-(8, 4).
TEST(Canvas, MetafileReplaysScaledAndLeavesTheRestAlone) {
    TMetafile metafile;
    metafile.SetWidth(4);
    metafile.SetHeight(2);
    metafile.Add(TMetafile::FillOp{Rect(0, 0, 2, 1), RGB(10, 20, 30)});
    metafile.Add(TMetafile::PixelOp{3, 1, RGB(40, 50, 60)});
    TBitmap target(8, 4);
    target.Canvas().Brush.Color = RGB(1, 1, 1);
    target.Canvas().FillRect(Rect(0, 0, 8, 4));
    target.Canvas().StretchDraw(Rect(0, 0, 8, 4), metafile);
    EXPECT_EQ(target.GetPixel(3, 1), RGB(10, 20, 30));
    EXPECT_EQ(target.GetPixel(4, 1), RGB(1, 1, 1));
    EXPECT_EQ(target.GetPixel(7, 3), RGB(40, 50, 60));
    EXPECT_EQ(target.GetPixel(6, 2), RGB(40, 50, 60));
    EXPECT_EQ(target.GetPixel(5, 3), RGB(1, 1, 1));
    EXPECT_EQ(target.Canvas().Brush.Color, RGB(1, 1, 1));
}

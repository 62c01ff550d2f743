#include <gtest/gtest.h>

#include "Bitmap.h"

using namespace tsk;

TEST(PixelFormat, ConversionsFollowTheirRules) {
    TBitmap b(3, 1, TPixelFormat::pf4bit);
    b.SetColorTable({{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}});
    b.ScanLine(0)[0] = 0x12;  // indexes 1, 2, 0
    // 4 to 8 keeps indexes and table.
    b.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(b.ScanLine(0)[0], 1);
    EXPECT_EQ(b.ScanLine(0)[1], 2);
    EXPECT_EQ(b.ColorTable().size(), 3u);
    // To 24 by colour, then 16 (5-6-5) and 15 (5-5-5) and back.
    b.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(b.GetPixel(0, 0), RGB(255, 0, 0));
    b.SetPixelFormat(TPixelFormat::pf16bit);
    EXPECT_EQ(b.GetPixel(1, 0), RGB(0, 255, 0));
    b.SetPixelFormat(TPixelFormat::pf15bit);
    EXPECT_EQ(b.GetPixel(0, 0), RGB(255, 0, 0));
    // Deeper to 8 without a table: the 20 system colours, nearest first.
    b.SetPixel(2, 0, RGB(250, 250, 250));
    b.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(b.ColorTable().size(), 20u);
    EXPECT_EQ(b.GetPixel(2, 0), clWhite);
    // pfDevice is 32-bit storage and a device-dependent bitmap.
    b.SetHandleType(TBitmapHandleType::bmDDB);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfDevice);
    EXPECT_EQ(b.BitsPerPixel(), 32);
    EXPECT_EQ(b.GetPixel(0, 0), RGB(255, 0, 0));
}

TEST(PixelFormat, ResizingKeepsTheTopLeftPixels) {
    TBitmap b(3, 3, TPixelFormat::pf1bit);
    b.SetPixel(0, 0, clWhite);
    b.SetPixel(2, 0, clWhite);
    b.SetSize(2, 4);
    EXPECT_EQ(b.GetPixel(0, 0), clWhite);
    EXPECT_EQ(b.GetPixel(1, 0), clBlack);
    EXPECT_EQ(b.GetPixel(0, 3), clBlack);
    b.SetWidth(3);  // the cut-off pixel does not come back
    EXPECT_EQ(b.GetPixel(2, 0), clBlack);
}

TEST(PixelFormat, PalettesAreFixedTables) {
    EXPECT_EQ(DefaultPaletteEntries().size(), 20u);
    EXPECT_EQ(DefaultPaletteEntries()[8], (TPaletteEntry{192, 220, 192, 0}));
    const auto& halftone = HalftonePaletteEntries();
    ASSERT_EQ(halftone.size(), 256u);
    // The system colours frame it: 0 to 9 first, 10 to 19 last.
    EXPECT_EQ(halftone[9], DefaultPaletteEntries()[9]);
    EXPECT_EQ(halftone[255], (TPaletteEntry{255, 255, 255, 0}));
    EXPECT_EQ(GetNearestPaletteIndex(*HalftonePalette(), RGB(0, 0, 130)), 4);
}

/*
 * Exercises TBitmap's memory layout and its BMP stream form: bottom-up padded rows, round trips
 * through every stored pixel format, an empty bitmap writing nothing, and an indexed bitmap saved
 * with no colour table.
 */
#include <gtest/gtest.h>

#include "Bitmap.h"
#include "Exceptions.h"

using namespace tsk;

namespace {

// A small picture whose every pixel differs, in any format.
std::unique_ptr<TBitmap> Gradient(int w, int h, TPixelFormat format = TPixelFormat::pf24bit) {
    // The gradient is always drawn at 24 bits and then converted, so the round trip compares
    // against the converted colours and does not count conversion loss.
    auto b = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixel(x, y, RGB(static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30), 77));
    b->SetPixelFormat(format);
    return b;
}

}  // namespace

TEST(Bitmap, ScanLineRowZeroIsTopAndRowsArePadded) {
    TBitmap b(5, 3, TPixelFormat::pf24bit);
    // 5 pixels times 3 bytes is 15, padded up to the next multiple of 4, which is 16.
    EXPECT_EQ(b.RowBytes(), 16);
    b.SetPixel(0, 0, RGB(1, 2, 3));
    const uint8_t* top = b.ScanLine(0);
    // Bytes are stored blue first: RGB(1, 2, 3) puts 3 at offset 0 and 1 at offset 2.
    EXPECT_EQ(top[0], 3);
    EXPECT_EQ(top[2], 1);
    // Storage is bottom-up: the top row is the last in memory.
    EXPECT_EQ(top, b.Bits() + 2 * 16);
    // Negative because stepping from row y to row y + 1 moves 16 bytes back in memory.
    EXPECT_EQ(b.RowStride(), -16);
    // Only rows 0 to 2 exist.
    EXPECT_THROW(b.ScanLine(3), EInvalidGraphicOperation);
}

TEST(Bitmap, BmpRoundTripEveryStoredFormat) {
    for (TPixelFormat f : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf15bit,
                           TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        auto b = Gradient(7, 5, f);
        TMemoryStream s;
        b->SaveToStream(s);
        s.SetPosition(0);
        TBitmap back;
        back.LoadFromStream(s);
        ASSERT_EQ(back.PixelFormat(), f);
        ASSERT_EQ(back.Width(), 7);
        ASSERT_EQ(back.Height(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(back.GetPixel(x, y), b->GetPixel(x, y)) << int(f) << " " << x << "," << y;
    }
}

TEST(Bitmap, EmptyBitmapSavesNothing) {
    TBitmap b;
    TMemoryStream s;
    b.SaveToStream(s);
    EXPECT_EQ(s.Size(), 0);
}

TEST(Bitmap, IndexedBitmapWithoutColoursSavesABlackTable) {
    TBitmap b(3, 2, TPixelFormat::pf8bit);
    b.ScanLine(0)[1] = 7;
    // The table is cleared after index 7 is written. After reloading, the index survives, the
    // table has 256 entries and entry 7 reads as black.
    b.SetColorTable({});
    TMemoryStream s;
    b.SaveToStream(s);
    s.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.ColorTable().size(), 256u);
    EXPECT_EQ(back.GetPixel(1, 0), clBlack);
    EXPECT_EQ(back.ScanLine(0)[1], 7);
}

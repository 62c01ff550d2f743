// Row access to device-independent bitmaps.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "DIB.h"
#include "GIFTypes.h"
#include "OS.h"

namespace tsk {
namespace {

// Each row is width times bits, rounded up to a multiple of align bits, then given in bytes: for
// example, 17 one-bit pixels are 17 bits, which round to 32 bits, so 4 bytes.
TEST(DIB, RowBytes) {
    struct Case {
        int width, bits, align, bytes;
    };
    for (const Case& c : {Case{5, 8, 32, 8}, Case{5, 24, 32, 16}, Case{16, 1, 16, 2}, Case{17, 1, 16, 4},
                          Case{3, 1, 16, 2}, Case{0, 8, 32, 0}, Case{4, 8, 32, 4}})
        EXPECT_EQ(RowBytes(c.width, c.bits, c.align), c.bytes) << c.width << " x " << c.bits << " / " << c.align;
}

HPALETTE FourColors() { return CreatePalette({{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {10, 20, 30, 0}}); }

TEST(DIBWriter, EightBitsWithAPalette) {
    TBitmap bitmap;
    {
        TDIBWriter writer(bitmap, FourColors(), 3, 2, TPixelFormat::pf8bit);
        const uint8_t top[3] = {0, 1, 2}, bottom[3] = {3, 200, 0};
        std::memcpy(writer.ScanLine(0), top, 3);
        std::memcpy(writer.ScanLine(1), bottom, 3);
        // While the writer lives the bitmap is untouched; the rows reach it only when the writer
        // is destroyed at the end of this block.
        EXPECT_TRUE(bitmap.Empty());
    }
    ASSERT_EQ(bitmap.Width(), 3);
    ASSERT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    // Four palette entries are padded to a 256-entry table whose unused entries are all zero.
    ASSERT_EQ(bitmap.ColorTable().size(), 256u);
    EXPECT_EQ(bitmap.ColorTable()[3], (TRGBQuad{30, 20, 10, 0}));
    for (size_t i = 4; i < 256; ++i) EXPECT_EQ(bitmap.ColorTable()[i], TRGBQuad{}) << i;
    EXPECT_EQ(bitmap.ScanLine(0)[1], 1);
    EXPECT_EQ(bitmap.ScanLine(1)[1], 200);
    EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(255, 0, 0));
    // Index 200 is kept as written but lies past the four colours, so it reads as black.
    EXPECT_EQ(bitmap.GetPixel(1, 1), clBlack);
}

TEST(DIBWriter, WithoutAPaletteEveryColourIsBlack) {
    TBitmap bitmap;
    {
        TDIBWriter writer(bitmap, nullptr, 2, 1, TPixelFormat::pf8bit);
        writer.ScanLine(0)[0] = 5;
    }
    ASSERT_EQ(bitmap.ColorTable().size(), 256u);
    for (const TRGBQuad& q : bitmap.ColorTable()) EXPECT_EQ(q, TRGBQuad{});
}

TEST(DIBWriter, TwentyFourBits) {
    TBitmap bitmap;
    {
        TDIBWriter writer(bitmap, nullptr, 2, 2, TPixelFormat::pf24bit);
        const uint8_t row[6] = {1, 2, 3, 4, 5, 6};  // blue, green, red
        std::memcpy(writer.ScanLine(1), row, 6);
        std::memset(writer.ScanLine(0), 0xFF, 6);
    }
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    // Row 1 holds pixel 1 as bytes 4, 5, 6, read as blue 4, green 5, red 6.
    EXPECT_EQ(bitmap.GetPixel(1, 1), RGB(6, 5, 4));
    EXPECT_EQ(bitmap.GetPixel(0, 0), clWhite);
}

TEST(DIBWriter, Refusals) {
    TBitmap bitmap(4, 4, TPixelFormat::pf24bit);
    bitmap.SetPixel(0, 0, RGB(1, 2, 3));
    {
        // Freed without a row asked for: the bitmap stays as it was.
        TDIBWriter writer(bitmap, FourColors(), 2, 2, TPixelFormat::pf8bit);
    }
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(1, 2, 3));

    struct Case {
        int width, height;
        TPixelFormat format;
        const char* message;
    };
    for (const Case& c : {Case{2, 2, TPixelFormat::pf4bit, "Unsupported PixelFormat"},
                          Case{2, 2, TPixelFormat::pf32bit, "Unsupported PixelFormat"},
                          Case{0, 2, TPixelFormat::pf8bit, "Invalid image dimensions"},
                          Case{2, 0, TPixelFormat::pf24bit, "Invalid image dimensions"}}) {
        // Each constructor must throw; ADD_FAILURE runs only if it returned.
        try {
            TDIBWriter writer(bitmap, nullptr, c.width, c.height, c.format);
            ADD_FAILURE() << c.message;
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    TDIBWriter writer(bitmap, nullptr, 2, 2, TPixelFormat::pf8bit);
    // With a height of 2, only rows 0 and 1 are valid.
    for (int row : {-1, 2}) {
        try {
            writer.ScanLine(row);
            ADD_FAILURE() << row;
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "Scan line index out of range");
        }
    }
}

TEST(DIBWriter, TopDown) {
    TBitmap bitmap;
    {
        // A negative height gives a top-down bitmap of height 2, so ScanLine(0) is the first row
        // written.
        TDIBWriter writer(bitmap, FourColors(), 1, -2, TPixelFormat::pf8bit);
        writer.ScanLine(0)[0] = 1;
        writer.ScanLine(1)[0] = 2;
    }
    ASSERT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.ScanLine(0)[0], 1);
    EXPECT_EQ(bitmap.ScanLine(1)[0], 2);
}

TEST(DIBReader, ConvertsItsBitmap) {
    TBitmap bitmap(2, 1, TPixelFormat::pf8bit);
    bitmap.SetColorTable({TRGBQuad{3, 2, 1, 0}, TRGBQuad{6, 5, 4, 0}});
    bitmap.ScanLine(0)[1] = 1;
    // Constructing the reader converts the bitmap itself to 24 bits: index 0 becomes bytes 3, 2, 1
    // and index 1 becomes 6, 5, 4.
    TDIBReader reader(bitmap, TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    const uint8_t* row = reader.ScanLine(0);
    EXPECT_EQ((std::vector<uint8_t>(row, row + 6)), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(DIB, VerifyGDIResult) {
    // A nonzero result comes back unchanged. Zero or null throws EOutOfResources, with a fixed
    // message when the last OS error is 0 and the system's message for the error otherwise.
    EXPECT_EQ(VerifyGDIResult(42), 42);
    SetLastOSError(0);
    try {
        VerifyGDIResult(0);
        ADD_FAILURE() << "zero passed";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
    }
    SetLastOSError(ENOMEM);
    try {
        VerifyGDIResult(static_cast<void*>(nullptr));
        ADD_FAILURE() << "null passed";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(std::string(e.what()), SysErrorMessage(ENOMEM));
    }
}

}  // namespace
}  // namespace tsk

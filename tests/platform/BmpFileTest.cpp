/*
 * Checks the BMP reader and writer against fixture files. Each variant's decode is compared pixel
 * by pixel with a PAM reference. RLE files must save back byte for byte while unchanged, and
 * uncompressed once a pixel is edited. A list of corrupted headers and pixel streams must all fail
 * with EInvalidGraphic and one fixed message. The remaining tests cover a failed load keeping the
 * old picture, a load starting mid-stream consuming exactly one file, and the clipboard round
 * trip.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Bitmap.h"
#include "Exceptions.h"
#include "TestUtil.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// name is the fixture's base name: both name.bmp and name.pam are read.
struct Variant {
    const char* name;
    TPixelFormat format;
};

// Every fixture with the pixel format it loads as; references are the
// independent decodes beside them (see make_fixtures.sh).
const Variant kVariants[] = {
    {"core1", TPixelFormat::pf1bit},   {"core24", TPixelFormat::pf24bit},     {"info4", TPixelFormat::pf4bit},
    {"info8", TPixelFormat::pf8bit},   {"v4pal8", TPixelFormat::pf8bit},      {"rle4", TPixelFormat::pf4bit},
    {"rle8", TPixelFormat::pf8bit},    {"rgb16", TPixelFormat::pf15bit},      {"rgb555", TPixelFormat::pf15bit},
    {"rgb565", TPixelFormat::pf16bit}, {"rgb24", TPixelFormat::pf24bit},      {"topdown24", TPixelFormat::pf24bit},
    {"rgb32", TPixelFormat::pf32bit},  {"v5fields32", TPixelFormat::pf32bit}, {"fields32", TPixelFormat::pf32bit},
};

std::vector<uint8_t> Fixture(const std::string& name) { return ReadFile(DataPath("platform/bmp/" + name)); }

// Overwrites four bytes at offset at, so header fields can be corrupted in place.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

}  // namespace

TEST(BmpFile, EveryVariantMatchesTheReferenceDecode) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const Pam expected = ReadPam(Fixture(std::string(v.name) + ".pam"));
        // Guards against an unreadable reference, which would leave the pixel loops with nothing
        // to compare.
        ASSERT_GT(expected.Width, 0);
        const auto bitmap = LoadBitmap(Fixture(std::string(v.name) + ".bmp"));
        EXPECT_EQ(bitmap->PixelFormat(), v.format);
        ASSERT_EQ(bitmap->Width(), expected.Width);
        ASSERT_EQ(bitmap->Height(), expected.Height);
        for (int y = 0; y < expected.Height; ++y)
            for (int x = 0; x < expected.Width; ++x)
                ASSERT_EQ(bitmap->GetPixel(x, y), expected.At(x, y)) << "at " << x << "," << y;
    }
}

TEST(BmpFile, UnchangedRleSavesTheBytesReadAndChangedSavesUncompressed) {
    for (const char* name : {"rle4.bmp", "rle8.bmp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = Fixture(name);
        auto bitmap = LoadBitmap(file);
        // A copy (the Save As chain's new bitmap) keeps the source as well.
        TBitmap copy;
        // The copy counts as unchanged even after SetTransparent, so it must still write the exact
        // bytes it was loaded from.
        copy.CopyFrom(bitmap.get());
        copy.SetTransparent(true);
        TMemoryStream saved;
        copy.SaveToStream(saved);
        EXPECT_EQ(saved.Bytes(), file);

        // Painting (1, 1) with the colour from (12, 6) changes the pixels, so the stored RLE bytes
        // can no longer be reused.
        const TColor before = bitmap->GetPixel(0, 0), other = bitmap->GetPixel(12, 6);
        bitmap->Canvas().SetPixel(1, 1, other);
        TMemoryStream changed;
        bitmap->SaveToStream(changed);
        // The compression field sits at offset 30: the 14-byte file header plus 16 bytes into the
        // info header. 34 bytes are needed to read it.
        ASSERT_GT(changed.Size(), 34);
        uint32_t compression;
        std::memcpy(&compression, changed.Memory() + 30, 4);
        // 0 means uncompressed rows.
        EXPECT_EQ(compression, 0u);
        const auto back = LoadBitmap(changed.Bytes());
        EXPECT_EQ(back->GetPixel(0, 0), before);
        EXPECT_EQ(back->GetPixel(1, 1), other);
    }
}

TEST(BmpFile, MalformedFilesAreRefusedAsInvalid) {
    const std::vector<uint8_t> rgb = Fixture("rgb24.bmp"), rle = Fixture("rle8.bmp");
    ASSERT_FALSE(rgb.empty());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // b is taken by value, so each case corrupts its own copy of the fixture.
    auto edit = [](std::vector<uint8_t> b, auto change) {
        change(b);
        return b;
    };
    cases.push_back({"empty", {}});
    cases.push_back({"no signature", edit(rgb, [](auto& b) { b[0] = 'X'; })});
    // 10 bytes stop inside the 14-byte file header; 30 bytes stop inside the info header that
    // starts at 14.
    cases.push_back({"cut in the file header", std::vector<uint8_t>(rgb.begin(), rgb.begin() + 10)});
    cases.push_back({"cut in the info header", std::vector<uint8_t>(rgb.begin(), rgb.begin() + 30)});
    cases.push_back({"cut in the pixels", std::vector<uint8_t>(rgb.begin(), rgb.end() - 1)});
    // Offset 14 holds the info header's size, and 20 matches no header layout.
    cases.push_back({"header size 20", edit(rgb, [](auto& b) { Put32(b, 14, 20); })});
    // Offset 10 holds where the pixels start.
    cases.push_back({"pixel offset past the end", edit(rgb, [](auto& b) { Put32(b, 10, 100000); })});
    cases.push_back({"pixel offset inside the header", edit(rgb, [](auto& b) { Put32(b, 10, 20); })});
    // Offset 18 is the width and offset 22 the height.
    cases.push_back({"zero width", edit(rgb, [](auto& b) { Put32(b, 18, 0); })});
    // Read as signed, 0xFFFFFFF0 is -16.
    cases.push_back({"negative width", edit(rgb, [](auto& b) { Put32(b, 18, 0xFFFFFFF0); })});
    // 2^20 by 2^20 pixels is 2^40.
    cases.push_back({"absurd size", edit(rgb, [](auto& b) {
                         Put32(b, 18, 1 << 20);
                         Put32(b, 22, 1 << 20);
                     })});
    // The size alone is plausible, but the file holds only the original few bytes of pixels.
    cases.push_back({"16384 x 16384 in a few bytes", edit(rgb, [](auto& b) {
                         Put32(b, 18, 16384);
                         Put32(b, 22, 16384);
                     })});
    // Offset 28 holds bits per pixel.
    cases.push_back({"7 bits per pixel", edit(rgb, [](auto& b) { b[28] = 7; })});
    cases.push_back({"JPEG compression", edit(rgb, [](auto& b) { Put32(b, 30, 4); })});
    // A negative height means top-down rows, which the reader refuses for RLE.
    cases.push_back({"top-down RLE", edit(rle, [](auto& b) { Put32(b, 22, static_cast<uint32_t>(-7)); })});
    cases.push_back({"RLE cut inside a command", std::vector<uint8_t>(rle.begin(), rle.end() - 7)});
    // A delta to below the last row, then pixels there.
    cases.push_back({"RLE running past the rows", [&] {
                         // Keeps the headers up to the pixel offset read from bytes 10 and 11. It
                         // then appends a delta of 0 right and 7 down, a run of 4 pixels of index
                         // 9, and an end-of-bitmap escape. The image size field at offset 34 is
                         // set to those 8 bytes.
                         std::vector<uint8_t> b(rle.begin(), rle.begin() + static_cast<long>(rle[10] | rle[11] << 8));
                         for (uint8_t v : {0, 2, 0, 7, 4, 9, 0, 1}) b.push_back(v);
                         Put32(b, 34, 8);
                         return b;
                     }()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            LoadBitmap(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidGraphic& e) {
            // Every malformation must give the same message.
            EXPECT_STREQ(e.what(), "Bitmap image is not valid");
        }
    }
}

TEST(BmpFile, FailedLoadKeepsThePreviousPicture) {
    auto bitmap = LoadBitmap(Fixture("rgb24.bmp"));
    const TColor pixel = bitmap->GetPixel(3, 3);
    // Ten bytes cannot hold the 14-byte file header.
    const std::vector<uint8_t> bad(10, 'B');
    TMemoryStream stream(bad);
    EXPECT_THROW(bitmap->LoadFromStream(stream), EInvalidGraphic);
    // The 13-wide picture and its pixel must survive the throw.
    EXPECT_EQ(bitmap->Width(), 13);
    EXPECT_EQ(bitmap->GetPixel(3, 3), pixel);
}

TEST(BmpFile, LoadStartsAtTheStreamPositionAndStopsAfterThePixels) {
    const std::vector<uint8_t> file = Fixture("info8.bmp");
    // Three leading bytes and one trailing byte. The final position must be 3 plus the file size,
    // so the load neither rewinds nor reads the trailing byte.
    std::vector<uint8_t> framed = {1, 2, 3};
    framed.insert(framed.end(), file.begin(), file.end());
    framed.push_back(0xEE);
    TMemoryStream stream(framed);
    stream.SetPosition(3);
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.Width(), 13);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(3 + file.size()));
}

TEST(BmpFile, ClipboardFormIsTheFileWithoutItsHeader) {
    auto bitmap = LoadBitmap(Fixture("info8.bmp"));
    unsigned format = 0;
    std::vector<uint8_t> data;
    HPALETTE palette;
    bitmap->SaveToClipboardFormat(format, data, palette);
    // The palette handle must be filled for this 8-bit fixture.
    EXPECT_EQ(format, 8u);
    ASSERT_TRUE(palette);
    TBitmap back;
    back.LoadFromClipboardFormat(format, data, palette);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(back.GetPixel(x, y), bitmap->GetPixel(x, y));
    // The same data offered under format 2 is refused.
    EXPECT_THROW(back.LoadFromClipboardFormat(2, data, palette), EInvalidGraphic);
}

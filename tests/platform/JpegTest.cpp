/*
 * Checks TJPEGImage against libjpeg used directly. Decoded pixels must equal libjpeg's own decode
 * pixel for pixel, including on an 8-bit screen, where the bitmap is 8-bit with at most 236 table
 * entries. Saving is checked through the header and quantisation table of the written file and by
 * re-decoding; a loaded picture is read only to its header and decoded on first use. Error
 * messages must carry libjpeg's code and text, and running out of memory is provoked in a child
 * process with a capped address space.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "Child.h"
#include "Exceptions.h"
#include "Jpeg.h"
#include "JpegFiles.h"

using namespace tsk;

namespace {

using test::DecodeWithLibjpeg;
using test::LibjpegPicture;

// Grey samples follow (x * 7 + y * 3) & 0xFF; in colour, red ramps across the width, blue down the
// height and green is (x * y) & 0xFF, picked per channel c.
std::vector<uint8_t> Encode(int w, int h, bool progressive, bool grey, bool jfif = true) {
    return test::EncodeWithLibjpeg({.width = w,
                                    .height = h,
                                    .grey = grey,
                                    .progressive = progressive,
                                    .jfif = jfif,
                                    .quality = 80,
                                    .sample = [=](int x, int y, int c) {
                                        if (grey) return static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
                                        const int rgb[] = {x * 255 / w, (x * y) & 0xFF, y * 255 / h};
                                        return static_cast<uint8_t>(rgb[c]);
                                    }});
}

// With a colormap, each pixel is an index to three bytes in that map; without one, each pixel is
// three RGB bytes in a row-major buffer.
TColor RawColor(const LibjpegPicture& raw, int x, int y) {
    const size_t i = static_cast<size_t>(y) * raw.width + x;
    if (!raw.colormap.empty()) {
        const uint8_t* c = raw.colormap.data() + raw.pixels[i] * 3;
        return RGB(c[0], c[1], c[2]);
    }
    const uint8_t* p = raw.pixels.data() + i * 3;
    return RGB(p[0], p[1], p[2]);
}

std::unique_ptr<TJPEGImage> Load(const std::vector<uint8_t>& data) {
    TMemoryStream s(data);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->LoadFromStream(s);
    return jpeg;
}

class JpegScreen : public ::testing::Test {
protected:
    // Cases change the global screen depth, so it is put back to 32 even when an assertion stops a
    // test early.
    void TearDown() override { SetScreenBitsPerPixel(32); }
};

}  // namespace

TEST_F(JpegScreen, DecodeEqualsLibjpegWithTheSameSettings) {
    struct Case {
        const char* what;
        bool progressive, grey;
        int screenBits;
        TPixelFormat format;
    } cases[] = {
        {"baseline, 24-bit", false, false, 32, TPixelFormat::pf24bit},
        {"progressive, 24-bit", true, false, 32, TPixelFormat::pf24bit},
        {"grey, 24-bit", false, true, 32, TPixelFormat::pf24bit},
        {"baseline, 8-bit screen", false, false, 8, TPixelFormat::pf8bit},
        {"grey, 8-bit screen", false, true, 8, TPixelFormat::pf8bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetScreenBitsPerPixel(c.screenBits);
        const std::vector<uint8_t> data = Encode(61, 37, c.progressive, c.grey);
        // The flag is true only for the 8-bit-screen cases.
        const LibjpegPicture expected = DecodeWithLibjpeg(data, c.screenBits <= 8);
        const auto jpeg = Load(data);
        EXPECT_EQ(jpeg->Width(), 61);
        EXPECT_EQ(jpeg->Height(), 37);
        const TBitmap& bitmap = jpeg->Bitmap();
        ASSERT_EQ(bitmap.PixelFormat(), c.format);
        if (c.format == TPixelFormat::pf8bit) {
            EXPECT_LE(bitmap.ColorTable().size(), 236u);
        }
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 61; ++x) ASSERT_EQ(bitmap.GetPixel(x, y), RawColor(expected, x, y)) << x << "," << y;
    }
}

TEST(Jpeg, SaveAtQuality90ReDecodesCloseToTheBitmap) {
    TBitmap source(64, 48, TPixelFormat::pf8bit);  // saving works from a 24-bit copy
    source.SetColorTable({{0, 0, 0, 0}, {40, 120, 200, 0}, {255, 255, 255, 0}, {10, 200, 60, 0}});
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) source.ScanLine(y)[x] = static_cast<uint8_t>((x / 16 + y / 12) % 4);
    TJPEGImage jpeg;
    jpeg.CopyFrom(&source);
    // Releasing the source shows the JPEG no longer depends on it.
    source.Release();  // the JPEG keeps its own copy
    TMemoryStream saved;
    jpeg.SaveToStream(saved);

    const LibjpegPicture back = DecodeWithLibjpeg(saved.Bytes(), false);
    ASSERT_EQ(back.width, 64);
    // Reads the saved header with libjpeg directly for fields the helper does not return.
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, saved.Memory(), static_cast<unsigned long>(saved.Size()));
    jpeg_read_header(&d, TRUE);
    EXPECT_EQ(d.num_components, 3);
    EXPECT_FALSE(d.progressive_mode);
    EXPECT_EQ(d.quant_tbl_ptrs[0]->quantval[0], 3);  // quality 90 scales the DC step 16 to 3
    jpeg_destroy_decompress(&d);

    const TBitmap& original = jpeg.Bitmap();
    double total = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const TColor a = original.GetPixel(x, y), b = RawColor(back, x, y);
            total += std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                     std::abs(GetBValue(a) - GetBValue(b));
        }
    // The mean absolute difference per channel must stay below 4 of 255.
    EXPECT_LT(total / (64 * 48 * 3), 4.0);
}

TEST(Jpeg, EmptyPictureSavesNothing) {
    TJPEGImage jpeg;
    TBitmap empty;
    jpeg.CopyFrom(&empty);
    TMemoryStream saved;
    jpeg.SaveToStream(saved);
    // An empty bitmap writes no bytes at all, not even a header.
    EXPECT_EQ(saved.Size(), 0);
}

TEST(Jpeg, LoadedPictureSavesItsOwnBytes) {
    const std::vector<uint8_t> data = Encode(20, 10, false, false);
    auto jpeg = Load(data);
    TJPEGImage copy;
    copy.CopyFrom(jpeg.get());
    TMemoryStream saved;
    copy.SaveToStream(saved);
    // A copy of a loaded picture writes the loaded bytes unchanged rather than re-encoding.
    EXPECT_EQ(saved.Bytes(), data);
}

TEST(Jpeg, LibjpegErrorsCarryTheirMessageCodeAndText) {
    std::vector<uint8_t> notJpeg(64, 0);
    try {
        Load(notJpeg);
        ADD_FAILURE() << "accepted";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message, Format("JPEG error #%d: Not a JPEG file: starts with 0x00 0x00", JERR_NO_SOI));
    }
}

// Past libjpeg's own limit on a side, and within it but past ours on the
// pixels of a picture, where libjpeg's text would name the wrong limit.
TEST(Jpeg, HeadersClaimingAbsurdSizesAreRefusedAtLoad) {
    const struct {
        uint16_t width, height;
        std::string message;
    } cases[] = {
        {65535, 1, "JPEG error #41: Maximum supported image dimension is 65500 pixels"},
        {60000, 60000, "JPEG error #41: Image of 60000 x 60000 pixels is too big (at most 67108864 pixels)"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data = Encode(16, 16, false, false);
        // Walks the segments from just after the start marker: each is FF, a type byte and a
        // big-endian length that counts its own two bytes, until the baseline frame header FF C0;
        // in it height sits at offsets 5 and 6 and width at 7 and 8.
        size_t sof = 2;
        while (!(data[sof] == 0xFF && data[sof + 1] == 0xC0)) sof += 2 + (data[sof + 2] << 8 | data[sof + 3]);
        data[sof + 5] = static_cast<uint8_t>(c.height >> 8);
        data[sof + 6] = static_cast<uint8_t>(c.height);
        data[sof + 7] = static_cast<uint8_t>(c.width >> 8);
        data[sof + 8] = static_cast<uint8_t>(c.width);
        try {
            Load(data);
            ADD_FAILURE() << "accepted";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message, c.message);
        }
    }
}

// The coefficients of a progressive picture are held whole while it
// decodes: 48 MB here, which the address space left to the child cannot
// hold.
TEST(Jpeg, RunningOutOfMemoryIsLibjpegsSentence) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory leaves no address space to limit";
#else
    const std::vector<uint8_t> data = test::EncodeWithLibjpeg(
        {.width = 4000, .height = 4000, .progressive = true, .sample = [](int, int, int) { return uint8_t{128}; }});
    auto jpeg = Load(data);
    // The child caps its address space at its current size, read in pages from the first field of
    // /proc/self/statm, plus 16 MiB, so the coefficient buffer cannot fit; if statm cannot be read
    // the cap is just 16 MiB.
    const test::ChildResult r = test::RunInChild([&] {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        test::SetLimit(RLIMIT_AS, static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16 << 20));
        jpeg->Bitmap();
    });
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests for a prefix, since the case number in the message may vary.
    EXPECT_EQ(r.err.rfind(Format("JPEG error #%d: Insufficient memory (case ", JERR_OUT_OF_MEMORY), 0), 0u) << r.err;
#endif
}

// Only the header is read at load: an error after the picture data shows on
// first use, not before.
TEST(Jpeg, PictureDataIsDecodedOnFirstUse) {
    std::vector<uint8_t> data = Encode(16, 16, false, false);
    // Repeat the frame header before the end marker.
    size_t sof = 2;
    while (!(data[sof] == 0xFF && data[sof + 1] == 0xC0)) sof += 2 + (data[sof + 2] << 8 | data[sof + 3]);
    const size_t length = 2 + (data[sof + 2] << 8 | data[sof + 3]);
    // The copied frame header goes before the last two bytes, the end marker.
    data.insert(data.end() - 2, data.begin() + static_cast<long>(sof), data.begin() + static_cast<long>(sof + length));
    auto jpeg = Load(data);
    EXPECT_EQ(jpeg->Width(), 16);
    TBitmap target(16, 16);
    try {
        // Drawing is the first use, so decoding meets the second frame header here and throws.
        target.Canvas().Draw(0, 0, *jpeg);
        ADD_FAILURE() << "drew";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message,
                  Format("JPEG error #%d: Invalid JPEG file structure: two SOF markers", JERR_SOF_DUPLICATE));
    }
}

TEST(Jpeg, CopyIntoABitmapHandsOverTheDecodedPixels) {
    const std::vector<uint8_t> data = Encode(30, 20, false, false);
    auto jpeg = Load(data);
    TBitmap bitmap;
    // CopyFrom decodes the picture; the far corner pixel must match libjpeg.
    bitmap.CopyFrom(jpeg.get());
    const LibjpegPicture expected = DecodeWithLibjpeg(data, false);
    ASSERT_EQ(bitmap.Width(), 30);
    EXPECT_EQ(bitmap.GetPixel(29, 19), RawColor(expected, 29, 19));
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "Exceptions.h"
#include "Jpeg.h"

using namespace tsk;

namespace {

// Test pictures are encoded and decoded by libjpeg-turbo directly, so the
// class is compared with the library it wraps, not with itself. Fatal libjpeg
// errors cannot happen on these inputs; the default handler would exit.

struct Raw {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;   // top row first
    std::vector<TColor> colormap;  // quantised decodes
};

std::vector<uint8_t> Encode(int w, int h, bool progressive, bool grey, bool jfif = true) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    c.write_JFIF_header = jfif ? TRUE : FALSE;
    jpeg_set_quality(&c, 80, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 255 / w);
            row[3 * x + 1] = static_cast<uint8_t>((x * y) & 0xFF);
            row[3 * x + 2] = static_cast<uint8_t>(y * 255 / h);
            if (grey) row[x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Raw Decode(const std::vector<uint8_t>& data, bool quantize) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    d.do_block_smoothing = TRUE;
    if (quantize) {
        d.quantize_colors = TRUE;
        d.desired_number_of_colors = 236;
    } else {
        d.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&d);
    Raw raw;
    raw.width = static_cast<int>(d.output_width);
    raw.height = static_cast<int>(d.output_height);
    raw.components = d.output_components;
    raw.pixels.resize(static_cast<size_t>(raw.width) * raw.height * raw.components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = raw.pixels.data() + static_cast<size_t>(d.output_scanline) * raw.width * raw.components;
        jpeg_read_scanlines(&d, &r, 1);
    }
    if (quantize)
        for (int i = 0; i < d.actual_number_of_colors; ++i)
            raw.colormap.push_back(d.out_color_components == 1
                                       ? RGB(d.colormap[0][i], d.colormap[0][i], d.colormap[0][i])
                                       : RGB(d.colormap[0][i], d.colormap[1][i], d.colormap[2][i]));
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return raw;
}

TColor RawColor(const Raw& raw, int x, int y) {
    const size_t i = static_cast<size_t>(y) * raw.width + x;
    if (!raw.colormap.empty()) return raw.colormap[raw.pixels[i]];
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
        const Raw expected = Decode(data, c.screenBits <= 8);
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
    source.Release();  // the JPEG keeps its own copy
    TMemoryStream saved;
    jpeg.SaveToStream(saved);

    const Raw back = Decode(saved.Bytes(), false);
    ASSERT_EQ(back.width, 64);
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
    EXPECT_LT(total / (64 * 48 * 3), 4.0);
}

TEST(Jpeg, EmptyPictureSavesNothing) {
    TJPEGImage jpeg;
    TBitmap empty;
    jpeg.CopyFrom(&empty);
    TMemoryStream saved;
    jpeg.SaveToStream(saved);
    EXPECT_EQ(saved.Size(), 0);
}

TEST(Jpeg, LoadedPictureSavesItsOwnBytes) {
    const std::vector<uint8_t> data = Encode(20, 10, false, false);
    auto jpeg = Load(data);
    TJPEGImage copy;
    copy.CopyFrom(jpeg.get());
    TMemoryStream saved;
    copy.SaveToStream(saved);
    EXPECT_EQ(saved.Bytes(), data);
}

TEST(Jpeg, LibjpegErrorsCarryTheirMessageCode) {
    std::vector<uint8_t> notJpeg(64, 0);
    try {
        Load(notJpeg);
        ADD_FAILURE() << "accepted";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message, Format("JPEG error #%d", JERR_NO_SOI));
    }
}

TEST(Jpeg, HeadersClaimingAbsurdSizesAreRefusedAtLoad) {
    std::vector<uint8_t> data = Encode(16, 16, false, false);
    size_t sof = 2;
    while (!(data[sof] == 0xFF && data[sof + 1] == 0xC0)) sof += 2 + (data[sof + 2] << 8 | data[sof + 3]);
    for (size_t at : {sof + 5, sof + 7}) {  // height and width: 60000 each
        data[at] = 0xEA;
        data[at + 1] = 0x60;
    }
    try {
        Load(data);
        ADD_FAILURE() << "accepted";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message, Format("JPEG error #%d", JERR_IMAGE_TOO_BIG));
    }
}

// Only the header is read at load: an error after the picture data shows on
// first use, not before.
TEST(Jpeg, PictureDataIsDecodedOnFirstUse) {
    std::vector<uint8_t> data = Encode(16, 16, false, false);
    // Repeat the frame header before the end marker.
    size_t sof = 2;
    while (!(data[sof] == 0xFF && data[sof + 1] == 0xC0)) sof += 2 + (data[sof + 2] << 8 | data[sof + 3]);
    const size_t length = 2 + (data[sof + 2] << 8 | data[sof + 3]);
    data.insert(data.end() - 2, data.begin() + static_cast<long>(sof), data.begin() + static_cast<long>(sof + length));
    auto jpeg = Load(data);
    EXPECT_EQ(jpeg->Width(), 16);
    TBitmap target(16, 16);
    try {
        target.Canvas().Draw(0, 0, *jpeg);
        ADD_FAILURE() << "drew";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message, Format("JPEG error #%d", JERR_SOF_DUPLICATE));
    }
}

TEST(Jpeg, CopyIntoABitmapHandsOverTheDecodedPixels) {
    const std::vector<uint8_t> data = Encode(30, 20, false, false);
    auto jpeg = Load(data);
    TBitmap bitmap;
    bitmap.CopyFrom(jpeg.get());
    const Raw expected = Decode(data, false);
    ASSERT_EQ(bitmap.Width(), 30);
    EXPECT_EQ(bitmap.GetPixel(29, 19), RawColor(expected, 29, 19));
}

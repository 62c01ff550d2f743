// Decoding edge cases: sample layouts, Adam7 corners, filters, split and short
// image data, header and palette checks, limits.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "Limits.h"
#include "PngErrors.h"
#include "PngTestUtil.h"

using namespace tsk;
using pngtest::Bytes;
using pngtest::File;
using pngtest::Predicted;

namespace {

std::unique_ptr<TPNGObject> Decode(const Bytes& file) {
    auto png = std::make_unique<TPNGObject>();
    pngtest::Load(*png, file);
    return png;
}

// Rows of w 8-bit grey pixels with filter 0, valued by f(x, y).
Bytes GreyRows(uint32_t w, uint32_t h, uint8_t (*f)(uint32_t, uint32_t)) {
    Bytes out;
    for (uint32_t y = 0; y < h; ++y) {
        out.push_back(0);
        for (uint32_t x = 0; x < w; ++x) out.push_back(f(x, y));
    }
    return out;
}

// Adam7 image data of 8-bit grey pixels f(x, y), every row with the given filter
// byte and data unfiltered accordingly when the filter is None.
Bytes Adam7GreyRows(uint32_t w, uint32_t h, uint8_t (*f)(uint32_t, uint32_t)) {
    static const uint32_t sr[] = {0, 0, 4, 0, 2, 0, 1}, sc[] = {0, 4, 0, 2, 0, 1, 0};
    static const uint32_t rs[] = {8, 8, 8, 4, 4, 2, 2}, cs[] = {8, 8, 4, 4, 2, 2, 1};
    Bytes out;
    for (int p = 0; p < 7; ++p) {
        if (sc[p] >= w) continue;
        for (uint32_t y = sr[p]; y < h; y += rs[p]) {
            out.push_back(0);
            for (uint32_t x = sc[p]; x < w; x += cs[p]) out.push_back(f(x, y));
        }
    }
    return out;
}

uint8_t Pattern(uint32_t x, uint32_t y) { return uint8_t(x * 7 + y * 13 + 1); }

}  // namespace

TEST(PngDecode, GreyOneBitGivesABlackWhiteTable) {
    const auto png = Decode(pngtest::Simple(1, 1, 1, 0, {0, 0x80}));
    const TChunkIHDR& h = png->HeaderChunk();
    EXPECT_EQ(h.BitsPerPixel(), 1);
    EXPECT_EQ(h.DibInfo.bmiColors[0], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(h.DibInfo.bmiColors[1], (TRGBQuad{255, 255, 255, 0}));
    EXPECT_EQ(png->PixelAt(0, 0), clWhite);
}

TEST(PngDecode, GreyTwoBitSamplesBecomeIndicesFiveApart) {
    // One row 0 1 2 3 as 2-bit samples: 00 01 10 11.
    for (uint8_t interlace : {0, 1}) {
        SCOPED_TRACE(int(interlace));
        // Adam7 of 4 x 1: pass 1 holds x 0, pass 4 x 2, pass 6 x 1 and 3.
        const Bytes rows = interlace ? Bytes{0, 0x00, 0, 0x80, 0, 0x70} : Bytes{0, 0x1B};
        const auto png = Decode(pngtest::Simple(4, 1, 2, 0, rows, interlace));
        EXPECT_EQ(png->HeaderChunk().BitsPerPixel(), 4);
        EXPECT_EQ(png->RowAddress(0)[0], 0x05);
        EXPECT_EQ(png->RowAddress(0)[1], 0xAF);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(png->PixelAt(x, 0), RGB(85 * x, 85 * x, 85 * x));
    }
}

TEST(PngDecode, SixteenBitSamplesKeepTheirHighByte) {
    const auto png = Decode(pngtest::Simple(1, 1, 16, 2, {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    EXPECT_EQ(png->PixelAt(0, 0), RGB(0x12, 0x56, 0x9A));
    const auto ga = Decode(pngtest::Simple(1, 1, 16, 4, {0, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(ga->RowAddress(0)[0], 0x12);
    EXPECT_EQ(ga->HeaderChunk().AlphaRow(0)[0], 0x56);
}

TEST(PngDecode, Adam7NarrowAndFlatImagesDecode) {
    for (const auto& [w, h] : {std::pair{1u, 9u}, std::pair{9u, 1u}, std::pair{1u, 1u}, std::pair{3u, 5u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto inter = Decode(pngtest::Simple(w, h, 8, 0, Adam7GreyRows(w, h, Pattern), 1));
        const auto plain = Decode(pngtest::Simple(w, h, 8, 0, GreyRows(w, h, Pattern)));
        EXPECT_EQ(DecodedRGBA(*inter), DecodedRGBA(*plain));
    }
}

TEST(PngDecode, FirstRowOfEveryAdam7PassIsPredictedFromZeros) {
    // 2 x 2 RGB: pass 1 holds (0,0), pass 6 (1,0), pass 7 row 1. Each first row
    // uses Up, Average or Paeth over an all-zero row, the last byte included.
    for (uint8_t filter : {2, 3, 4}) {
        SCOPED_TRACE(int(filter));
        const Bytes rows = {filter, 10, 20, 30, filter, 40, 50, 60, filter, 1, 2, 3, 4, 5, 6};
        const auto png = Decode(pngtest::Simple(2, 2, 8, 2, rows, 1));
        EXPECT_EQ(png->PixelAt(0, 0), RGB(10, 20, 30));
        EXPECT_EQ(png->PixelAt(1, 0), RGB(40, 50, 60));
        // Second row of pass 7: Sub-like prediction from its own left pixel.
        const uint8_t r = filter == 2 ? 4 : filter == 3 ? uint8_t(4 + 1 / 2) : 5;
        EXPECT_EQ(GetRValue(png->PixelAt(1, 1)), r);
    }
}

TEST(PngDecode, ImageDataSplitAnyWayDecodesTheSame) {
    const Bytes rows = GreyRows(40, 30, Pattern);
    const Bytes z = pngtest::Zlib(rows);
    const auto whole = Decode(pngtest::Simple(40, 30, 8, 0, rows));
    for (size_t piece : {size_t(1), size_t(7), z.size() / 2}) {
        SCOPED_TRACE(piece);
        File f;
        f.Add("IHDR", pngtest::IhdrData(40, 30, 8, 0));
        for (size_t at = 0; at < z.size(); at += piece) {
            f.Add("IDAT", Bytes(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + piece))));
            if (at == 0) f.Add("IDAT", {});
        }
        EXPECT_EQ(DecodedRGBA(*Decode(f.End().bytes())), DecodedRGBA(*whole));
    }
}

TEST(PngDecode, UnknownFilterTypeLeavesTheRowAsItIs) {
    const auto png = Decode(pngtest::Simple(3, 2, 8, 0, {0, 1, 2, 3, 7, 9, 8, 7}));
    EXPECT_EQ(png->PixelAt(0, 1), RGB(9, 9, 9));
    EXPECT_EQ(png->PixelAt(2, 1), RGB(7, 7, 7));
}

TEST(PngDecode, HeaderChecks) {
    const auto load = [](const Bytes& ihdr) {
        return File().Add("IHDR", ihdr).Add("IDAT", pngtest::Zlib({0, 0})).End().bytes();
    };
    Bytes twelve = pngtest::IhdrData(1, 1, 8, 0);
    twelve.pop_back();
    Bytes compression = pngtest::IhdrData(1, 1, 8, 0);
    compression[10] = 1;
    EXPECT_THROW(Decode(load(twelve)), EPngInvalidIHDR);
    EXPECT_THROW(Decode(load(pngtest::IhdrData(65536, 1, 8, 0))), EPNGSizeExceeds);
    EXPECT_THROW(Decode(load(pngtest::IhdrData(1, 1, 8, 0, 2))), EPNGUnknownInterlace);
    EXPECT_THROW(Decode(load(compression)), EPNGUnknownCompression);
    // Layouts without a row conversion are broken headers.
    for (const auto& [depth, type] :
         {std::pair{4, 2}, std::pair{8, 5}, std::pair{2, 4}, std::pair{16, 1}, std::pair{3, 0}}) {
        SCOPED_TRACE(std::to_string(depth) + "/" + std::to_string(type));
        EXPECT_THROW(Decode(load(pngtest::IhdrData(1, 1, uint8_t(depth), uint8_t(type)))), EPngInvalidIHDR);
    }
}

TEST(PngDecode, ImagesAboveThePixelLimitAreRefusedBeforeAllocating) {
    // 20000 x 20000 would be 1.2 GB of RGB.
    const Bytes file = File().Add("IHDR", pngtest::IhdrData(20000, 20000, 8, 2)).Add("IDAT", {}).End().bytes();
    EXPECT_THROW(Decode(file), EPNGOutMemory);
}

TEST(PngDecode, ChunksPastTheLimitAreRefused) {
    // IHDR, IDAT and IEND plus `extra` empty ancillary chunks, and IDAT chunks
    // after the first, which are never kept and do not count.
    const auto file = [](int extra) {
        File f;
        f.Add("IHDR", pngtest::IhdrData(1, 1, 8, 0)).Add("IDAT", pngtest::Zlib({0, 7}));
        for (int i = 0; i < 100; ++i) f.Add("IDAT", {});
        for (int i = 0; i < extra; ++i) f.Add("abCd", {});
        return f.End().bytes();
    };
    EXPECT_EQ(Decode(file(kMaxPngChunks - 3))->ChunkList.Count(), kMaxPngChunks);
    TPNGObject png;
    EXPECT_THROW(pngtest::Load(png, file(kMaxPngChunks - 2)), EPNGOutMemory);
    EXPECT_EQ(png.ChunkList.Count(), kMaxPngChunks);
}

TEST(PngDecode, ImagesWithoutPixelsLoad) {
    for (const auto& [w, h] : {std::pair{0u, 0u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
        for (uint8_t interlace : {0, 1}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " interlace " + std::to_string(interlace));
            const Bytes rows = interlace == 0 ? Bytes(h, 0) : Bytes{};
            const auto png = Decode(pngtest::Simple(w, h, 8, 6, rows, interlace));
            EXPECT_EQ(png->Width(), int(w));
            EXPECT_EQ(png->Height(), int(h));
            EXPECT_TRUE(DecodedRGBA(*png).empty());
        }
    }
}

TEST(PngDecode, PaletteAndTransparencyChecks) {
    const auto withPalette = [](size_t plte, size_t trns) {
        File f;
        f.Add("IHDR", pngtest::IhdrData(1, 1, 8, 3)).Add("PLTE", Bytes(plte, 9));
        if (trns) f.Add("tRNS", Bytes(trns, 0));
        return f.Add("IDAT", pngtest::Zlib({0, 0})).End().bytes();
    };
    EXPECT_THROW(Decode(withPalette(770, 0)), EPNGInvalidPalette);
    EXPECT_THROW(Decode(withPalette(771, 0)), EPNGInvalidPalette);
    EXPECT_THROW(Decode(withPalette(6, 257)), EPNGInvalidPalette);
    EXPECT_NO_THROW(Decode(withPalette(768, 256)));
}

TEST(PngDecode, TransparencyKindAndKeyColor) {
    const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const auto palette = [&](const Bytes& trns) {
        return Decode(File()
                          .Add("IHDR", pngtest::IhdrData(1, 1, 8, 3))
                          .Add("PLTE", plte)
                          .Add("tRNS", trns)
                          .Add("IDAT", pngtest::Zlib({0, 1}))
                          .End()
                          .bytes());
    };
    const auto keyed = palette({255, 0, 255});
    EXPECT_EQ(keyed->TransparencyKind(), ColorKeyTransparency);
    EXPECT_EQ(keyed->KeyColor(), RGB(40, 50, 60));
    EXPECT_EQ(palette({0, 0})->TransparencyKind(), AlphaTransparency);
    // One value below 255 and no 0: still a single key, whose colour is black.
    const auto half = palette({255, 128});
    EXPECT_EQ(half->TransparencyKind(), ColorKeyTransparency);
    EXPECT_EQ(half->KeyColor(), clBlack);

    const auto grey = Decode(File()
                                 .Add("IHDR", pngtest::IhdrData(1, 1, 8, 0))
                                 .Add("tRNS", {0x00, 0x80})
                                 .Add("IDAT", pngtest::Zlib({0, 1}))
                                 .End()
                                 .bytes());
    EXPECT_EQ(grey->TransparencyKind(), ColorKeyTransparency);
    EXPECT_EQ(grey->KeyColor(), RGB(128, 128, 128));
    const auto opaque = Decode(pngtest::Simple(1, 1, 8, 2, {0, 1, 2, 3}));
    EXPECT_EQ(opaque->TransparencyKind(), NoTransparency);
    EXPECT_FALSE(opaque->Transparent());
    EXPECT_EQ(Decode(pngtest::Simple(1, 1, 8, 6, {0, 1, 2, 3, 4}))->TransparencyKind(), AlphaTransparency);
}

TEST(PngDecode, WrongImageDataCrcIsFoundAfterTheImageWasDecoded) {
    const Bytes file = File()
                           .Add("IHDR", pngtest::IhdrData(3, 2, 8, 0))
                           .Add("IDAT", pngtest::Zlib(GreyRows(3, 2, Pattern)), 1)
                           .End()
                           .bytes();
    TPNGObject png;
    EXPECT_THROW(pngtest::Load(png, file), EPngInvalidCRC);
    // The chunks taken stay, the image decoded in full.
    ASSERT_TRUE(png.HasHeader());
    EXPECT_EQ(png.PixelAt(2, 1), RGB(Pattern(2, 1), Pattern(2, 1), Pattern(2, 1)));
}

TEST(PngDecode, CompressedDataEndingEarly) {
    // Rows 0 and 1 in full, row 2 only its filter byte and first sample; the
    // rest of row 2 keeps row 0's bytes, row 3 stays zero.
    const Bytes partial = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 9};
    Bytes withJunk = pngtest::Zlib(partial);
    withJunk.insert(withJunk.end(), {1, 2, 3});
    const auto png = Decode(File().Add("IHDR", pngtest::IhdrData(4, 4, 8, 0)).Add("IDAT", withJunk).End().bytes());
    const uint8_t expected[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 2, 3, 4}, {0, 0, 0, 0}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(png->RowAddress(y)[x], expected[y][x]) << x << "," << y;

    // Ended right at the chunk's end: the next chunk must carry the rest.
    EXPECT_THROW(
        Decode(File().Add("IHDR", pngtest::IhdrData(4, 4, 8, 0)).Add("IDAT", pngtest::Zlib(partial)).End().bytes()),
        EPNGMissingMultipleIDAT);

    // Ended at the chunk's end with another IDAT chunk after it: that chunk is
    // read for the rest, which never comes, and the partial image stays.
    const auto followed = Decode(File()
                                     .Add("IHDR", pngtest::IhdrData(4, 4, 8, 0))
                                     .Add("IDAT", pngtest::Zlib(partial))
                                     .Add("IDAT", {7, 7})
                                     .End()
                                     .bytes());
    EXPECT_EQ(followed->RowAddress(2)[1], 2);
    EXPECT_EQ(followed->RowAddress(3)[0], 0);

    // The file itself ends inside the image data.
    Bytes cut = pngtest::Simple(4, 4, 8, 0, GreyRows(4, 4, Pattern));
    cut.resize(cut.size() - 12 - 4 - 3);
    TPNGObject truncated;
    EXPECT_THROW(pngtest::Load(truncated, cut), EPngInvalidCRC);
}

TEST(PngDecode, Adam7DataEndingEarly) {
    // 8 x 8 grey: the rows of the passes in file order, with the pixels each
    // fills. Data ending after n rows fills those pixels; the rest stay zero.
    static const uint32_t sr[] = {0, 0, 4, 0, 2, 0, 1}, sc[] = {0, 4, 0, 2, 0, 1, 0};
    static const uint32_t rs[] = {8, 8, 8, 4, 4, 2, 2}, cs[] = {8, 8, 4, 4, 2, 2, 1};
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rows;
    for (int p = 0; p < 7; ++p)
        for (uint32_t y = sr[p]; y < 8; y += rs[p]) {
            rows.emplace_back();
            for (uint32_t x = sc[p]; x < 8; x += cs[p]) rows.back().emplace_back(x, y);
        }
    const Bytes all = Adam7GreyRows(8, 8, Pattern);
    for (const size_t kept : {size_t(0), size_t(2), size_t(3), size_t(4), size_t(7), size_t(11)}) {
        SCOPED_TRACE(kept);
        size_t bytes = 0;
        uint8_t expected[8][8] = {};
        for (size_t r = 0; r < kept; ++r) {
            bytes += 1 + rows[r].size();
            for (const auto& [x, y] : rows[r]) expected[y][x] = Pattern(x, y);
        }
        Bytes withJunk = pngtest::Zlib(Bytes(all.begin(), all.begin() + long(bytes)));
        withJunk.insert(withJunk.end(), {1, 2, 3});
        const auto png =
            Decode(File().Add("IHDR", pngtest::IhdrData(8, 8, 8, 0, 1)).Add("IDAT", withJunk).End().bytes());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(png->RowAddress(y)[x], expected[y][x]) << x << "," << y;
    }
}

TEST(PngDecode, DataBeyondTheImageIsNeverInflated) {
    // Twice the rows the header asks for: the second half is not decoded.
    const Bytes rows = GreyRows(64, 128, Pattern);
    const auto png = Decode(pngtest::Simple(64, 64, 8, 0, rows));
    EXPECT_EQ(png->Height(), 64);
    EXPECT_EQ(png->PixelAt(63, 63), RGB(Pattern(63, 63), Pattern(63, 63), Pattern(63, 63)));
}

TEST(PngDecode, AStreamNeedingADictionaryIsAZlibError) {
    // FDICT set (78 BB), a dictionary id, then data: zlib stops and asks.
    const Bytes z = {0x78, 0xBB, 0, 0, 0, 1, 0x63, 0, 0};
    try {
        Decode(File().Add("IHDR", pngtest::IhdrData(2, 2, 8, 0)).Add("IDAT", z).End().bytes());
        FAIL();
    } catch (const EPNGZLIBError& e) {
        EXPECT_NE(std::string(e.what()).find("need dictionary (2)"), std::string::npos);
    }
}

TEST(PngDecode, CorruptDeflateDataIsAZlibError) {
    Bytes z = pngtest::Zlib(GreyRows(8, 8, Pattern));
    z[2] = 0xFF;  // an invalid block type
    try {
        Decode(File().Add("IHDR", pngtest::IhdrData(8, 8, 8, 0)).Add("IDAT", z).End().bytes());
        FAIL();
    } catch (const EPNGZLIBError& e) {
        EXPECT_NE(std::string(e.what()).find("data error (-3)"), std::string::npos);
    }
}

namespace {

// The PNG standard's filters, byte by byte, as the reference for the decoder's
// wider paths.
Bytes FilterRows(const Bytes& raw, size_t rowBytes, size_t step, const Bytes& filters) {
    Bytes out;
    const size_t rows = raw.size() / rowBytes;
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* r = &raw[y * rowBytes];
        const uint8_t* p = y > 0 ? r - rowBytes : nullptr;
        out.push_back(filters[y]);
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= step ? r[i - step] : 0, b = p ? p[i] : 0, c = p && i >= step ? p[i - step] : 0;
            out.push_back(uint8_t(r[i] - Predicted(filters[y], a, b, c)));
        }
    }
    return out;
}

}  // namespace

TEST(PngDecode, EveryFilterMixDecodesExactly) {
    std::mt19937 random(99);
    for (const auto& [colorType, depth, channels] :
         {std::tuple{2, 8, 3}, std::tuple{6, 8, 4}, std::tuple{4, 16, 2}, std::tuple{0, 8, 1}, std::tuple{2, 16, 3},
          std::tuple{0, 16, 1}, std::tuple{4, 8, 2}, std::tuple{6, 16, 4}}) {
        SCOPED_TRACE(std::to_string(colorType) + "/" + std::to_string(depth));
        const uint32_t w = 37, h = 41;
        const size_t step = size_t(channels) * depth / 8, rowBytes = w * step;
        Bytes raw(rowBytes * h);
        for (auto& b : raw) b = uint8_t(random() % 7 == 0 ? random() : 128 + random() % 5);
        Bytes filters(h);
        for (auto& f : filters) f = uint8_t(random() % 6);  // 5 is unknown: taken as stored
        const auto png =
            Decode(pngtest::Simple(w, h, uint8_t(depth), uint8_t(colorType), FilterRows(raw, rowBytes, step, filters)));
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* s = &raw[y * rowBytes + x * step];
                const size_t sample = size_t(depth) / 8;
                TColor expected;
                if (channels >= 3)
                    expected = RGB(s[0], s[sample], s[2 * sample]);
                else
                    expected = RGB(s[0], s[0], s[0]);
                ASSERT_EQ(png->PixelAt(int(x), int(y)), expected) << x << "," << y;
                if (channels == 4 || channels == 2) {
                    ASSERT_EQ(png->HeaderChunk().AlphaRow(y)[x], s[(channels - 1) * sample]);
                }
            }
        }
    }
}

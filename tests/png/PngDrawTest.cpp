// Drawing with each kind of transparency, copying into bitmaps, the palette,
// pixel access, the clipboard and the file-format registration.
#include <gtest/gtest.h>

#include <tuple>

#include "Picture.h"
#include "PngErrors.h"
#include "PngTestUtil.h"

using namespace tsk;
using pngtest::Bytes;
using pngtest::File;

namespace {

// Loads the bytes into a fresh object through pngtest::Load; any exception from loading reaches
// the test unchanged, which the EXPECT_THROW checks rely on.
std::unique_ptr<TPNGObject> Decode(const Bytes& file) {
    auto png = std::make_unique<TPNGObject>();
    pngtest::Load(*png, file);
    return png;
}

// A 24-bit bitmap filled with one colour, so any pixel a draw leaves alone still reads back as
// `fill`.
std::unique_ptr<TBitmap> Canvas(int w, int h, TColor fill) {
    auto bitmap = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
    bitmap->Canvas().Brush.Color = fill;
    bitmap->Canvas().FillRect(Rect(0, 0, w, h));
    return bitmap;
}

// A 2 x 1 palette image: entry 0 red, entry 1 green, entry 2 blue.
Bytes Palette2x1(const Bytes& trns, const Bytes& indices) {
    // Entries are three bytes each, so the nine PLTE bytes give exactly three entries and any
    // index of 3 or more lies outside the palette.
    File f;
    f.Add("IHDR", pngtest::IhdrData(2, 1, 8, 3)).Add("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255});
    // An empty `trns` writes no tRNS chunk at all, giving an opaque palette image.
    if (!trns.empty()) f.Add("tRNS", trns);
    // One row: filter byte 0 (None) followed by the raw indices.
    Bytes row = {0};
    row.insert(row.end(), indices.begin(), indices.end());
    return f.Add("IDAT", pngtest::Zlib(row)).End().bytes();
}

}  // namespace

TEST(PngDraw, AlphaBlendingFormula) {
    // One pixel per alpha value and colour value: alpha 0 keeps the canvas,
    // alpha 255 gives the image colour exactly.
    Bytes rows;
    // Row s holds three RGBA pixels of colour (s, 255 - s, s) with alpha 0, 255 and 128 in that
    // order, so column 0 tests full transparency, column 1 full opacity and column 2 the half
    // blend for all 256 sample values.
    for (int s = 0; s < 256; ++s) {
        rows.push_back(0);
        for (int a : {0, 255, 128}) rows.insert(rows.end(), {uint8_t(s), uint8_t(255 - s), uint8_t(s), uint8_t(a)});
    }
    const auto png = Decode(pngtest::Simple(3, 256, 8, 6, rows));
    const TColor background = RGB(200, 100, 50);
    auto canvas = Canvas(3, 256, background);
    png->DrawInto(canvas->Canvas(), Rect(0, 0, 3, 256));
    for (int s = 0; s < 256; ++s) {
        ASSERT_EQ(canvas->GetPixel(0, s), background);
        ASSERT_EQ(canvas->GetPixel(1, s), RGB(s, 255 - s, s));
        // The expected result for alpha 128, adding 255 before the shift: for s = 0 over red 200,
        // (0 + 200 * 127 + 255) >> 8 = 25655 >> 8 = 100.
        const auto blend = [](int src, int dst) { return (src * 128 + dst * 127 + 255) >> 8; };
        ASSERT_EQ(canvas->GetPixel(2, s), RGB(blend(s, 200), blend(255 - s, 100), blend(s, 50)));
    }
}

TEST(PngDraw, AlphaImagesDrawAtNaturalSizeInTheTopLeftCorner) {
    // 2 x 2 RGBA, every alpha 255, rows (1,2,3) (4,5,6) and (7,8,9) (10,11,12).
    const auto png =
        Decode(pngtest::Simple(2, 2, 8, 6, {0, 1, 2, 3, 255, 4, 5, 6, 255, 0, 7, 8, 9, 255, 10, 11, 12, 255}));
    auto canvas = Canvas(8, 8, clWhite);
    // The target is 4 x 4 at (2,2), but only the 2 x 2 corner at (2,2)..(3,3) may change; (4,4)
    // and (5,2) lie inside the rectangle yet outside the image's natural size and must stay white.
    png->DrawInto(canvas->Canvas(), Rect(2, 2, 6, 6));
    EXPECT_EQ(canvas->GetPixel(2, 2), RGB(1, 2, 3));
    EXPECT_EQ(canvas->GetPixel(3, 3), RGB(10, 11, 12));
    EXPECT_EQ(canvas->GetPixel(4, 4), clWhite);
    EXPECT_EQ(canvas->GetPixel(5, 2), clWhite);
}

TEST(PngDraw, GreyAlphaBlendsTheSampleNotTheCorrectedTable) {
    // The gAMA value is the one the encode test reads as 1.0, under which sample 64 shows as 136
    // against a 2.2 display gamma.
    const auto png = Decode(File()
                                .Add("IHDR", pngtest::IhdrData(1, 1, 8, 4))
                                .Add("gAMA", {0, 1, 134, 160})
                                .Add("IDAT", pngtest::Zlib({0, 64, 255}))
                                .End()
                                .bytes());
    ASSERT_EQ(png->PixelAt(0, 0), RGB(136, 136, 136));
    auto canvas = Canvas(1, 1, clBlack);
    png->DrawInto(canvas->Canvas(), Rect(0, 0, 1, 1));
    // Fully opaque over black, so the canvas shows exactly the colour blended; 64 rather than 136
    // proves blending takes the stored grey sample and not the gamma-corrected table entry.
    EXPECT_EQ(canvas->GetPixel(0, 0), RGB(64, 64, 64));
}

TEST(PngDraw, PaletteAlphaAndColourKey) {
    // tRNS 0, 0: the first two entries fully transparent, the rest opaque.
    const auto alpha = Decode(Palette2x1({0, 0}, {1, 2}));
    ASSERT_EQ(alpha->TransparencyKind(), AlphaTransparency);
    auto canvas = Canvas(2, 1, clWhite);
    alpha->DrawInto(canvas->Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(canvas->GetPixel(0, 0), clWhite);
    EXPECT_EQ(canvas->GetPixel(1, 0), RGB(0, 0, 255));

    // Colour key stretched to twice the size: the key pixel keeps the canvas.
    const auto keyed = Decode(Palette2x1({255, 0}, {0, 1}));
    ASSERT_EQ(keyed->TransparencyKind(), ColorKeyTransparency);
    auto big = Canvas(4, 2, clWhite);
    // Stretching 2 x 1 to 4 x 2 gives each source pixel a 2 x 2 block, so columns 0 and 1 are red
    // and the green key columns 2 and 3 keep the canvas.
    keyed->DrawInto(big->Canvas(), Rect(0, 0, 4, 2));
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(big->GetPixel(0, y), RGB(255, 0, 0));
        EXPECT_EQ(big->GetPixel(1, y), RGB(255, 0, 0));
        EXPECT_EQ(big->GetPixel(2, y), clWhite);
        EXPECT_EQ(big->GetPixel(3, y), clWhite);
    }
}

TEST(PngDraw, BadPaletteIndexLeavesTheCanvasUnchanged) {
    // Two tRNS values below 255 give alpha transparency, and index 7 is past the three-entry
    // palette.
    const auto png = Decode(Palette2x1({0, 128}, {1, 7}));
    auto canvas = Canvas(2, 1, clWhite);
    EXPECT_THROW(png->DrawInto(canvas->Canvas(), Rect(0, 0, 2, 1)), EPngError);
    // Pixel 0 uses the valid, half-transparent entry 1; white here shows the bad index is found
    // before anything is written, not part way through the row.
    EXPECT_EQ(canvas->GetPixel(0, 0), clWhite);
}

TEST(PngDraw, PlainImagesStretch) {
    const auto png = Decode(pngtest::Simple(2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6}));
    auto canvas = Canvas(4, 2, clWhite);
    // 2 x 1 RGB stretched to 4 x 2: (1,1) falls in the first pixel's block and (2,0) in the
    // second's.
    png->DrawInto(canvas->Canvas(), Rect(0, 0, 4, 2));
    EXPECT_EQ(canvas->GetPixel(1, 1), RGB(1, 2, 3));
    EXPECT_EQ(canvas->GetPixel(2, 0), RGB(4, 5, 6));
    TPNGObject empty;
    // An object with no header draws nothing and throws nothing, so the canvas keeps the stretched
    // image from the call before.
    empty.DrawInto(canvas->Canvas(), Rect(0, 0, 4, 2));  // nothing, no error
    EXPECT_EQ(canvas->GetPixel(0, 0), RGB(1, 2, 3));
}

TEST(PngCopyInto, BitmapKeepsTheColourKeyButNotAlpha) {
    const auto keyed = Decode(File()
                                  .Add("IHDR", pngtest::IhdrData(1, 1, 8, 2))
                                  .Add("tRNS", {0, 10, 0, 20, 0, 30})
                                  .Add("IDAT", pngtest::Zlib({0, 1, 2, 3}))
                                  .End()
                                  .bytes());
    TBitmap bitmap;
    bitmap.CopyFrom(keyed.get());
    EXPECT_EQ(bitmap.BitsPerPixel(), 24);
    EXPECT_TRUE(bitmap.Transparent());
    EXPECT_EQ(bitmap.TransparentColor(), RGB(10, 20, 30));

    const auto rgba = Decode(pngtest::Simple(1, 1, 8, 6, {0, 1, 2, 3, 0}));
    TBitmap plain;
    plain.CopyFrom(rgba.get());
    EXPECT_EQ(plain.BitsPerPixel(), 24);
    // Alpha is dropped, not turned into a key: the pixel keeps its colour although its alpha is 0.
    EXPECT_FALSE(plain.Transparent());
    EXPECT_EQ(plain.GetPixel(0, 0), RGB(1, 2, 3));

    TPNGObject empty;
    // Copying from an object without a header is refused with a conversion error.
    EXPECT_THROW(bitmap.CopyFrom(&empty), EConvertError);
}

TEST(PngPalette, GreyAndPaletteImagesOnly) {
    EXPECT_EQ(Decode(pngtest::Simple(1, 1, 8, 2, {0, 1, 2, 3}))->Palette(), nullptr);
    // A 1-bit grey image still yields a full 256-entry palette: entry 0 black, entry 1 white and
    // every other entry zero.
    const HPALETTE grey = Decode(pngtest::Simple(1, 1, 1, 0, {0, 0}))->Palette();
    ASSERT_NE(grey, nullptr);
    ASSERT_EQ(grey->Count(), 256);
    EXPECT_EQ(grey->palPalEntry[0], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(grey->palPalEntry[1], (TPaletteEntry{255, 255, 255, 0}));
    for (int i = 2; i < 256; ++i) EXPECT_EQ(grey->palPalEntry[size_t(i)], (TPaletteEntry{0, 0, 0, 0}));
    TPNGObject empty;
    EXPECT_THROW(empty.Palette(), EPNGHeaderNotPresent);
}

TEST(PngPixels, ReadAndWrite) {
    // 400 RGB pixels, all zero except pixel 300, whose red is 9 and blue 7.
    Bytes row(1 + 400 * 3);
    row[1 + 300 * 3] = 9;
    row[1 + 300 * 3 + 2] = 7;
    const auto rgb = Decode(pngtest::Simple(400, 1, 8, 2, row));
    EXPECT_EQ(rgb->PixelAt(300, 0), RGB(9, 0, 7));
    // Reads outside the image, past either end, return black; the matching write at x = 400 just
    // below changes nothing.
    EXPECT_EQ(rgb->PixelAt(400, 0), clBlack);
    EXPECT_EQ(rgb->PixelAt(-1, 0), clBlack);
    rgb->SetPixelAt(5, 0, RGB(1, 2, 3));
    rgb->SetPixelAt(400, 0, RGB(1, 2, 3));  // ignored
    EXPECT_EQ(rgb->PixelAt(5, 0), RGB(1, 2, 3));

    // Palette: the nearest entry's index goes into the field, neighbours kept.
    const auto pal = Decode(File()
                                .Add("IHDR", pngtest::IhdrData(8, 1, 1, 3))
                                .Add("PLTE", {0, 0, 0, 250, 250, 250})
                                .Add("IDAT", pngtest::Zlib({0, 0xA5}))
                                .End()
                                .bytes());
    // (240, 255, 255) is nearest entry 1, so bit 6 (pixel 1, counted from the high bit) is set and
    // the byte becomes 1110 0101 = 0xE5 with every other pixel's bit kept.
    pal->SetPixelAt(1, 0, RGB(240, 255, 255));
    EXPECT_EQ(pal->RowAddress(0)[0], 0xE5);
    EXPECT_EQ(pal->PixelAt(1, 0), RGB(250, 250, 250));

    TPNGObject empty;
    EXPECT_EQ(empty.PixelAt(0, 0), clBlack);
}

TEST(PngClipboard, GoesAsABitmapAndComesBack) {
    const auto png = Decode(pngtest::Simple(3, 2, 8, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    TClipboardFormat format = 0;
    std::vector<uint8_t> data;
    HPALETTE palette;
    // The image leaves as device-independent bitmap data, and loading that same data back must
    // reproduce every decoded pixel.
    png->SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_DIB);
    TPNGObject back;
    back.LoadFromClipboardFormat(format, data, palette);
    EXPECT_EQ(DecodedRGBA(back), DecodedRGBA(*png));
}

TEST(PngRegistration, PictureHolderKnowsPng) {
    // The flag makes the test fail when no PNG entry exists at all; the EXPECT inside the loop
    // alone would pass in that case.
    bool found = false;
    for (const auto& format : TPicture::FileFormats())
        if (format.Extension == "PNG" && format.Description == "Portable Network Graphics") {
            found = true;
            EXPECT_STREQ(format.Create()->ClassName(), "TPNGObject");
        }
    EXPECT_TRUE(found);
}

TEST(PngDraw, ImagesWithoutPixelsDrawCopySaveAndDecode) {
    // Zero-width rows have no pixel memory behind them: nothing may be copied
    // from or to it, however many rows there are.
    for (const auto& [w, h, colorType] : {std::tuple{0u, 5u, 2}, std::tuple{0u, 3u, 3}, std::tuple{4u, 0u, 6}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " type " + std::to_string(colorType));
        File f;
        f.Add("IHDR", pngtest::IhdrData(w, h, 8, uint8_t(colorType)));
        if (colorType == 3) f.Add("PLTE", {1, 2, 3});
        // Image data of h zero bytes: each row is only its filter byte, and for zero height the
        // stream is empty.
        const auto png = Decode(f.Add("IDAT", pngtest::Zlib(Bytes(h, 0))).End().bytes());
        auto canvas = Canvas(4, 4, RGB(255, 0, 0));
        png->DrawInto(canvas->Canvas(), Rect(0, 0, 4, 4));
        EXPECT_EQ(canvas->GetPixel(0, 0), RGB(255, 0, 0));
        TBitmap copy;
        copy.CopyFrom(png.get());
        EXPECT_EQ(copy.Width(), int(w));
        EXPECT_EQ(copy.Height(), int(h));
        EXPECT_TRUE(DecodedRGBA(*png).empty());
        // Saving and decoding again must keep the dimensions even though no pixel data exists.
        const auto again = Decode(pngtest::Save(*png));
        EXPECT_EQ(again->Width(), int(w));
        EXPECT_EQ(again->Height(), int(h));
    }
}

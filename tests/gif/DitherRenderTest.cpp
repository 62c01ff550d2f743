// Frame bitmaps rendered for palette screens: the 216-colour palette with
// Floyd–Steinberg error diffusion in serpentine order, and the same mask as
// the plain rendering.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "GIFExtensions.h"
#include "GIFRender.h"
#include "GifTestUtil.h"

namespace tsk::test {
namespace {

// Screens of 8 bits per pixel make the default options dither.
class PaletteScreen {
public:
    explicit PaletteScreen(int bits = 8) : saved_(ScreenBitsPerPixel()) { SetScreenBitsPerPixel(bits); }
    ~PaletteScreen() { SetScreenBitsPerPixel(saved_); }
    PaletteScreen(const PaletteScreen&) = delete;
    PaletteScreen& operator=(const PaletteScreen&) = delete;

private:
    int saved_;
};

// A picture of one frame with a local table of the colours.
std::unique_ptr<TGIFImage> OneFrame(int width, int height, const std::vector<TColor>& colors, const Bytes& pixels,
                                    int transparent = -1) {
    auto image = std::make_unique<TGIFImage>();
    auto frame = std::make_unique<TGIFSubImage>(image.get());
    frame->PlaceFrame(0, 0, width, height);
    for (TColor c : colors) frame->LocalColors->AppendColor(c);
    for (int y = 0; y < height; ++y)
        std::memcpy(frame->RowAt(y), &pixels[static_cast<size_t>(y) * static_cast<size_t>(width)],
                    static_cast<size_t>(width));
    if (transparent >= 0) {
        auto control = std::make_unique<TGIFGraphicControlExtension>(frame.get());
        control->SetTransparentColorIndex(transparent);
        control->SetTransparent(true);
        frame->ExtensionItems->Append(std::move(control));
    }
    image->AddFrame(std::move(frame));
    return image;
}

Bytes Row(const TBitmap& bitmap, int y) {
    const uint8_t* row = bitmap.ScanLine(y);
    return Bytes(row, row + bitmap.Width());
}

Bytes MaskBytes(const TGIFSubImage& frame) {
    Bytes bytes;
    if (!frame.TransparencyMask) return bytes;
    const TBitmap& mask = *frame.TransparencyMask;
    const size_t used = (static_cast<size_t>(mask.Width()) + 7) / 8;
    for (int y = 0; y < mask.Height(); ++y) bytes.insert(bytes.end(), mask.ScanLine(y), mask.ScanLine(y) + used);
    return bytes;
}

uint8_t WebSafeIndex(int r, int g, int b) { return static_cast<uint8_t>(36 * (r / 51) + 6 * (g / 51) + b / 51); }

TEST(DitheredFrame, OnlyWhenTheOptionsAndTheScreenSaySo) {
    struct Case {
        int screenBits;
        bool onPalette, onlyIf8Bit, dithered;
    };
    for (const Case c : {Case{8, true, true, true}, Case{32, true, true, false}, Case{32, true, false, true},
                         Case{8, false, true, false}}) {
        const PaletteScreen screen(c.screenBits);
        auto image = OneFrame(1, 1, {RGB(10, 200, 90)}, {0});
        if (!c.onPalette) image->PaintOptions.Exclude(poDitherOnPalette);
        if (!c.onlyIf8Bit) image->PaintOptions.Exclude(poDitherOnlyIf8Bit);
        const TBitmap& bitmap = *image->Frame(0)->RenderedBitmap();
        // Dithered: the 216-colour palette, then black; else the frame's own.
        // (10 + 3) / 51, (200 + 3) / 51, (90 + 3) / 51: steps 0, 3, 1.
        EXPECT_EQ(bitmap.ScanLine(0)[0], c.dithered ? WebSafeIndex(0, 153, 51) : 0) << c.screenBits;
        EXPECT_EQ(bitmap.GetPixel(0, 0), c.dithered ? RGB(0, 153, 51) : RGB(10, 200, 90)) << c.screenBits;
        EXPECT_EQ(bitmap.ColorTable().size(), 256u);
        if (c.dithered) {
            EXPECT_EQ(bitmap.ColorTable()[215], (TRGBQuad{255, 255, 255, 0}));
            EXPECT_EQ(bitmap.ColorTable()[216], (TRGBQuad{0, 0, 0, 0}));
        }
    }
}

TEST(DitheredFrame, ColoursOnTheStepsMapExactly) {
    const PaletteScreen screen;
    const std::vector<TColor> colors{RGB(0, 0, 0), RGB(51, 102, 153), RGB(255, 255, 255), RGB(204, 0, 51),
                                     RGB(153, 255, 102)};
    auto image = OneFrame(3, 2, colors, {0, 1, 2, 3, 4, 1});
    const TBitmap& bitmap = *image->Frame(0)->RenderedBitmap();
    // No error to diffuse: each pixel is its own colour's entry, whatever the direction.
    EXPECT_EQ(Row(bitmap, 0), (Bytes{0, WebSafeIndex(51, 102, 153), 215}));
    EXPECT_EQ(Row(bitmap, 1),
              (Bytes{WebSafeIndex(204, 0, 51), WebSafeIndex(153, 255, 102), WebSafeIndex(51, 102, 153)}));
    EXPECT_EQ(image->Frame(0)->TransparencyMask, nullptr);
}

TEST(DitheredFrame, SecondRowRunsRightToLeft) {
    const PaletteScreen screen;
    // Row 1 is 40, 40, 0 in every channel. From the right, the 0 passes no
    // error on, the middle 40 rounds down to 0 and passes 7/16 of its error
    // to the left one, which becomes 51. From the left it would be the middle.
    const std::vector<TColor> colors{RGB(0, 0, 0), RGB(40, 40, 40)};
    auto image = OneFrame(3, 2, colors, {0, 0, 0, 1, 1, 0});
    const TBitmap& bitmap = *image->Frame(0)->RenderedBitmap();
    EXPECT_EQ(Row(bitmap, 1), (Bytes{WebSafeIndex(51, 51, 51), 0, 0}));
    // Row 2 runs left to right again: 40 gives 7 x 40 / 16 to the next pixel.
    auto three = OneFrame(3, 3, colors, {0, 0, 0, 0, 0, 0, 1, 1, 0});
    EXPECT_EQ(Row(*three->Frame(0)->RenderedBitmap(), 2), (Bytes{0, WebSafeIndex(51, 51, 51), 0}));
}

TEST(DitheredFrame, TransparentPixelsAreSkippedAndFilled) {
    const PaletteScreen screen;
    // Index 0 is transparent. Mapped, its 130 would give 28 of error and push
    // the 40 beside it to 51; skipped, the 40 stays 0. Its place holds the
    // entry of its own colour.
    auto image = OneFrame(2, 1, {RGB(130, 130, 130), RGB(40, 40, 40)}, {0, 1}, 0);
    const TBitmap& bitmap = *image->Frame(0)->RenderedBitmap();
    EXPECT_EQ(Row(bitmap, 0), (Bytes{WebSafeIndex(102, 102, 102), 0}));
    EXPECT_EQ(MaskBytes(*image->Frame(0)), Bytes{0x80});
    // A black transparent colour fills with entry 0.
    auto black = OneFrame(2, 1, {RGB(0, 0, 0), RGB(255, 0, 0)}, {0, 1}, 0);
    EXPECT_EQ(Row(*black->Frame(0)->RenderedBitmap(), 0), (Bytes{0, WebSafeIndex(255, 0, 0)}));
}

TEST(DitheredFrame, MaskEqualsThePlainRenderingsMask) {
    // Widths around the byte and 16-bit row boundaries; odd rows run right to left.
    for (const int width : {1, 3, 7, 8, 9, 15, 16, 17, 37}) {
        std::mt19937 random(static_cast<unsigned>(width));
        const int height = 5;
        Bytes pixels(static_cast<size_t>(width * height));
        for (uint8_t& p : pixels) p = static_cast<uint8_t>(random() % 4);
        pixels[0] = 2;
        const std::vector<TColor> colors{RGB(12, 34, 56), RGB(200, 100, 0), RGB(77, 77, 77), RGB(255, 250, 3)};
        auto plain = OneFrame(width, height, colors, pixels, 2);
        plain->Frame(0)->RenderedBitmap();
        Bytes dithered;
        {
            const PaletteScreen screen;
            auto image = OneFrame(width, height, colors, pixels, 2);
            const TBitmap& bitmap = *image->Frame(0)->RenderedBitmap();
            dithered = MaskBytes(*image->Frame(0));
            // Every transparent pixel holds the fill: the entry of colour 2.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (pixels[static_cast<size_t>(y * width + x)] == 2) {
                        EXPECT_EQ(bitmap.ScanLine(y)[x], WebSafeIndex(51, 51, 51)) << width << " " << x << "," << y;
                    }
        }
        EXPECT_FALSE(dithered.empty()) << width;
        EXPECT_EQ(dithered, MaskBytes(*plain->Frame(0))) << width;
    }
}

TEST(DitheredFrame, IndicesPastTheTableAreBlack) {
    const PaletteScreen screen;
    auto image = OneFrame(2, 1, {RGB(255, 255, 255)}, {0, 9});
    EXPECT_EQ(Row(*image->Frame(0)->RenderedBitmap(), 0), (Bytes{215, 0}));
}

}  // namespace
}  // namespace tsk::test

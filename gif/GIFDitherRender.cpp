// Frame bitmaps for palette screens: every frame is rendered against the one
// fixed 216-colour palette with Floyd–Steinberg error diffusion, so that all
// frames and pictures share the screen's palette instead of being forced into
// it colour by colour.
#include <cstring>
#include <vector>

#include "DIB.h"
#include "Dither.h"
#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFRender.h"

namespace tsk {

std::unique_ptr<TBitmap> TGIFSubImage::MakeDitheredFrameBitmap() {
    const int width = Width(), height = Height();
    auto bitmap = std::make_unique<TBitmap>();
    if (int64_t{width} * height > kSmallBitmapPixels) bitmap->SetPixelFormat(TPixelFormat::pf1bit);

    const HPALETTE palette = Palette();
    TNetscapeColorLookup lookup(palette);
    TFloydSteinbergDitherer engine(width, lookup);
    TDIBWriter writer(*bitmap, palette, width, height, TPixelFormat::pf8bit);

    // Indices past the table show black, as in the plain rendering, whose
    // colour table is padded with black.
    const TGIFColorMap& colors = ActiveColors();
    auto colorOf = [&](uint8_t index) -> const uint8_t* {
        static constexpr uint8_t kBlack[3] = {0, 0, 0};
        return index < colors.EntryCount ? colors.Entry(index) : kBlack;
    };

    const bool makeMask = MaskStale && HasTransparency;
    MaskStale = false;
    const uint8_t t = ControlExt != nullptr ? static_cast<uint8_t>(ControlExt->TransparentColorIndex()) : 0;
    uint8_t fill = 0;
    const size_t maskStride = static_cast<size_t>(MaskRowBytes(width));
    std::vector<uint8_t> mask;
    if (makeMask) {
        TransparencyMask.reset();
        mask.assign(maskStride * static_cast<size_t>(height), 0);
        const uint8_t* c = colorOf(t);
        uint8_t r, g, b;
        fill = lookup.MatchColor(c[0], c[1], c[2], r, g, b);
    }
    bool anyTransparent = false;

    const uint8_t* source = PixelData();
    for (int y = 0; y < height; ++y, source += width) {
        if (y % kProgressRowStep == 0)
            Report(TProgressStage::psRunning, static_cast<uint8_t>(MulDiv(y, 100, height)), false, sGIFRendering);
        uint8_t* row = writer.ScanLine(y);
        uint8_t* maskRow = makeMask ? &mask[static_cast<size_t>(y) * maskStride] : nullptr;
        // Transparent pixels are skipped, not mapped: they keep the fill.
        if (makeMask) std::memset(row, fill, static_cast<size_t>(width));
        // Odd rows run right to left; the column the engine is at places
        // both the pixel and its mask bit.
        while (engine.ScanColumn >= 0 && engine.ScanColumn < width) {
            const int x = engine.ScanColumn;
            const uint8_t index = source[x];
            if (makeMask && index == t) {
                maskRow[x >> 3] = static_cast<uint8_t>(maskRow[x >> 3] | (0x80 >> (x & 7)));
                anyTransparent = true;
                engine.SkipPixel();
                continue;
            }
            const uint8_t* c = colorOf(index);
            uint8_t r, g, b;
            row[x] = engine.MapPixel(c[0], c[1], c[2], r, g, b);
        }
        engine.EndRow();
    }
    writer.Commit();
    if (anyTransparent) TransparencyMask = MakeMaskBitmap(mask, width, height);
    return bitmap;
}

}  // namespace tsk

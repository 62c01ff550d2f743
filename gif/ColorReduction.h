// Colour reduction: turning a bitmap of any pixel format into an 8-bit one
// whose colour table is a fixed palette, an octree quantisation of the source
// or the caller's palette; the colour lookups that map pixels to palette
// entries, and the serpentine dither engine without error diffusion.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Bitmap.h"
#include "GIFTypes.h"

namespace tsk {

class TDIB;

// Maps a colour to a palette index and reports the colour chosen.
class TColorLookup {
public:
    TColorLookup() = default;
    virtual ~TColorLookup() = default;
    TColorLookup(const TColorLookup&) = delete;
    TColorLookup& operator=(const TColorLookup&) = delete;

    virtual uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                               uint8_t& outBlue) = 0;

    // The number of colours the lookup can return; 0: unusable.
    int PaletteSize = 0;
};

// Nearest entry of any palette, by the sum of absolute channel differences.
// A 5-5-5 cell is answered from the cache once it is known: with the nearest
// entry to the first colour looked up in it (or with the first palette entry
// lying in it), not to each colour.
class TFastColorLookup final : public TColorLookup {
public:
    explicit TFastColorLookup(const HPALETTE& palette);
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;

    static int CellOf(uint8_t red, uint8_t green, uint8_t blue) {
        return (red >> 3) | ((green & 0xF8) << 2) | ((blue & 0xF8) << 7);
    }

    std::vector<TPaletteEntry> EntryCopy;  // red, green, blue, flags
    std::vector<int16_t> CellCache;        // -1: not yet known
};

// The 216-colour 6 x 6 x 6 palette, computed.
class TNetscapeColorLookup final : public TColorLookup {
public:
    TNetscapeColorLookup() { PaletteSize = 216; }
    explicit TNetscapeColorLookup(const HPALETTE&) : TNetscapeColorLookup() {}
    static uint8_t Level(uint8_t value) { return static_cast<uint8_t>((value + 3) / 51); }
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override {
        const uint8_t r = Level(red), g = Level(green), b = Level(blue);
        outRed = static_cast<uint8_t>(r * 51);
        outGreen = static_cast<uint8_t>(g * 51);
        outBlue = static_cast<uint8_t>(b * 51);
        return static_cast<uint8_t>(36 * r + 6 * g + b);
    }
};

// 256 greys by luminance.
class TGrayScaleLookup final : public TColorLookup {
public:
    TGrayScaleLookup() { PaletteSize = 256; }
    explicit TGrayScaleLookup(const HPALETTE&) : TGrayScaleLookup() {}
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override {
        const auto y = static_cast<uint8_t>((29 * blue + 150 * green + 77 * red) >> 8);
        outRed = outGreen = outBlue = y;
        return y;
    }
};

// Black or white by luminance.
class TMonochromeLookup final : public TColorLookup {
public:
    TMonochromeLookup() { PaletteSize = 2; }
    explicit TMonochromeLookup(const HPALETTE&) : TMonochromeLookup() {}
    uint8_t MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override {
        const bool white = 29 * blue + 150 * green + 77 * red > 32512;
        outRed = outGreen = outBlue = white ? 255 : 0;
        return white ? 1 : 0;
    }
};

// Maps pixels through a lookup and walks rows in serpentine order: row 0 left
// to right, row 1 right to left, and so on. The order matters to
// TFastColorLookup, whose cache answers a cell with its first colour's match.
class TDitherEngine {
public:
    TDitherEngine(int rowWidth, TColorLookup& lookup)
        : Matcher(&lookup), RowWidth(rowWidth), ScanColumn(0), ScanStep(1) {}
    virtual ~TDitherEngine() = default;
    TDitherEngine(const TDitherEngine&) = delete;
    TDitherEngine& operator=(const TDitherEngine&) = delete;

    // Maps the pixel at ScanColumn and moves on one column.
    virtual uint8_t MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                             uint8_t& outBlue) {
        const uint8_t index = Matcher->MatchColor(red, green, blue, outRed, outGreen, outBlue);
        SkipPixel();
        return index;
    }
    virtual void EndRow() {
        ScanStep = -ScanStep;
        ScanColumn = ScanStep > 0 ? 0 : RowWidth - 1;
    }
    // Moves one column on without mapping (nor diffusing).
    void SkipPixel() { ScanColumn += ScanStep; }

    TColorLookup* Matcher;
    int RowWidth;
    int ScanColumn;
    int ScanStep;
};

// Fixed palettes. The grey and black-and-white ones carry the no-collapse
// flag; the 216-colour one (MakeWebSafePalette) and quantised ones flag 0.
// The stock 20-colour and the halftone palettes are the platform's
// DefaultPalette and HalftonePalette.
HPALETTE GrayPalette256();
HPALETTE BlackWhitePalette();
HPALETTE SystemGrayPalette4();

// An octree quantisation of the reader's rows (24 bits per pixel) to at most
// colors entries; with keepSystemColors the 20 system colours take entries
// 0-9 and 246-255 and the quantiser fills 236 entries between them.
HPALETTE QuantizedPalette(TDIB& reader, int colors, int colorBits, bool keepSystemColors);
HPALETTE QuantizedPaletteOf(TBitmap& bitmap, int colors, int colorBits, bool keepSystemColors);

// A new 8-bit bitmap of the source's pixels reduced to the method's palette
// (a 24-bit copy for rdTrueColor). The source is switched to 24 bits per
// pixel. An unknown method or dither kind, or a palette without colours, gives
// a bitmap without pixels. bits (1 to 8) is used by rdOctree only, the
// palette by rdCallerPalette only.
std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& source, TReductionMethod method, TDitherKind ditherKind, int bits,
                                         const HPALETTE& callerPalette);

}  // namespace tsk

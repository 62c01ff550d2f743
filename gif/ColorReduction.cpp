/*
 * Reduces a bitmap to an 8-bit paletted one. ReduceToPalette picks a palette by reduction method:
 * a fixed system, halftone, grey or web-safe table, an octree quantisation of the picture's own
 * colours, or a copy of the caller's. It then builds a lookup that maps a colour to a palette
 * index and a dither engine, and walks the rows through MapRows, which writes each index into a
 * TDIBWriter. TFastColorLookup remembers nearest matches in 32768 cells, which are filled by
 * palette entries at construction and by searches on demand. rdTrueColor instead returns a 24-bit
 * copy.
 */
#include "ColorReduction.h"

#include <algorithm>
#include <cstdlib>

#include "DIB.h"
#include "Dither.h"
#include "GIFColorMap.h"
#include "Octree.h"

namespace tsk {

// Cells start at -1, meaning not yet owned. Palettes longer than 256 entries are cut to 256, and a
// null palette gives PaletteSize 0.
TFastColorLookup::TFastColorLookup(const HPALETTE& palette) : CellCache(32768, -1) {
    const int count = palette ? std::min(palette->Count(), 256) : 0;
    if (count > 0) EntryCopy.assign(palette->palPalEntry.begin(), palette->palPalEntry.begin() + count);
    PaletteSize = count;
    // The first entry lying in a cell owns it.
    for (int i = 0; i < count; ++i) {
        const TPaletteEntry& e = EntryCopy[static_cast<size_t>(i)];
        int16_t& cell = CellCache[static_cast<size_t>(CellOf(e.peRed, e.peGreen, e.peBlue))];
        if (cell < 0) cell = static_cast<int16_t>(i);
    }
}

uint8_t TFastColorLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                     uint8_t& outBlue) {
    // A reference, so that a search result is stored and reused for every later colour falling in
    // the same cell. Any colour in an owned cell gets the owner, even if another entry is nearer.
    int16_t& cell = CellCache[static_cast<size_t>(CellOf(red, green, blue))];
    if (cell < 0) {
        // 196608 exceeds the largest possible distance, 3 × 255 = 765, so the first entry searched
        // always becomes the first best.
        int best = 0, bestDistance = 196608;
        for (int i = 0; i < PaletteSize; ++i) {
            const TPaletteEntry& e = EntryCopy[static_cast<size_t>(i)];
            const int d = std::abs(red - e.peRed) + std::abs(green - e.peGreen) + std::abs(blue - e.peBlue);
            if (d < bestDistance) {  // the lowest index wins ties
                bestDistance = d;
                best = i;
            }
        }
        cell = static_cast<int16_t>(best);
    }
    const TPaletteEntry& e = EntryCopy[static_cast<size_t>(cell)];
    outRed = e.peRed;
    outGreen = e.peGreen;
    outBlue = e.peBlue;
    // Fits in a byte because at most 256 entries are kept.
    return static_cast<uint8_t>(cell);
}

namespace {

HPALETTE GreyPalette(std::initializer_list<uint8_t> levels) {
    std::vector<TPaletteEntry> entries;
    for (const uint8_t v : levels) entries.push_back({v, v, v, PC_NOCOLLAPSE});
    return CreatePalette(std::move(entries));
}

}  // namespace

// Every grey level from 0 to 255, with index i holding grey i.
HPALETTE GrayPalette256() {
    std::vector<TPaletteEntry> entries(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        entries[static_cast<size_t>(i)] = {v, v, v, PC_NOCOLLAPSE};
    }
    return CreatePalette(std::move(entries));
}

HPALETTE BlackWhitePalette() { return GreyPalette({0, 255}); }

HPALETTE SystemGrayPalette4() { return GreyPalette({0, 128, 192, 255}); }

HPALETTE QuantizedPalette(TDIB& reader, int colors, int colorBits, bool keepSystemColors) {
    // With system colours kept, 236 quantised colours fill entries 10 to 245 of a 256-entry
    // palette. Otherwise, colours is clamped to 1–256; for example, 16 gives a 16-entry palette.
    const int limit = keepSystemColors ? 236 : std::clamp(colors, 1, 256);
    const int first = keepSystemColors ? 10 : 0;
    std::vector<TPaletteEntry> entries(static_cast<size_t>(keepSystemColors ? 256 : limit));
    if (keepSystemColors) {
        const std::vector<TPaletteEntry>& system = DefaultPaletteEntries();
        std::copy(system.begin(), system.begin() + 10, entries.begin());
        // Default entries 0–9 go first and entries 10–19 go last, at 246–255.
        std::copy(system.begin() + 10, system.begin() + 20, entries.begin() + 246);
    }
    TRGBQuad table[256] = {};
    {
        // The quantizer's lifetime ends once its colours are read, before the palette is made.
        TColorQuantizer quantizer(limit, colorBits);
        quantizer.FeedPixels(reader);
        quantizer.ReadColors(table);
    }
    // A picture with fewer colours than asked for leaves the last entries black.
    for (int i = 0; i < limit; ++i) {
        const TRGBQuad& q = table[i];
        entries[static_cast<size_t>(first + i)] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    return CreatePalette(std::move(entries));
}

HPALETTE QuantizedPaletteOf(TBitmap& bitmap, int colors, int colorBits, bool keepSystemColors) {
    TDIBReader reader(bitmap, TPixelFormat::pf24bit);
    return QuantizedPalette(reader, colors, colorBits, keepSystemColors);
}

namespace {

// Methods other than these three use the generic nearest-colour search.
std::unique_ptr<TColorLookup> MakeLookup(TReductionMethod method, const HPALETTE& palette) {
    switch (method) {
    case rdBlackWhite: return std::make_unique<TMonochromeLookup>(palette);
    case rdGray256: return std::make_unique<TGrayScaleLookup>(palette);
    case rdWebSafe216: return std::make_unique<TNetscapeColorLookup>(palette);
    default: return std::make_unique<TFastColorLookup>(palette);
    }
}

// One serpentine row: from the engine's ScanColumn in its ScanStep direction.
template <class Map>
void MapRow(TDitherEngine& engine, const uint8_t* source, uint8_t* target, int width, Map&& map) {
    uint8_t r, g, b;
    // The engine moves ScanColumn itself, through SkipPixel or MapPixel, and the row ends when the
    // column leaves 0 to width − 1. Source pixels are 24-bit, blue first, so p[2] is red.
    for (int x = engine.ScanColumn; x >= 0 && x < width; x = engine.ScanColumn) {
        const uint8_t* p = source + 3 * x;
        target[x] = map(p[2], p[1], p[0], r, g, b);
    }
}

// Without diffusion, a lookup of a known final class is called directly; the
// visiting order stays the engine's.
template <class Lookup>
void MapRowsPlain(TDitherEngine& engine, Lookup& lookup, TDIB& reader, TDIB& writer, int width, int height) {
    for (int y = 0; y < height; ++y) {
        MapRow(engine, reader.ScanLine(y), writer.ScanLine(y), width,
               [&](uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
                   const uint8_t index = lookup.MatchColor(red, green, blue, r, g, b);
                   engine.SkipPixel();
                   return index;
               });
        engine.EndRow();
    }
}

void MapRows(TDitherEngine& engine, TColorLookup& lookup, TDitherKind kind, TDIB& reader, TDIB& writer, int width,
             int height) {
    // Only dkNone with a web-safe or fast lookup takes the direct path. Every other combination
    // maps through the engine's MapPixel.
    if (kind == dkNone) {
        if (auto* l = dynamic_cast<TNetscapeColorLookup*>(&lookup))
            return MapRowsPlain(engine, *l, reader, writer, width, height);
        if (auto* l = dynamic_cast<TFastColorLookup*>(&lookup))
            return MapRowsPlain(engine, *l, reader, writer, width, height);
    }
    for (int y = 0; y < height; ++y) {
        MapRow(engine, reader.ScanLine(y), writer.ScanLine(y), width,
               [&](uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) {
                   return engine.MapPixel(red, green, blue, r, g, b);
               });
        engine.EndRow();
    }
}

}  // namespace

std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& source, TReductionMethod method, TDitherKind ditherKind, int bits,
                                         const HPALETTE& callerPalette) {
    auto result = std::make_unique<TBitmap>();
    if (method == rdTrueColor) {
        result->CopyFrom(&source);
        result->SetPixelFormat(TPixelFormat::pf24bit);
        return result;
    }
    const int width = source.Width(), height = source.Height();
    // For example, 800 × 700 = 560000 pixels exceeds the limit, so the result is set to 1-bit
    // first.
    if (static_cast<int64_t>(width) * height > 500000) result->SetPixelFormat(TPixelFormat::pf1bit);
    TDIBReader reader(source, TPixelFormat::pf24bit);
    // Methods past rdCallerPalette return the result with no pixels written.
    if (method > rdCallerPalette) return result;

    HPALETTE palette;
    switch (method) {
    case rdSystem20: palette = DefaultPalette(); break;
    case rdHalftone256: palette = HalftonePalette(); break;
    case rdSystemGray4: palette = SystemGrayPalette4(); break;
    case rdBlackWhite: palette = BlackWhitePalette(); break;
    case rdGray256: palette = GrayPalette256(); break;
    case rdWebSafe216: palette = MakeWebSafePalette(); break;
    // Depths outside 1 to 8 are taken as the nearest of them: the palette
    // holds 2 to 256 colours.
    case rdOctree: palette = QuantizedPalette(reader, 1 << std::clamp(bits, 1, 8), 8, false); break;
    // Quantises the whole source through its own 24-bit reader, keeping the system colours.
    case rdOctreeSystem: palette = QuantizedPaletteOf(source, 256, 8, true); break;
    case rdCallerPalette: palette = CopyPalette(callerPalette); break;
    default: break;
    }
    const std::unique_ptr<TColorLookup> lookup = MakeLookup(method, palette);
    // An empty palette leaves nothing to map to, so the result is returned unfilled.
    if (lookup->PaletteSize == 0) return result;
    const std::unique_ptr<TDitherEngine> engine = MakeDitherEngine(ditherKind, width, *lookup);
    // Without an engine for this dither kind, the result is returned unfilled.
    if (!engine) return result;
    {
        // The writer's scope closes before the result is returned.
        TDIBWriter writer(*result, palette, width, height, TPixelFormat::pf8bit);
        MapRows(*engine, *lookup, ditherKind, reader, writer, width, height);
    }
    return result;
}

}  // namespace tsk

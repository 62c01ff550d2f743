// Internal to platform/: reading and writing single pixels of bitmap rows in
// any storage format, as 32-bit "quads" laid out like a 32-bit pixel in memory
// (blue in the low byte, then green, red and the fourth byte).
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics.h"

namespace tsk::pixels {

constexpr uint32_t kRGBMask = 0x00FFFFFF;

constexpr uint32_t QuadOf(TColor c) {
    return GetBValue(c) | (GetGValue(c) << 8) | (static_cast<uint32_t>(GetRValue(c)) << 16);
}
constexpr TColor ColorOf(uint32_t q) { return RGB((q >> 16) & 0xFF, (q >> 8) & 0xFF, q & 0xFF); }
constexpr uint32_t QuadOf(const TRGBQuad& e) {
    return e.rgbBlue | (e.rgbGreen << 8) | (static_cast<uint32_t>(e.rgbRed) << 16);
}

// Expands an n-bit channel value to 8 bits by bit replication (31 -> 255).
constexpr uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
constexpr uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// Nearest colour-table index with a small exact cache: converting a whole
// true-colour picture asks for the same colours over and over.
class NearestIndex {
public:
    explicit NearestIndex(const std::vector<TRGBQuad>& table);
    uint8_t operator()(uint32_t quad);

private:
    static constexpr size_t kSlots = 4096;
    const std::vector<TRGBQuad>& table_;
    std::vector<uint32_t> colors_;  // filled with the cache on first use
    std::vector<uint32_t> keys_;
    std::vector<uint8_t> values_;
};

// Raw pixel value (index for indexed formats, the stored bits otherwise).
uint32_t GetRaw(const uint8_t* row, int x, int bits);
void PutRaw(uint8_t* row, int x, int bits, uint32_t value);

// Colour of a pixel as a quad; indexes past the table read as black. is565
// tells 5-6-5 sixteen-bit pixels from 5-5-5 ones.
struct Reader {
    int bits;
    bool is565;
    const std::vector<TRGBQuad>* table;
    uint32_t operator()(const uint8_t* row, int x) const;
};

struct Writer {
    int bits;
    bool is565;
    NearestIndex* nearest;  // for indexed formats
    // The value stored for a colour.
    uint32_t Encode(uint32_t quad) const;
    void operator()(uint8_t* row, int x, uint32_t quad) const { PutRaw(row, x, bits, Encode(quad)); }
};

// Whole-row forms of the above over n pixels from column x, for copies whose
// columns map one to one. They give exactly what the single-pixel forms give.

// Colours of pixels, as Reader reads them.
class RowReader {
public:
    RowReader(int bits, bool is565, const std::vector<TRGBQuad>& table);
    void operator()(const uint8_t* row, int x, int n, uint32_t* quads) const;
    // For 8-bit rows: the colours stored straight into the 32-bit row target
    // from column tx, as PutRawRow stores them (the drawing of every GIF frame).
    void StoreIndexed8To32(const uint8_t* row, int x, int n, uint8_t* target, int tx, const uint8_t* keep) const;

private:
    int bits_;
    bool is565_;
    uint32_t colors_[256] = {};  // indexed formats: the table, then black
};

void GetRawRow(const uint8_t* row, int x, int n, int bits, uint32_t* raws);
// Stores the values, skipping pixel i where keep[i] is set (when keep is given).
void PutRawRow(uint8_t* row, int x, int n, int bits, const uint32_t* raws, const uint8_t* keep = nullptr);
// Bits of a 1-bit row as bytes of 0 and 1.
void MaskBytes(const uint8_t* row, int x, int n, uint8_t* bytes);
// Stores one value into n pixels.
void FillRawRow(uint8_t* row, int x, int n, int bits, uint32_t raw);

}  // namespace tsk::pixels

// Row filters and the conversions between PNG rows and the DIB, shared by the
// decoder and the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsk {

// Adam7 passes: first row, first column, row step, column step.
struct TPassGeometry {
    uint32_t StartRow, StartColumn, RowStep, ColumnStep;
};
inline constexpr TPassGeometry kAdam7Passes[7] = {
    {0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1},
};
inline constexpr TPassGeometry kSequentialPass = {0, 0, 1, 1};

// Every column step exceeds its start column, so this never goes below zero.
inline uint32_t PassWidth(uint32_t width, const TPassGeometry& pass) {
    return (width + pass.ColumnStep - pass.StartColumn - 1) / pass.ColumnStep;
}

inline uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// Undoes the filter named by row[0] on row[1 .. rowBytes]; prev is laid out the
// same way. Unknown filter types leave the row as it is. Both need kRowSlack
// readable bytes after the row; nothing past the row is written.
void UnfilterRow(uint8_t* row, const uint8_t* prev, size_t rowBytes, int step);

// The same byte by byte: what machines without our SIMD paths use.
void UnfilterRowPortable(uint8_t* row, const uint8_t* prev, size_t rowBytes, int step);

inline constexpr size_t kRowSlack = 16;

// Undoes the filters of two consecutive rows, row1 lying below row0; false,
// with nothing done, where that is no faster than one row at a time.
bool UnfilterRowPair(uint8_t* row0, uint8_t* row1, const uint8_t* prev, size_t rowBytes, int step);

// Converts one decoded row of count pixels into DIB and alpha rows, placing
// pixel i at column startColumn + i * columnStep.
struct TRowConverter {
    uint8_t ColorType = 0;
    uint8_t BitDepth = 0;
    const uint8_t* Gamma = nullptr;  // 256 entries, colour samples only
    bool IdentityGamma = false;      // Gamma maps every sample to itself
    void Convert(const uint8_t* src, size_t rowBytes, uint32_t count, uint8_t* dib, uint8_t* alpha,
                 uint32_t startColumn, uint32_t columnStep) const;
};

// Builds the raw PNG row (without filter byte) of count pixels taken at columns
// startColumn + i * columnStep of the DIB and alpha rows.
struct TRowPacker {
    uint8_t ColorType = 0;
    uint8_t BitDepth = 0;
    const uint8_t* InverseGamma = nullptr;
    void Pack(const uint8_t* dib, const uint8_t* alpha, uint32_t count, uint32_t startColumn, uint32_t columnStep,
              uint8_t* raw, size_t rowBytes) const;
};

}  // namespace tsk

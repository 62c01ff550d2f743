// The error-diffusion dither engines. Each adds the error accumulated for a
// pixel to its colour before the lookup and spreads the difference between
// that adjusted colour and the colour chosen to pixels not yet visited, with
// fixed integer weights mirrored on right-to-left rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ColorReduction.h"

namespace tsk {

// 7/16 to the next pixel of the row and 3/16, 5/16, 1/16 to the pixels of the
// next row behind, below and ahead, summed in sixteenths and divided once
// when the receiving pixel is mapped.
class TFloydSteinbergDitherer final : public TDitherEngine {
public:
    TFloydSteinbergDitherer(int rowWidth, TColorLookup& lookup);
    uint8_t MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                     uint8_t& outBlue) override;
    void EndRow() override;

private:
    struct Channel {
        std::vector<int32_t> Errors;  // slot c + 1 holds the error passed to column c
        int32_t Carried = 0, BelowNext = 0, BelowBehind = 0;
    };
    std::array<Channel, 3> channels_;
    int cursor_ = 0;  // the slot behind the current pixel's own slot
};

// One weight of a kernel: row 0 is the current row; offset k means k pixels
// ahead in the scan direction.
struct TKernelTap {
    int Row;
    int Offset;
    int32_t Weight;
};

// The row buffers of the kernel engines: per channel one buffer per kernel
// row, each with reach margin slots on both sides, so that column c lives in
// slot c + reach in either direction. Rows are recycled by rotating.
class TDiffusionRows {
public:
    TDiffusionRows(int rowWidth, int rows, int reach);
    // The error accumulated for the current pixel of channel c, rounded.
    int32_t Accumulated(int c, int32_t divisor) const {
        return (rows_[c][0][static_cast<size_t>(cursor_)] + divisor / 2) / divisor;
    }
    void Spread(int c, int32_t error, const TKernelTap* taps, size_t count, int step);
    void Advance(int step) { cursor_ += step; }
    // Zeroes the current row's buffers, moves every row up one and places the
    // cursor at the first pixel of a row scanned in direction step.
    void NextRow(int step);

private:
    std::array<std::vector<std::vector<int32_t>>, 3> rows_;
    int width_, reach_;
    int cursor_;
};

// The three-row kernels of reach 2; subclasses give the divisor and the weights.
class T5by3Ditherer : public TDitherEngine {
public:
    T5by3Ditherer(int rowWidth, TColorLookup& lookup, int32_t divisor);
    uint8_t MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                     uint8_t& outBlue) override;
    void EndRow() override;

protected:
    virtual void SpreadError(int channel, int32_t error) = 0;
    void SpreadKernel(int channel, int32_t error, const TKernelTap* taps, size_t count) {
        Rows.Spread(channel, error, taps, count, ScanStep);
    }

    int32_t Divisor;
    TDiffusionRows Rows;
};

class TStuckiDitherer final : public T5by3Ditherer {
public:
    TStuckiDitherer(int rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 42) {}

protected:
    void SpreadError(int channel, int32_t error) override;
};

class TSierraDitherer final : public T5by3Ditherer {
public:
    TSierraDitherer(int rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 32) {}

protected:
    void SpreadError(int channel, int32_t error) override;
};

class TJaJuNiDitherer final : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 48) {}

protected:
    void SpreadError(int channel, int32_t error) override;
};

// Four rows, reach 3, divisor 200.
class TSteveArcheDitherer final : public TDitherEngine {
public:
    TSteveArcheDitherer(int rowWidth, TColorLookup& lookup);
    uint8_t MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                     uint8_t& outBlue) override;
    void EndRow() override;

private:
    TDiffusionRows rows_;
};

// Two rows, reach 2, divisor 32.
class TBurkesDitherer final : public TDitherEngine {
public:
    TBurkesDitherer(int rowWidth, TColorLookup& lookup);
    uint8_t MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                     uint8_t& outBlue) override;
    void EndRow() override;

private:
    TDiffusionRows rows_;
};

// The engine of a dither kind; dkNone maps each pixel alone, a value without
// a name has none (nullptr).
std::unique_ptr<TDitherEngine> MakeDitherEngine(TDitherKind kind, int width, TColorLookup& lookup);

}  // namespace tsk

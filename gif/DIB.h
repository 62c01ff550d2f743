// Row access to device-independent bitmaps: a reader over an existing bitmap in
// a fixed pixel format, and a writer that builds a new DIB in memory and hands
// it to its target bitmap in one load. Plus the unit's row-size helper and the
// check of graphics results.
#pragma once

#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace tsk {

// Bytes of a row of width pixels, padded to a multiple of alignBits bits.
int RowBytes(int width, int bitsPerPixel, int alignBits);

class TDIB {
public:
    TDIB(TBitmap* target, TPixelFormat format) : TargetBitmap(target), PixelFormatCode(format) {}
    // The writer commits its DIB when freed, which may fail.
    virtual ~TDIB() noexcept(false) = default;
    TDIB(const TDIB&) = delete;
    TDIB& operator=(const TDIB&) = delete;

    // Address of row's first byte; row 0 is the top row.
    virtual uint8_t* ScanLine(int row) = 0;

    TBitmap* TargetBitmap;
    TPixelFormat PixelFormatCode;
};

// Converts the bitmap to the format in place, then hands out its own rows.
class TDIBReader : public TDIB {
public:
    TDIBReader(TBitmap& bitmap, TPixelFormat format);
    uint8_t* ScanLine(int row) override;
};

// Builds an 8-bit (with the palette's colours, then black) or 24-bit DIB; the
// target bitmap receives it when the writer is freed (or at Commit), and is left
// unchanged when no row was asked for.
class TDIBWriter : public TDIB {
public:
    TDIBWriter(TBitmap& bitmap, HPALETTE palette, int width, int height, TPixelFormat format);
    // Commits, unless an exception is passing (the target is then left as it was).
    ~TDIBWriter() noexcept(false) override;

    uint8_t* ScanLine(int row) override;
    void Commit();

    int DIBHeight;  // positive: rows stored bottom-up
    int DIBWidth;
    HPALETTE SourcePalette;
    int InfoSize = 0;
    int64_t PixelSize = 0;

private:
    void AllocateDIB();
    void FreeDIB();

    // The whole bitmap file as it is committed: file header, information
    // header and colours (InfoSize bytes), then the pixel block.
    std::vector<uint8_t> image_;
    int rowBytes_ = 0;
    int uncaught_;
};

// Raises the platform's out-of-resources error with the system's text for the
// last error, or "Out of system resources" when there is none.
[[noreturn]] void RaiseLastGDIError();

// A graphics result: returned when set, else RaiseLastGDIError.
template <class T>
T VerifyGDIResult(T value) {
    if (!value) RaiseLastGDIError();
    return value;
}

}  // namespace tsk

// TBitmap: a device-independent bitmap (1, 4, 8, 15, 16, 24 or 32 bits per
// pixel, rows padded to 4 bytes, stored bottom-up) with a colour table, BMP
// file I/O, transparency and a canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Graphics.h"
#include "Limits.h"

namespace tsk {

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum class TTransparentMode { tmAuto, tmFixed };
enum class TBitmapHandleType { bmDIB, bmDDB };

int BitsPerPixelOf(TPixelFormat format);
TPixelFormat PixelFormatOfBits(int bits);

class TCanvas;

// Pixel memory. Blocks of a megabyte or more come straight from the kernel,
// advised for huge pages, and the last one freed is kept for the next picture
// of a similar size: the first touch of fresh memory costs more than decoding
// a picture into it.
class TPixelBuffer {
public:
    TPixelBuffer() = default;
    ~TPixelBuffer() { Free(); }
    TPixelBuffer(const TPixelBuffer&) = delete;
    TPixelBuffer& operator=(const TPixelBuffer&) = delete;
    TPixelBuffer(TPixelBuffer&& other) noexcept;
    TPixelBuffer& operator=(TPixelBuffer&& other) noexcept;

    // New block, zeroed unless zero is false (its bytes are then
    // unspecified); EOutOfMemory when it cannot be had.
    void Allocate(size_t size, bool zero = true);
    void Free();
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;  // capacity_: the mapped length
    bool mapped_ = false;
};

class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit);
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    const char* ClassName() const override { return "TBitmap"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TBitmap>(); }

    // BMP: core, info, V4 and V5 headers; 1/4/8/16/24/32 bits; RLE4, RLE8, bit
    // fields; top-down. EInvalidGraphic "Bitmap image is not valid" otherwise.
    void LoadFromStream(TStream& stream) override;
    // Uncompressed BMP, or the bytes read when an RLE file is unchanged; a 0 x 0
    // bitmap writes nothing.
    void SaveToStream(TStream& stream) override;

    void CopyFrom(const TGraphic* source) override;
    void DrawInto(TCanvas& canvas, const TRect& rect) override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void SetSize(int width, int height);
    bool Empty() const override { return width_ == 0 || height_ == 0; }

    // The colour table as a palette (nullptr when there is none).
    HPALETTE Palette() const override;
    // Replaces the colour table with the palette's entries: at most 256, and
    // at most 2, 16 or 256 for indexed formats.
    void SetPalette(HPALETTE palette) override;
    const std::vector<TRGBQuad>& ColorTable() const { return colors_; }
    void SetColorTable(std::vector<TRGBQuad> colors);

    TPixelFormat PixelFormat() const { return format_; }
    // Converts the pixels in place: to 24/32 from anything; 1/4 to 8 keeping
    // the palette; 15/16 to 24; deeper to 8 or less by the nearest colour of
    // the bitmap's palette. A bitmap without a palette, or with more colours
    // than the new format holds, gets the format's standard table: black and
    // white for 1 bit, the 16 VGA colours for 4, the 20 system colours for 8.
    // pfDevice is 32-bit storage (a "device-dependent" bitmap).
    void SetPixelFormat(TPixelFormat format);
    // Replaces the picture by a new zeroed one of this size and format, with
    // the format's standard colour table (the fastest way to a fresh image).
    // zeroFill false leaves the pixels unspecified (row padding is still zero)
    // for decoders that write every pixel.
    void NewImage(int width, int height, TPixelFormat format, bool zeroFill = true);
    int BitsPerPixel() const { return BitsPerPixelOf(format_); }
    TBitmapHandleType HandleType() const { return handleType_; }
    void SetHandleType(TBitmapHandleType type);
    bool Monochrome() const { return format_ == TPixelFormat::pf1bit; }

    // Row 0 is the top row. Rows are RowStride() bytes apart in memory going down
    // the picture (negative: storage is bottom-up).
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;
    int RowBytes() const { return rowBytes_; }
    int RowStride() const { return -rowBytes_; }
    // Bits in file order: the bottom row first. Writable access counts as a
    // change of the pixels (an RLE source is no longer saved back).
    const uint8_t* Bits() const { return pixels_.data(); }
    uint8_t* Bits();
    size_t BitsSize() const { return pixels_.size(); }

    // Pixel access with colour lookup for indexed formats.
    TColor GetPixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    TCanvas& Canvas();

    void SetTransparent(bool value) override;
    // The set colour in tmFixed mode, else the bottom-left pixel's colour.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor color);  // switches to tmFixed
    TTransparentMode TransparentMode() const { return transparentMode_; }
    void SetTransparentMode(TTransparentMode mode);
    // Monochrome bitmap of the same size: 1 where the pixel has the transparent colour.
    std::unique_ptr<TBitmap> MaskHandle() const;

    // Clear to an empty 0 x 0 bitmap.
    void Release();

    // Clipboard form: CF_DIB, a BMP file without its 14-byte file header, and
    // the colour table as a palette (nullptr without one). Loading accepts
    // CF_DIB only; other formats raise EInvalidGraphic.
    void SaveToClipboardFormat(unsigned& format, std::vector<uint8_t>& data, HPALETTE& palette) const;
    void LoadFromClipboardFormat(unsigned format, const std::vector<uint8_t>& data, HPALETTE palette);
    // Whether SaveToStream writes the RLE bytes read at load.
    bool KeepsSourceBytes() const { return !rleSource_.empty(); }
    // Set when pixels or format change; an unchanged RLE load saves its source bytes.
    void Changed() override;

private:
    void Allocate(int width, int height, TPixelFormat format, bool zero = true);
    void CopyPixelsFrom(const TBitmap& source);
    void KeepTransparencySettings(const std::function<void()>& change);

    int width_ = 0, height_ = 0;
    TPixelFormat format_ = TPixelFormat::pfDevice;
    TBitmapHandleType handleType_ = TBitmapHandleType::bmDDB;
    int rowBytes_ = 0;
    TPixelBuffer pixels_;  // bottom-up
    std::vector<TRGBQuad> colors_;
    mutable HPALETTE palette_;        // made from colors_ on demand
    std::vector<uint8_t> rleSource_;  // the RLE file read, while unchanged
    std::unique_ptr<TCanvas> canvas_;
    TColor transparentColor_ = clNone;
    TTransparentMode transparentMode_ = TTransparentMode::tmAuto;
};

enum class TCopyMode { cmSrcCopy, cmSrcAnd, cmSrcPaint, cmSrcInvert, cmNotSrcCopy };

struct TBrush {
    TColor Color = clWhite;
};

// A canvas draws into a bitmap. Stretching is nearest-neighbour: target pixel
// (x, y) of a W x H target takes source pixel (sx + (x * SW) / W, sy + (y * SH) / H)
// with SW x SH the source rectangle and x, y counted from the target's left
// and top; when exactly one of the two extents of an axis is negative the axis
// mirrors (x counts from the right). Clipping never changes this mapping, and
// target pixels whose source lies outside the source bitmap are left alone.
// Copy modes combine colours (the fourth byte of 32-bit pixels included); an
// indexed target takes the nearest colour of its table, except that copies
// between bitmaps of one indexed format and one colour table keep the indexes.
class TCanvas {
public:
    explicit TCanvas(TBitmap* target) : target_(target) {}

    TBitmap* Target() const { return target_; }
    TBrush Brush;
    TCopyMode CopyMode = TCopyMode::cmSrcCopy;
    std::function<void(TCanvas&)> OnChange;

    // Drawing is clipped to the bitmap and to the clip rectangle when set.
    TRect ClipRect() const;
    void SetClipRect(const TRect& rect);
    void ResetClipRect();

    void FillRect(const TRect& rect);
    TColor GetPixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    void Draw(int x, int y, TGraphic& graphic);
    void StretchDraw(const TRect& rect, TGraphic& graphic);
    // Copies source rect into dest rect (scaled) with CopyMode.
    void CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect);
    void StretchBlt(const TRect& dest, const TBitmap& source, const TRect& sourceRect, TCopyMode mode);
    // Copies the source scaled into dest, keeping the target wherever the mask
    // bit (monochrome mask, at mx, my, in source scale) is 1.
    void MaskedStretchBlt(const TRect& dest, const TBitmap& source, const TRect& sourceRect, const TBitmap& mask,
                          int mx, int my);

    // Whether the canvas still has a surface (a target whose bitmap is gone has none).
    bool HandleAllocated() const { return target_ != nullptr; }
    void Detach() { target_ = nullptr; }
    void Changed();

private:
    void Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, TCopyMode mode, const TBitmap* mask,
              int mx, int my);

    TBitmap* target_;
    std::optional<TRect> clip_;
};

}  // namespace tsk

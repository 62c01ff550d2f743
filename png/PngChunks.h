// The registered chunk classes: image chunks (IHDR, PLTE, tRNS, IDAT, IEND) and
// the ancillary chunks the codec understands (gAMA, tIME, tEXt, zTXt).
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <string>

#include "Graphics.h"
#include "PngChunk.h"
#include "PngMemory.h"

namespace tsk {

#define TSK_PNG_CHUNK_CLASS(Name, Type)                                  \
    static constexpr const char* ClassType = Type;                       \
    explicit Name(TPNGObject* owner) : Name(owner, ClassType) {}         \
    const char* TypeFromClassName() const override { return ClassType; } \
    std::unique_ptr<TChunk> NewSameClass(TPNGObject* owner) const override { return std::make_unique<Name>(owner); }

// The 40-byte header of a device-independent bitmap.
struct TDibHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(TDibHeader) == 40);

struct TDibInfo {
    TDibHeader bmiHeader;
    std::array<TRGBQuad, 256> bmiColors{};
};

// The IHDR data, in file order (numbers converted to host order).
struct TImageHeader {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint8_t BitDepth = 0;
    uint8_t ColorType = 0;
    uint8_t CompressionMethod = 0;
    uint8_t FilterMethod = 0;
    uint8_t InterlaceMethod = 0;
};

enum TPNGColorType : uint8_t {
    ColorTypeGrey = 0,
    ColorTypeRGB = 2,
    ColorTypePalette = 3,
    ColorTypeGreyAlpha = 4,
    ColorTypeRGBAlpha = 6,
};

class TChunkIEND : public TChunk {
public:
    TSK_PNG_CHUNK_CLASS(TChunkIEND, "IEND")
protected:
    TChunkIEND(TPNGObject* owner, const char* type) : TChunk(owner, type) {}
};

class TChunkIHDR : public TChunk {
public:
    TSK_PNG_CHUNK_CLASS(TChunkIHDR, "IHDR")
    TChunkIHDR* AsHeader() override { return this; }
    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    // Prepares a zeroed image for ImageHeader: DIB header, colour table cleared,
    // rows, alpha plane. EPNGOutMemory above kMaxBitmapPixels.
    void AllocateImage();
    void ReleaseImage();
    // Back to the zeroed image AllocateImage made.
    void ClearImage();
    int BitsPerPixel() const { return DibInfo.bmiHeader.biBitCount; }
    bool HasAlphaPlane() const { return AlphaPlane.Data() != nullptr; }
    uint8_t* RowAddress(uint32_t y) const { return PixelBits + size_t(RowStride) * (ImageHeader.Height - 1 - y); }
    uint8_t* AlphaRow(uint32_t y) const { return AlphaPlane.Data() + size_t(ImageHeader.Width) * y; }

    bool UsesColorTable = false;
    TDibInfo DibInfo;
    int32_t RowStride = 0;
    uint8_t* PixelBits = nullptr;
    TPixelMemory AlphaPlane;
    TImageHeader ImageHeader;

protected:
    TChunkIHDR(TPNGObject* owner, const char* type) : TChunk(owner, type) {}

private:
    TPixelMemory pixels_;
};

// Whether a header's colour type and bit depth have a row conversion.
bool HasRowConversion(uint8_t colorType, uint8_t bitDepth);

class TChunkPLTE : public TChunk {
public:
    TSK_PNG_CHUNK_CLASS(TChunkPLTE, "PLTE")
    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;
    bool WriteChunk(TStream& stream) override;
    // Blue in bits 0-7, green 8-15, red 16-23; EPngError past EntryCount.
    uint32_t EntryColor(int index) const;

    int32_t EntryCount = 0;

protected:
    TChunkPLTE(TPNGObject* owner, const char* type) : TChunk(owner, type) {}
};

class TChunktRNS : public TChunk {
public:
    TSK_PNG_CHUNK_CLASS(TChunktRNS, "tRNS")
    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;
    bool WriteChunk(TStream& stream) override;
    TColor KeyColor() const;
    void SetKeyColor(TColor color);

    bool SingleKey = false;
    std::array<uint8_t, 256> AlphaValues{};

protected:
    TChunktRNS(TPNGObject* owner, const char* type) : TChunk(owner, type) {}
};

class TChunkIDAT : public TChunk {
public:
    TSK_PNG_CHUNK_CLASS(TChunkIDAT, "IDAT")
    // Decodes the whole image, reading the IDAT chunks that follow as needed.
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;
    // Writes the image as IDAT chunks of at most ImageChunkLimit bytes.
    bool WriteChunk(TStream& stream) override;

protected:
    TChunkIDAT(TPNGObject* owner, const char* type) : TChunk(owner, type) {}
};

class TChunkgAMA : public TChunk {
public:
    static constexpr const char* ClassType = "gAMA";
    explicit TChunkgAMA(TPNGObject* owner);
    const char* TypeFromClassName() const override { return ClassType; }
    std::unique_ptr<TChunk> NewSameClass(TPNGObject* owner) const override {
        return std::make_unique<TChunkgAMA>(owner);
    }
    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;

    uint32_t GammaValue();
    void SetGammaValue(uint32_t value);
};

class TChunktIME : public TChunk {
public:
    TSK_PNG_CHUNK_CLASS(TChunktIME, "tIME")
    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    uint16_t Year = 0;
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;

protected:
    TChunktIME(TPNGObject* owner, const char* type) : TChunk(owner, type) {}
};

class TChunktEXt : public TChunk {
public:
    TSK_PNG_CHUNK_CLASS(TChunktEXt, "tEXt")
    void CopyFrom(const TChunk& source) override;
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

    // Byte strings as stored (Latin-1 by the PNG standard).
    std::string Keyword;
    std::string Text;

protected:
    TChunktEXt(TPNGObject* owner, const char* type) : TChunk(owner, type) {}
};

class TChunkzTXt : public TChunktEXt {
public:
    TSK_PNG_CHUNK_CLASS(TChunkzTXt, "zTXt")
    bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length) override;
    bool WriteChunk(TStream& stream) override;

protected:
    TChunkzTXt(TPNGObject* owner, const char* type) : TChunktEXt(owner, type) {}
};

#undef TSK_PNG_CHUNK_CLASS

// Whole-buffer zlib helpers for compressed text; false on any zlib failure, and
// when the text would exceed limit bytes (or 1 MiB).
bool InflateText(const uint8_t* bytes, size_t count, std::string& out, size_t limit = SIZE_MAX);
bool DeflateText(const uint8_t* bytes, size_t count, int level, std::string& out);

}  // namespace tsk

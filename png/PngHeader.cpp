// The header, palette and transparency chunks, and the image the header owns.
#include <algorithm>
#include <cstring>

#include "Limits.h"
#include "PngErrors.h"
#include "PngObject.h"

namespace tsk {

namespace {

// The 13 body bytes are width and height (4 bytes each, big-endian), then one byte each for bit
// depth, colour type, compression, filter and interlace.
constexpr int kHeaderBytes = 13;
// The most entries PLTE may describe and the most bytes tRNS may carry.
constexpr int kMaxPaletteEntries = 256;

// Bits per pixel of the in-memory DIB. 2-bit samples widen to 4-bit, 16-bit samples are kept as 8,
// and grey with alpha keeps one grey byte because alpha goes to its own plane. RGB and RGBA are
// both 24-bit BGR. 0 means no layout.
int DibBitsOf(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
    case ColorTypeGrey:
    case ColorTypePalette:
    case ColorTypeGreyAlpha:
        switch (bitDepth) {
        case 1:
        case 4:
        case 8: return bitDepth;
        case 2: return 4;
        case 16: return 8;
        default: return 0;
        }
    case ColorTypeRGB:
    case ColorTypeRGBAlpha: return 24;
    default: return 0;
    }
}

}  // namespace

// The colour type and bit depth pairs that ReadBody accepts: grey and palette at 1, 2, 4, 8 or 16
// bits, and the other three types at 8 or 16.
bool HasRowConversion(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
    case ColorTypeGrey:
    case ColorTypePalette: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case ColorTypeRGB:
    case ColorTypeGreyAlpha:
    case ColorTypeRGBAlpha: return bitDepth == 8 || bitDepth == 16;
    default: return false;
    }
}

// Drops both memory blocks and the raw pointer together, so PixelBits never points into freed
// memory.
void TChunkIHDR::ReleaseImage() {
    pixels_ = TPixelMemory();
    AlphaPlane = TPixelMemory();
    PixelBits = nullptr;
}

void TChunkIHDR::ClearImage() {
    // Zeroes the pixels and the alpha plane but keeps the memory.
    if (pixels_.Size() > 0) std::memset(pixels_.Data(), 0, pixels_.Size());
    if (AlphaPlane.Size() > 0) std::memset(AlphaPlane.Data(), 0, AlphaPlane.Size());
}

void TChunkIHDR::AllocateImage() {
    // Resets DibInfo, colour table included. CopyFrom therefore copies the colours after calling
    // this, not before.
    DibInfo = TDibInfo();
    ReleaseImage();
    const TImageHeader& h = ImageHeader;
    const int bits = DibBitsOf(h.ColorType, h.BitDepth);
    TDibHeader& dib = DibInfo.bmiHeader;
    // With 0 bits the DIB header stays as it was reset.
    if (bits != 0) {
        dib.biSize = sizeof(TDibHeader);
        dib.biWidth = static_cast<int32_t>(h.Width);
        dib.biHeight = static_cast<int32_t>(h.Height);
        dib.biPlanes = 1;
        dib.biBitCount = static_cast<uint16_t>(bits);
    }
    // These types store indices into bmiColors rather than colours.
    UsesColorTable =
        h.ColorType == ColorTypeGrey || h.ColorType == ColorTypePalette || h.ColorType == ColorTypeGreyAlpha;
    // Refused before anything is allocated: a hostile header must not make us
    // take gigabytes. Both dimensions are at most 65535, so nothing overflows.
    // A refused image leaves an empty header, never a size without pixels.
    const uint64_t pixels = uint64_t(h.Width) * h.Height;
    try {
        if (pixels > uint64_t(kMaxBitmapPixels)) throw EPNGOutMemory();
        // Rows are rounded up to whole 4-byte words. For example, 24 bits at width 5 gives
        // (120+31)/32*4 = 16, and 1 bit at width 1 gives 4.
        RowStride = static_cast<int32_t>((uint64_t(bits) * h.Width + 31) / 32 * 4);
        // The alpha plane is one byte per pixel, width times height, with no row padding.
        if (h.ColorType == ColorTypeGreyAlpha || h.ColorType == ColorTypeRGBAlpha) AlphaPlane = TPixelMemory(pixels);
        pixels_ = TPixelMemory(size_t(RowStride) * h.Height);
    } catch (...) {
        ImageHeader = TImageHeader();
        DibInfo = TDibInfo();
        RowStride = 0;
        ReleaseImage();
        throw;
    }
    // PixelBits points into pixels_ and is replaced on every allocation.
    PixelBits = pixels_.Data();
    // The cached palette was built from the colour table that was just reset, so it is dropped.
    if (OwnerImage) OwnerImage->CachedPalette.reset();
}

bool TChunkIHDR::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    ReadDataAndCrc(stream, type, length);
    // A body shorter than 13 bytes cannot hold the fields read below.
    if (BodySize < kHeaderBytes) throw EPngInvalidIHDR();
    // Checked before it is taken: a refused header must not leave its size on a
    // chunk that has no image, since the chunks read stay after a failed load.
    const uint8_t* p = Body.data();
    TImageHeader h;
    h.Width = ReadBigEndian32(p);
    h.Height = ReadBigEndian32(p + 4);
    h.BitDepth = p[8];
    h.ColorType = p[9];
    h.CompressionMethod = p[10];
    h.FilterMethod = p[11];
    h.InterlaceMethod = p[12];
    if (h.Width > kMaxPngDimension || h.Height > kMaxPngDimension) throw EPNGSizeExceeds();
    if (h.CompressionMethod != 0) throw EPNGUnknownCompression();
    if (h.InterlaceMethod > 1) throw EPNGUnknownInterlace();
    // A colour type and bit depth that no row conversion serves (colour type 1,
    // 5 or 9, RGB at 4 bits, bit depth 3 ...) is a broken header: refusing it
    // here keeps the decoder, the drawing and the writer to known layouts.
    if (!HasRowConversion(h.ColorType, h.BitDepth)) throw EPngInvalidIHDR();
    ImageHeader = h;
    // The owner's interlace setting follows what was read, and WriteChunk writes that setting
    // back.
    if (OwnerImage) OwnerImage->InterlaceSetting = ImageHeader.InterlaceMethod;
    AllocateImage();
    return true;
}

bool TChunkIHDR::WriteChunk(TStream& stream) {
    // The DIB holds 2-bit samples as 4-bit indices.
    if (ImageHeader.BitDepth == 2) ImageHeader.BitDepth = 4;
    SetBodySize(kHeaderBytes);
    uint8_t* p = Body.data();
    WriteBigEndian32(p, ImageHeader.Width);
    WriteBigEndian32(p + 4, ImageHeader.Height);
    p[8] = ImageHeader.BitDepth;
    p[9] = ImageHeader.ColorType;
    p[10] = ImageHeader.CompressionMethod;
    p[11] = ImageHeader.FilterMethod;
    // The interlace written is the owner's setting, which may differ from the value read. Without
    // an owner, the header's own value is written.
    p[12] = OwnerImage ? OwnerImage->InterlaceSetting : ImageHeader.InterlaceMethod;
    return WriteFramed(stream);
}

void TChunkIHDR::CopyFrom(const TChunk& source) {
    const auto* from = dynamic_cast<const TChunkIHDR*>(&source);
    if (from == nullptr) throw EPngError(SPngIncompatibleChunks);
    ImageHeader = from->ImageHeader;
    AllocateImage();
    // Pixels are copied only when both sides have memory. The size comes from this header's stride
    // and height, which match the source because the header was just copied.
    if (from->PixelBits && PixelBits) std::memcpy(PixelBits, from->PixelBits, size_t(RowStride) * ImageHeader.Height);
    if (from->HasAlphaPlane() && HasAlphaPlane())
        std::memcpy(AlphaPlane.Data(), from->AlphaPlane.Data(), size_t(ImageHeader.Width) * ImageHeader.Height);
    // The colours are copied after AllocateImage, since it resets them.
    DibInfo.bmiColors = from->DibInfo.bmiColors;
}

bool TChunkPLTE::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    ReadDataAndCrc(stream, type, length);
    // The body must be a whole number of RGB triples, at most 256 of them.
    if (BodySize % 3 != 0 || BodySize / 3 > kMaxPaletteEntries) throw EPNGInvalidPalette();
    EntryCount = BodySize / 3;
    TChunkIHDR& header = HeaderOf();
    const auto& gamma = OwnerImage->GammaLookup;
    for (int i = 0; i < EntryCount; ++i) {
        const uint8_t* rgb = Body.data() + 3 * i;
        // Each PLTE RGB triple is stored through the gamma table as a BGR quad in the header's
        // bmiColors. WriteChunk maps back through the inverse table.
        header.DibInfo.bmiColors[size_t(i)] = {gamma[rgb[2]], gamma[rgb[1]], gamma[rgb[0]], 0};
    }
    return true;
}

bool TChunkPLTE::WriteChunk(TStream& stream) {
    const TChunkIHDR& header = HeaderOf();
    const auto& inverse = OwnerImage->InverseGammaLookup;
    // The clamp keeps the body within 0 to 256 entries even if EntryCount was set out of range.
    const int count = std::clamp(EntryCount, 0, kMaxPaletteEntries);
    SetBodySize(3 * count);
    for (int i = 0; i < count; ++i) {
        const TRGBQuad& c = header.DibInfo.bmiColors[size_t(i)];
        uint8_t* rgb = Body.data() + 3 * i;
        rgb[0] = inverse[c.rgbRed];
        rgb[1] = inverse[c.rgbGreen];
        rgb[2] = inverse[c.rgbBlue];
    }
    return WriteFramed(stream);
}

void TChunkPLTE::CopyFrom(const TChunk& source) {
    const auto* from = dynamic_cast<const TChunkPLTE*>(&source);
    if (from == nullptr) throw EPngError(SPngIncompatibleChunks);
    // Only the count is copied here. The colours live in the header's bmiColors, which
    // TChunkIHDR::CopyFrom copies.
    EntryCount = from->EntryCount;
}

// Checks the index against EntryCount, not 256, and returns the colour as 0x00RRGGBB.
uint32_t TChunkPLTE::EntryColor(int index) const {
    if (index < 0 || index >= EntryCount) throw EPngError(SPngNoSuchPaletteEntry);
    const TRGBQuad& c = HeaderOf().DibInfo.bmiColors[size_t(index)];
    return uint32_t(c.rgbBlue) | (uint32_t(c.rgbGreen) << 8) | (uint32_t(c.rgbRed) << 16);
}

bool TChunktRNS::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    ReadDataAndCrc(stream, type, length);
    if (BodySize > kMaxPaletteEntries) throw EPNGInvalidPalette();
    // Entries the chunk does not list are opaque.
    AlphaValues.fill(255);
    std::copy_n(Body.begin(), BodySize, AlphaValues.begin());
    // For grey and RGB, tRNS always names one key colour. For a palette it counts as a single key
    // only when exactly one listed entry is not 255.
    switch (HeaderOf().ImageHeader.ColorType) {
    case ColorTypeGrey:
    case ColorTypeRGB: SingleKey = true; break;
    case ColorTypePalette:
        SingleKey =
            std::count_if(AlphaValues.begin(), AlphaValues.begin() + BodySize, [](uint8_t a) { return a != 255; }) == 1;
        break;
    default: break;
    }
    return true;
}

TColor TChunktRNS::KeyColor() const {
    // Bytes past the data read as 0, so a short chunk cannot reach beyond it.
    auto byte = [this](int i) -> uint8_t { return i < BodySize ? Body[size_t(i)] : 0; };
    const TChunkIHDR& header = HeaderOf();
    switch (header.ImageHeader.ColorType) {
    // Grey keys are one 16-bit big-endian sample, and byte 1 is its low byte. RGB reads the low
    // bytes of its three samples at 1, 3 and 5.
    case ColorTypeGrey: return RGB(byte(1), byte(1), byte(1));
    case ColorTypeRGB: return RGB(byte(1), byte(3), byte(5));
    case ColorTypePalette:
        // Gives the colour of the first fully transparent entry, or clBlack when there is none.
        for (int i = 0; i < BodySize; ++i) {
            if (AlphaValues[size_t(i)] == 0) {
                const TRGBQuad& c = header.DibInfo.bmiColors[size_t(i)];
                return RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
            }
        }
        return clBlack;
    default: return clBlack;
    }
}

// Puts the key into AlphaValues, which WriteChunk copies into the body. Grey takes the red part
// into a 2-byte body, and RGB takes the low byte of each of its 6 bytes. For a palette, entries
// before the matching one are 255 and the match is 0, giving index+1 bytes; with no match, index 0
// is used.
void TChunktRNS::SetKeyColor(TColor color) {
    AlphaValues.fill(0);
    SingleKey = true;
    const TChunkIHDR& header = HeaderOf();
    switch (header.ImageHeader.ColorType) {
    case ColorTypeGrey:
        SetBodySize(2);
        AlphaValues[1] = GetRValue(color);
        break;
    case ColorTypeRGB:
        SetBodySize(6);
        AlphaValues[1] = GetRValue(color);
        AlphaValues[3] = GetGValue(color);
        AlphaValues[5] = GetBValue(color);
        break;
    case ColorTypePalette: {
        const auto& table = header.DibInfo.bmiColors;
        const TRGBQuad wanted{GetBValue(color), GetGValue(color), GetRValue(color), 0};
        const auto found = std::find_if(table.begin(), table.end(), [&](const TRGBQuad& c) {
            return c.rgbBlue == wanted.rgbBlue && c.rgbGreen == wanted.rgbGreen && c.rgbRed == wanted.rgbRed;
        });
        const int index = found == table.end() ? 0 : static_cast<int>(found - table.begin());
        std::fill_n(AlphaValues.begin(), index, 255);
        SetBodySize(index + 1);
        break;
    }
    default: break;
    }
}

bool TChunktRNS::WriteChunk(TStream& stream) {
    // The alpha values are copied into the body only when its size fits the array. A negative size
    // copies nothing.
    if (BodySize <= kMaxPaletteEntries) std::copy_n(AlphaValues.begin(), std::max(BodySize, 0), Body.begin());
    return WriteFramed(stream);
}

// Alpha values and the key flag come over only from a tRNS source, but the raw body is copied in
// every case.
void TChunktRNS::CopyFrom(const TChunk& source) {
    if (const auto* from = dynamic_cast<const TChunktRNS*>(&source)) {
        AlphaValues = from->AlphaValues;
        SingleKey = from->SingleKey;
    }
    CopyData(source);
}

}  // namespace tsk

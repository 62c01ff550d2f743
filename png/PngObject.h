// TPNGObject: a PNG picture held as its ordered list of chunks; the header chunk
// owns the decoded image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Bitmap.h"
#include "Clipboard.h"
#include "Graphics.h"
#include "PngChunks.h"
#include "SmallSet.h"

namespace tsk {

enum TFilter : uint8_t { FilterNone = 0, FilterSub = 1, FilterUp = 2, FilterAverage = 3, FilterPaeth = 4 };
// Bit n stands for filter n; FilterBit is that bit as a number, for masks.
using TFilterSet = TSmallSet<TFilter>;
constexpr uint8_t FilterBit(TFilter f) { return TFilterSet{f}.Bits(); }

enum class TTransparencyKind { NoTransparency, ColorKeyTransparency, AlphaTransparency };
using enum TTransparencyKind;

// The chunks of a picture in file order.
class TPNGList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    void Add(std::unique_ptr<TChunk> chunk) { items_.push_back(std::move(chunk)); }
    // nullptr at or past the count.
    TChunk* Item(int index) const;
    // Ignored at or past the count.
    void Put(int index, std::unique_ptr<TChunk> chunk);
    // New slots are empty until filled; 0 frees everything.
    void SetCount(int count);
    // Takes the last position holding the chunk out of the list.
    std::unique_ptr<TChunk> Remove(TChunk* chunk);
    void Clear() { items_.clear(); }

    // The first chunk whose class is T or derives from it.
    template <class T>
    T* FirstOf() const {
        for (const auto& item : items_)
            if (auto* chunk = dynamic_cast<T*>(item.get())) return chunk;
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<TChunk>> items_;
};

class TPNGObject : public TGraphic {
public:
    TPNGObject();
    ~TPNGObject() override;
    TPNGObject(const TPNGObject&) = delete;
    TPNGObject& operator=(const TPNGObject&) = delete;

    const char* ClassName() const override { return "TPNGObject"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TPNGObject>(); }

    void LoadFromStream(TStream& stream) override;
    // An empty object has nothing to write and raises EPNGHeaderNotPresent.
    void SaveToStream(TStream& stream) override;
    void CopyFrom(const TGraphic* source) override;
    void CopyInto(TGraphic* target) const override;
    void DrawInto(TCanvas& canvas, const TRect& rect) override;

    int Width() const override;
    int Height() const override;
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    bool Empty() const override { return ChunkList.Count() == 0; }
    HPALETTE Palette() const override;
    bool Transparent() const override;

    // A bitmap drawn from the picture, as CF_DIB bytes; and the reverse.
    void SaveToClipboardFormat(TClipboardFormat& format, std::vector<uint8_t>& data, HPALETTE& palette);
    void LoadFromClipboardFormat(TClipboardFormat format, const std::vector<uint8_t>& data, HPALETTE palette);

    // Outside the image: 0 on reading, ignored on writing.
    TColor PixelAt(int x, int y) const;
    void SetPixelAt(int x, int y, TColor color);

    void CopyFromPNG(const TPNGObject& source);
    // Rebuilds every chunk from the bitmap; a bitmap without pixels leaves the
    // object empty.
    void CopyFromBitmapHandle(const TBitmap& bitmap, bool transparent, TColor keyColor);

    TChunkIHDR& HeaderChunk() const;
    bool HasHeader() const;
    void DiscardChunks();
    // Bytes of one encoded row of the full width, and bytes per complete pixel.
    void PixelLayout(int& rowBytes, int& filterStep) const;
    TTransparencyKind TransparencyKind() const;
    TColor KeyColor() const;
    uint8_t* RowAddress(int y) const;

    int32_t ImageChunkLimit() const { return imageChunkLimit_; }
    void SetImageChunkLimit(int32_t value);

    std::array<uint8_t, 256> GammaLookup{};
    std::array<uint8_t, 256> InverseGammaLookup{};
    mutable HPALETTE CachedPalette;
    TFilterSet FilterSet = FilterBit(FilterSub);
    uint8_t DeflateLevel = 7;
    // zlib strategy for image data; run-length matching (Z_RLE) suits
    // filtered rows of previews, where speed matters more than size.
    int DeflateStrategy = 0;  // Z_DEFAULT_STRATEGY
    uint8_t InterlaceSetting = 0;
    // Image data is inflated with ISA-L where the build has it, zlib deciding
    // whatever is not plain sailing; false keeps to zlib alone.
    bool FastInflate = true;
    TPNGList ChunkList;
    // Bytes of compressed text inflated since the last DiscardChunks, so that
    // many small compressed texts cannot add up to gigabytes either.
    size_t InflatedTextBytes = 0;

private:
    void ResetGamma();
    void ReadChunks(TStream& stream);
    int32_t imageChunkLimit_ = kDefaultImageChunkLimit;
    static constexpr int32_t kDefaultImageChunkLimit = 65535;
};

// Encoded row length for w pixels, and bytes per complete pixel (0 for colour
// types without a layout).
size_t EncodedRowBytes(uint8_t colorType, uint8_t bitDepth, uint64_t width);
int FilterStepOf(uint8_t colorType, uint8_t bitDepth);

// The decoded pixels as RGBA, top row first: the colour-table entry for grey
// and palette images, the stored colour for RGB; alpha from the alpha plane,
// from the tRNS values of a palette image, else 255.
std::vector<uint8_t> DecodedRGBA(const TPNGObject& png);

// Registers "PNG" / "Portable Network Graphics" with the picture holder (done
// once at start-up, and by the library's static initialisation).
void RegisterPngFileFormat();

}  // namespace tsk

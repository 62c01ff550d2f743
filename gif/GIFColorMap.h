// GIF colour tables: up to 256 RGB entries, the global table of the header and
// the local table of a frame, and the fixed 216-colour palette.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Bitmap.h"
#include "GIFTypes.h"
#include "Streams.h"

namespace tsk {

class TGIFHeader;
class TGIFSubImage;
class TGIFImage;

// Usage of one colour-table entry (compaction).
struct TColorUsage {
    uint32_t Count = 0;
    int OldIndex = 0;
};
using TColorUsageTable = std::array<TColorUsage, 256>;
using TColorRemapTable = std::array<uint8_t, 256>;

class TGIFColorMap : public TGIFObject {
public:
    static constexpr int kMaxEntries = 256;

    TGIFColorMap() = default;
    ~TGIFColorMap() override = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    void MakeEmpty();
    void ReserveSlots(int count);
    int AppendColor(TColor color);
    int AppendUniqueColor(TColor color);
    void RemoveAt(int index);
    int FindColor(TColor color) const;
    // An index outside the table warns and answers entry 0 (an error when empty).
    TColor ColorAt(int index);
    int BitsNeeded() const;

    // Reads count entries (a short read raises "Premature end of data").
    void LoadFromStream(TStream& stream, int count);
    // Writes the entries and black ones up to 2^BitsNeeded; nothing when empty.
    void SaveToStream(TStream& stream) const;

    void TakePaletteEntries(const HPALETTE& palette);
    void ImportFromRGBQuads(const TRGBQuad* quads, int count);
    // The colour table of a device-independent bitmap.
    void ImportFromDIBSection(const TBitmap& bitmap);
    HPALETTE MakePalette() const;
    void CopyFrom(const TGIFColorMap& other);

    // Entry i as red, green, blue.
    const uint8_t* Entry(int index) const { return &Entries[static_cast<size_t>(index) * 3]; }
    uint8_t* Entry(int index) { return &Entries[static_cast<size_t>(index) * 3]; }

    virtual void Warn(uint8_t severity, const std::string& message) = 0;
    // Counting pixels per entry and remapping the pixels of the frames that use
    // this table; sorting by use and dropping unused entries (compaction).
    virtual void CountUsage(TColorUsageTable& usage) const = 0;
    virtual void RemapFrames(const TColorRemapTable& remap) = 0;
    virtual bool CompactColors();
    // Drops the palette made from this table and what was rendered with it;
    // every change of the entries calls it.
    virtual void DropDependentPalette() = 0;

    // Blocks of 3-byte entries, red, green, blue; SlotCapacity entries allocated.
    std::unique_ptr<uint8_t[]> Entries;
    int EntryCount = 0;
    int SlotCapacity = 0;
    bool IsSorted = false;

protected:
    void CountFramePixels(const TGIFSubImage& frame, TColorUsageTable& usage) const;
    static void RemapFramePixels(TGIFSubImage& frame, const TColorRemapTable& remap);
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* owner) : OwnerHeader(owner) {}
    void Warn(uint8_t severity, const std::string& message) override;
    void CountUsage(TColorUsageTable& usage) const override;
    void RemapFrames(const TColorRemapTable& remap) override;
    bool CompactColors() override;
    void DropDependentPalette() override;

    TGIFHeader* OwnerHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* owner) : OwnerFrame(owner) {}
    void Warn(uint8_t severity, const std::string& message) override;
    void CountUsage(TColorUsageTable& usage) const override;
    void RemapFrames(const TColorRemapTable& remap) override;
    void DropDependentPalette() override;

    TGIFSubImage* OwnerFrame;
};

// 216 entries, every combination of the steps 0, 51, ..., 255, red slowest and
// blue fastest, flags 0.
HPALETTE MakeWebSafePalette();

}  // namespace tsk

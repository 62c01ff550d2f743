/*
 * Colour tables keep packed red, green, blue triples in Entries, grown in steps and capped at 256
 * entries. Every change to the entries calls DropDependentPalette. The global table sends it to
 * the image, dropping the picture's palette and the renderings of frames without a local table,
 * while a local table drops its own frame's rendering. CountUsage and RemapFrames act on the pixel
 * indices of the frames that use a table: every frame for a local table, or only frames with an
 * empty local table for the global one.
 */
#include "GIFColorMap.h"

#include <algorithm>
#include <cstring>

#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFReader.h"

namespace tsk {

void TGIFColorMap::MakeEmpty() {
    Entries.reset();
    EntryCount = 0;
    SlotCapacity = 0;
    IsSorted = false;
    DropDependentPalette();
}

void TGIFColorMap::ReserveSlots(int count) {
    if (count < SlotCapacity) return;
    // Capacity rounds up to a multiple of 32, at least 16 and at most 256: 10 gives 16, 20 gives
    // 32, 33 gives 64, 300 gives 256.
    int capacity = count <= 16 ? 16 : (count + 31) / 32 * 32;
    capacity = std::min(capacity, kMaxEntries);
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity) * 3);
    // Existing entries are carried over, never more than the new block holds.
    if (Entries) std::memcpy(block.get(), Entries.get(), static_cast<size_t>(std::min(EntryCount, capacity)) * 3);
    Entries = std::move(block);
    SlotCapacity = capacity;
}

int TGIFColorMap::AppendColor(TColor color) {
    // A table already holding 256 entries raises instead of growing.
    if (EntryCount >= kMaxEntries) RaiseGIFError(sGIFColorTableOverflow);
    if (EntryCount >= SlotCapacity) ReserveSlots(EntryCount + 1);
    uint8_t* e = Entry(EntryCount);
    e[0] = GetRValue(color);
    e[1] = GetGValue(color);
    e[2] = GetBValue(color);
    // The index answered is the new entry's position, taken before the count grows.
    const int index = EntryCount++;
    IsSorted = false;
    DropDependentPalette();
    return index;
}

int TGIFColorMap::AppendUniqueColor(TColor color) {
    const int index = FindColor(color);
    // FindColor answers -1 when the colour is absent, and only then is it appended; an existing
    // match returns its index and leaves the table unchanged.
    return index >= 0 ? index : AppendColor(color);
}

void TGIFColorMap::RemoveAt(int index) {
    if (index < 0 || index >= EntryCount) RaiseGIFError(sGIFInvalidColorIndex);
    // Later entries shift down one slot; removing the last entry moves zero bytes.
    std::memmove(Entry(index), Entry(index + 1), static_cast<size_t>(EntryCount - index - 1) * 3);
    --EntryCount;
    IsSorted = false;
    DropDependentPalette();
}

int TGIFColorMap::FindColor(TColor color) const {
    const uint8_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    auto matches = [&](int i) {
        const uint8_t* e = Entry(i);
        return e[0] == r && e[1] == g && e[2] == b;
    };
    // A sorted table has its most used colours first; an unsorted one is
    // searched from its newest entry.
    if (IsSorted) {
        for (int i = 0; i < EntryCount; ++i)
            if (matches(i)) return i;
    } else {
        for (int i = EntryCount - 1; i >= 0; --i)
            if (matches(i)) return i;
    }
    // Not found, which is also the answer for an empty table.
    return -1;
}

TColor TGIFColorMap::ColorAt(int index) {
    // An out-of-range index only warns and falls back to entry 0, unless the table is empty, which
    // raises.
    if (index < 0 || index >= EntryCount) {
        Warn(kGIFWarningSeverity, sGIFInvalidColorIndex);
        if (EntryCount == 0) RaiseGIFError(sGIFColorTableEmpty);
        index = 0;
    }
    const uint8_t* e = Entry(index);
    return RGB(e[0], e[1], e[2]);
}

int TGIFColorMap::BitsNeeded() const {
    if (EntryCount == 0) return 0;
    // The smallest bit count, at least 1, whose power of two holds every entry: 1 or 2 entries
    // give 1, 3 or 4 give 2, 5 to 8 give 3, 256 gives 8.
    int bits = 1;
    while ((1 << bits) < EntryCount) ++bits;
    return bits;
}

void TGIFColorMap::LoadFromStream(TStream& stream, int count) {
    MakeEmpty();
    // A negative count reads nothing; more than 256 reads only 256 entries.
    count = std::clamp(count, 0, kMaxEntries);
    ReserveSlots(count);
    ReadExact(stream, Entries.get(), static_cast<size_t>(count) * 3);
    // The count is set only after the read, so a read that throws leaves the table empty.
    EntryCount = count;
    DropDependentPalette();
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
    if (EntryCount == 0) return;
    stream.WriteBuffer(Entries.get(), static_cast<size_t>(EntryCount) * 3);
    // With 5 entries, BitsNeeded is 3, so 8 slots are written and 3 black padding entries (9
    // bytes) follow.
    const int padding = (1 << BitsNeeded()) - EntryCount;
    // Zero-filled and sized for 256 entries, it covers the largest padding.
    static constexpr uint8_t kBlack[kMaxEntries * 3] = {};
    if (padding > 0) stream.WriteBuffer(kBlack, static_cast<size_t>(padding) * 3);
}

void TGIFColorMap::TakePaletteEntries(const HPALETTE& palette) {
    MakeEmpty();
    // A null palette gives an empty table, and a palette of more than 256 entries is cut to 256.
    const int count = palette ? std::min(palette->Count(), kMaxEntries) : 0;
    if (count > 0) {
        ReserveSlots(count);
        for (int i = 0; i < count; ++i) {
            const TPaletteEntry& p = palette->palPalEntry[static_cast<size_t>(i)];
            uint8_t* e = Entry(i);
            e[0] = p.peRed;
            e[1] = p.peGreen;
            e[2] = p.peBlue;
        }
        EntryCount = count;
    }
    DropDependentPalette();
}

void TGIFColorMap::ImportFromRGBQuads(const TRGBQuad* quads, int count) {
    MakeEmpty();
    // A zero or negative count leaves the table empty.
    count = std::min(count, kMaxEntries);
    if (count > 0) {
        ReserveSlots(count);
        for (int i = 0; i < count; ++i) {
            uint8_t* e = Entry(i);
            e[0] = quads[i].rgbRed;
            e[1] = quads[i].rgbGreen;
            e[2] = quads[i].rgbBlue;
        }
        EntryCount = count;
    }
    DropDependentPalette();
}

void TGIFColorMap::ImportFromDIBSection(const TBitmap& bitmap) {
    const std::vector<TRGBQuad>& colors = bitmap.ColorTable();
    ImportFromRGBQuads(colors.data(), static_cast<int>(colors.size()));
}

HPALETTE TGIFColorMap::MakePalette() const {
    if (EntryCount == 0) return nullptr;
    std::vector<TPaletteEntry> entries(static_cast<size_t>(EntryCount));
    for (int i = 0; i < EntryCount; ++i) {
        const uint8_t* e = Entry(i);
        // Each entry carries the PC_NOCOLLAPSE flag.
        entries[static_cast<size_t>(i)] = {e[0], e[1], e[2], PC_NOCOLLAPSE};
    }
    return CreatePalette(std::move(entries), 0x300);
}

void TGIFColorMap::CopyFrom(const TGIFColorMap& other) {
    // Copying onto itself would replace Entries before reading from them, so it returns early.
    if (&other == this) return;
    SlotCapacity = other.SlotCapacity;
    EntryCount = other.EntryCount;
    IsSorted = other.IsSorted;
    // The capacity is copied as well as the count, and a capacity of zero leaves Entries null.
    Entries = SlotCapacity > 0 ? std::make_unique<uint8_t[]>(static_cast<size_t>(SlotCapacity) * 3) : nullptr;
    if (EntryCount > 0) std::memcpy(Entries.get(), other.Entries.get(), static_cast<size_t>(EntryCount) * 3);
    DropDependentPalette();
}

void TGIFColorMap::CountFramePixels(const TGIFSubImage& frame, TColorUsageTable& usage) const {
    const uint8_t* p = frame.PixelData();
    const uint32_t n = frame.PixelDataSize();
    // Each pixel byte indexes the 256-slot usage table directly.
    for (uint32_t i = 0; i < n; ++i) ++usage[p[i]].Count;
}

void TGIFColorMap::RemapFramePixels(TGIFSubImage& frame, const TColorRemapTable& remap) {
    uint8_t* p = frame.PixelData();
    const uint32_t n = frame.PixelDataSize();
    for (uint32_t i = 0; i < n; ++i) p[i] = remap[p[i]];
    // The transparent colour index kept in the control extension is remapped too, so it names the
    // same colour as before.
    if (frame.HasTransparency && frame.ControlExt != nullptr)
        frame.ControlExt->ControlBlock[4] = remap[frame.ControlExt->ControlBlock[4]];
}

namespace {

void ResetUsage(TColorUsageTable& usage) {
    // Every count starts at 0 and OldIndex at the slot's own index i.
    for (int i = 0; i < static_cast<int>(usage.size()); ++i) usage[static_cast<size_t>(i)] = {0, i};
}

}  // namespace

void TGIFGlobalColorMap::Warn(uint8_t severity, const std::string& message) {
    OwnerHeader->OwnerImage->Warn(this, severity, message);
}

void TGIFGlobalColorMap::CountUsage(TColorUsageTable& usage) const {
    ResetUsage(usage);
    const TGIFImage& image = *OwnerHeader->OwnerImage;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const TGIFSubImage& frame = *image.Frame(i);
        // Frames with a non-empty local table are counted by that table, not by the global one.
        if (frame.LocalColors->EntryCount == 0) CountFramePixels(frame, usage);
    }
}

void TGIFGlobalColorMap::RemapFrames(const TColorRemapTable& remap) {
    TGIFImage& image = *OwnerHeader->OwnerImage;
    for (int i = 0; i < image.FrameCount(); ++i) {
        TGIFSubImage& frame = *image.Frame(i);
        if (frame.LocalColors->EntryCount == 0) RemapFramePixels(frame, remap);
    }
}

bool TGIFGlobalColorMap::CompactColors() {
    // Without any frames there is no usage to count, so nothing is compacted and the answer is
    // false.
    if (OwnerHeader->OwnerImage->FrameCount() == 0) return false;
    return TGIFColorMap::CompactColors();
}

void TGIFGlobalColorMap::DropDependentPalette() {
    TGIFImage& image = *OwnerHeader->OwnerImage;
    image.SetPalette(nullptr);
    // What was rendered with these colours: the frames without a table of
    // their own, and the composite, whose palette is the picture's.
    image.DropTablelessRendering();
    image.CompositeChanged();
}

void TGIFLocalColorMap::Warn(uint8_t severity, const std::string& message) {
    OwnerFrame->OwnerImage->Warn(this, severity, message);
}

void TGIFLocalColorMap::CountUsage(TColorUsageTable& usage) const {
    ResetUsage(usage);
    CountFramePixels(*OwnerFrame, usage);
}

void TGIFLocalColorMap::RemapFrames(const TColorRemapTable& remap) { RemapFramePixels(*OwnerFrame, remap); }

void TGIFLocalColorMap::DropDependentPalette() {
    OwnerFrame->SetPalette(nullptr);
    // Rendered with these colours even when no palette of them was kept.
    OwnerFrame->DropRendering();
    // Without a global table, the first frame's colours are the picture's.
    TGIFImage& image = *OwnerFrame->OwnerImage;
    // This table stands in for the picture's colours only when its frame is frame 0 and the global
    // table is empty.
    if (image.FrameCount() > 0 && image.Frame(0) == OwnerFrame && image.ScreenHeader->GlobalColors->EntryCount == 0)
        image.DropTablelessRendering();
}

HPALETTE MakeWebSafePalette() {
    std::vector<TPaletteEntry> entries;
    entries.reserve(216);
    // Blue varies fastest, so entry (r, g, b) sits at index r*36 + g*6 + b: for example, (255, 0,
    // 51) is at 5*36 + 0 + 1 = 181.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                entries.push_back(
                    {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51), 0});
    return CreatePalette(std::move(entries), 0x300);
}

}  // namespace tsk

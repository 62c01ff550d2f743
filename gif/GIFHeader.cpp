// The header item: logical screen descriptor and global colour table.
#include "GIFImage.h"

namespace tsk {

// The header owns its global colour map, which is built with the header as its owner.
TGIFHeader::TGIFHeader(TGIFImage* owner) : TGIFItem(owner), GlobalColors(std::make_unique<TGIFGlobalColorMap>(this)) {}

void TGIFHeader::MakeEmpty() {
    GlobalColors->MakeEmpty();
    ScreenDescriptor = {};
    OwnerImage->CompositeChanged();
}

void TGIFHeader::CopyFrom(const TGIFHeader& other) {
    if (&other == this) return;
    GlobalColors->CopyFrom(*other.GlobalColors);
    // The composite is told of the change only after both parts are copied.
    ScreenDescriptor = other.ScreenDescriptor;
    OwnerImage->CompositeChanged();
}

void TGIFHeader::CopyFrom(const TGIFColorMap& colors) {
    // MakeEmpty resets the screen descriptor as well, so only the colour table survives this copy.
    MakeEmpty();
    GlobalColors->CopyFrom(colors);
}

TGIFFormatVersion TGIFHeader::FormatVersion() const {
    // GIF89a is needed only for a sorted global table or a nonzero aspect ratio.
    return GlobalColors->IsSorted || ScreenDescriptor.AspectRatio != 0 ? fv89a : fv87a;
}

int TGIFHeader::IndexBits() const { return GlobalColors->BitsNeeded(); }

int TGIFHeader::ResolutionBits() const { return GlobalColors->BitsNeeded() - 1; }

TColor TGIFHeader::BackdropColor() { return GlobalColors->ColorAt(ScreenDescriptor.BackgroundIndex); }

void TGIFHeader::PreparePackedByte() {
    const bool hasTable = GlobalColors->EntryCount > 0;
    // An all-empty picture gives -1 for both sizes, which the field masks make 7.
    const int resolution = OwnerImage->ResolutionBits();
    const int size = hasTable ? GlobalColors->BitsNeeded() - 1 : OwnerImage->IndexBits() - 1;
    uint8_t packed = 0;
    if (hasTable) packed |= 0x80;
    if (hasTable && GlobalColors->IsSorted) packed |= 0x08;
    packed |= static_cast<uint8_t>((resolution & 0x07) << 4);
    // The size field n means 2^(n+1) entries: BitsNeeded 8 gives 7.
    packed |= static_cast<uint8_t>(size & 0x07);
    ScreenDescriptor.PackedFields = packed;
}

}  // namespace tsk

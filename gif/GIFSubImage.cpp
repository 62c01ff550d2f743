// The frame item: placement, pixel buffer, colour tables and palette, copying.
#include <algorithm>
#include <cstring>

#include "GIFExtensions.h"
#include "GIFImage.h"

namespace tsk {

namespace {

// Equal when both are the same handle, or when both exist with equal entries. Exactly one null
// counts as different.
bool SamePalette(const HPALETTE& a, const HPALETTE& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->palPalEntry == b->palPalEntry;
}

}  // namespace

TGIFSubImage::TGIFSubImage(TGIFImage* owner)
    : TGIFItem(owner),
      LocalColors(std::make_unique<TGIFLocalColorMap>(this)),
      ExtensionItems(std::make_unique<TGIFExtensionList>(owner)) {
    // 0x2C is the image-separator byte of the GIF format.
    Descriptor.Separator = 0x2C;
}

// A stamp of zero marks the frame as freed; DropRendering keeps it at zero.
TGIFSubImage::~TGIFSubImage() {
    *stamp_ = 0;
    // The extensions look back at this frame while they are freed.
    ExtensionItems->MakeEmpty();
    // Extensions still listed in extensions_ after the list is emptied lose their pointer back to
    // this frame.
    for (TGIFExtension* extension : extensions_) extension->OwnerFrame = nullptr;
}

void TGIFSubImage::MakeEmpty() {
    ExtensionItems->MakeEmpty();
    LocalColors->MakeEmpty();
    pixels_.Free();
    // Left and top are kept. Each size change reallocates, and a zero size allocates nothing.
    PlaceFrame(Left(), Top(), Width(), 0);
    PlaceFrame(Left(), Top(), 0, 0);
    HasTransparency = false;
    ControlExt = nullptr;
    DropRendering();
}

bool TGIFSubImage::HasNoPixels() const { return pixels_.empty() || Width() == 0 || Height() == 0; }

void TGIFSubImage::DropRendering() {
    // A frame being freed stays gone.
    if (*stamp_ != 0 && ++*stamp_ == 0) *stamp_ = 1;
    FrameBitmap.reset();
    TransparencyMask.reset();
    MaskStale = true;
    // An orphaned frame has no picture left to tell.
    if (OwnerImage != nullptr) OwnerImage->CompositeChanged();
}

// A size change reallocates the pixels and so drops them. A move only tells the picture. The
// screen then grows to hold the frame: a 100-wide screen with a frame at left 90 of width 20
// becomes 110 wide.
void TGIFSubImage::PlaceFrame(int left, int top, int width, int height) {
    const bool resized = width != Width() || height != Height();
    const bool moved = left != Left() || top != Top();
    Descriptor.Left = static_cast<uint16_t>(left);
    Descriptor.Top = static_cast<uint16_t>(top);
    Descriptor.Width = static_cast<uint16_t>(width);
    Descriptor.Height = static_cast<uint16_t>(height);
    if (resized) AllocatePixels();
    if (moved) OwnerImage->CompositeChanged();
    TGIFScreenDescriptor& screen = OwnerImage->ScreenHeader->ScreenDescriptor;
    bool warned = false;
    const bool grown = screen.ScreenWidth < Left() + Width() || screen.ScreenHeight < Top() + Height();
    if (screen.ScreenWidth < Left() + Width()) {
        // A screen of zero size is just set from the frame, without a warning.
        if (screen.ScreenWidth > 0) {
            Warn(kGIFWarningSeverity, sGIFImageWidthTooSmall);
            warned = true;
        }
        screen.ScreenWidth = static_cast<uint16_t>(Left() + Width());
    }
    if (screen.ScreenHeight < Top() + Height()) {
        if (screen.ScreenHeight > 0) {
            Warn(kGIFWarningSeverity, sGIFImageHeightTooSmall);
            warned = true;
        }
        screen.ScreenHeight = static_cast<uint16_t>(Top() + Height());
    }
    if (grown) OwnerImage->CompositeChanged();
    if (warned) Warn(kGIFWarningSeverity, sGIFExceedsScreen);
}

void TGIFSubImage::Report(TProgressStage stage, uint8_t percent, bool redrawNow, const std::string& message) {
    const TWatch watch(*this);
    OwnerImage->Progress(this, stage, percent, redrawNow, TRect{}, message);
    // The progress handler may change or free this frame; it is then abandoned with EGIFAbandoned
    // rather than used further.
    if (watch.Changed()) throw EGIFAbandoned();
}

void TGIFSubImage::Warn(uint8_t severity, const std::string& message) {
    const TWatch watch(*this);
    TGIFItem::Warn(severity, message);
    if (watch.Changed()) throw EGIFAbandoned();
}

TRect TGIFSubImage::FrameBounds() const { return {Left(), Top(), Left() + Width(), Top() + Height()}; }

int TGIFSubImage::IndexBits() const { return LocalColors->BitsNeeded(); }

int TGIFSubImage::ResolutionBits() const { return LocalColors->BitsNeeded() - 1; }

// Uses the local table if it has entries, else the global table if it has entries, else the empty
// local table.
TGIFColorMap& TGIFSubImage::ActiveColors() const {
    if (LocalColors->EntryCount > 0) return *LocalColors;
    TGIFColorMap& global = *OwnerImage->ScreenHeader->GlobalColors;
    if (global.EntryCount > 0) return global;
    return *LocalColors;
}

void TGIFSubImage::AllocatePixels(uint8_t fill) {
    DropRendering();
    pixels_.Free();
    const int64_t count = int64_t{Width()} * Height();
    // The budget is checked before anything is allocated. The old pixels are already freed, so a
    // frame that fails this check is left without pixels.
    if (count > kMaxFramePixels) RaiseGIFError(sGIFFrameTooLarge);
    if (count <= 0) return;
    pixels_.Allocate(static_cast<size_t>(count), fill == 0);
    if (fill != 0) std::memset(pixels_.data(), fill, pixels_.size());
}

void TGIFSubImage::EnsurePixels() {
    if (pixels_.empty()) AllocatePixels();
    // Still empty here means the width or height is zero.
    if (pixels_.empty()) RaiseGIFError(sGIFImageEmpty);
}

uint8_t* TGIFSubImage::RowAt(int y) {
    if (y < 0 || y >= Height()) RaiseGIFError(sGIFInvalidPixelCoordinates);
    EnsurePixels();
    // The caller may write through the row, so the rendering is dropped first. With width 10, row
    // 3 starts at byte 30.
    DropRendering();
    return pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(Width());
}

uint8_t& TGIFSubImage::PixelAt(int x, int y) {
    // Only x is checked here; RowAt checks y.
    if (x < 0 || x >= Width()) RaiseGIFError(sGIFInvalidPixelCoordinates);
    return RowAt(y)[x];
}

// Prefers the rendered bitmap's palette, then the cached one, then a web-safe palette when
// dithering, then one made from the local colours. With no local table it returns the picture's
// palette without caching it.
HPALETTE TGIFSubImage::Palette() {
    if (FrameBitmap) {
        if (HPALETTE p = FrameBitmap->Palette()) return p;
    }
    if (FramePalette) return FramePalette;
    if (OwnerImage->DitheringOn())
        FramePalette = MakeWebSafePalette();
    else if (LocalColors->EntryCount > 0)
        FramePalette = LocalColors->MakePalette();
    else
        return OwnerImage->TablelessFramePalette();
    return FramePalette;
}

void TGIFSubImage::SetPalette(HPALETTE palette) {
    if (palette == FramePalette) return;
    FramePalette = std::move(palette);
    // Only a rendered bitmap with different entries is dropped; its loss is reported once through
    // PaletteModified.
    if (FrameBitmap && !SamePalette(FramePalette, FrameBitmap->Palette())) {
        DropRendering();
        OwnerImage->PaletteModified = true;
        OwnerImage->Changed();
    }
}

void TGIFSubImage::CopyInto(TBitmap& target) { target.CopyFrom(RenderedBitmap()); }

void TGIFSubImage::CopyFrom(const TPicture& source) { CopyFrom(source.Graphic()); }

void TGIFSubImage::CopyFrom(const TGIFSubImage* source) {
    if (source == this) return;
    MakeEmpty();
    if (source == nullptr) return;
    // A frame without pixels still holds its extensions (a comment after the
    // last image, say), which would otherwise be lost from every copy.
    const bool empty = source->Empty();
    // Watched because the extension reading below runs warning handlers.
    const TWatch sourceWatch(*source);
    if (!empty) {
        Descriptor = source->Descriptor;
        HasTransparency = source->HasTransparency;
        AllocatePixels();
        // Copies no more than the smaller of the two buffers.
        std::memcpy(pixels_.data(), source->PixelData(), std::min<size_t>(pixels_.size(), source->PixelDataSize()));
        LocalColors->CopyFrom(*source->LocalColors);
    }
    if (source->ExtensionItems->ItemCount() > 0) {
        // Written and read back, so the copies pass the reader's checks.
        TMemoryStream buffer;
        source->ExtensionItems->SaveToStream(buffer);
        buffer.SetPosition(0);
        ExtensionItems->LoadFromStream(buffer, this);
        // Reading may warn, and the warning's handler may free the source.
        if (sourceWatch.Gone()) throw EGIFAbandoned();
    }
    if (empty) return;
    // The source's rendering is copied as well, so this frame need not render it again;
    // AllocatePixels above dropped this frame's own rendering.
    if (source->FrameBitmap) {
        FrameBitmap = std::make_unique<TBitmap>();
        FrameBitmap->CopyFrom(source->FrameBitmap.get());
    }
}

// A sorted colour table or any extension needs the 89a format; otherwise 87a is enough.
TGIFFormatVersion TGIFSubImage::FormatVersion() const {
    return LocalColors->IsSorted || ExtensionItems->ItemCount() > 0 ? fv89a : fv87a;
}

}  // namespace tsk

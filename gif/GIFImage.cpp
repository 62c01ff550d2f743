// The picture: construction and clearing, size and palette, frames, copying
// between GIF pictures, warnings and the unit's registration.
#include "GIFImage.h"

#include <algorithm>

#include "GIFExtensions.h"

namespace tsk {

namespace {

// Distinct handles are equal when their entries match; a null handle equals only another null one.
bool SamePalette(const HPALETTE& a, const HPALETTE& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->palPalEntry == b->palPalEntry;
}

// Registered once for the program; the picture holder then knows ".gif" and
// the "GIF Image" clipboard format.
struct TGIFUnit {
    TGIFUnit() {
        // Runs during static initialization; the destructor unregisters both formats at program
        // end.
        TPicture::RegisterFileFormat("GIF", sGIFClipboardFormatName, [] { return std::make_unique<TGIFImage>(); });
        TPicture::RegisterClipboardFormat(sGIFClipboardFormatName, [](const std::vector<uint8_t>& data) {
            auto image = std::make_unique<TGIFImage>();
            image->LoadFromClipboardFormat(TGIFImage::GIFClipboardFormat(), &data);
            return std::unique_ptr<TGraphic>(std::move(image));
        });
    }
    ~TGIFUnit() {
        TPicture::UnregisterClipboardFormat(sGIFClipboardFormatName);
        TPicture::UnregisterFileFormat("GIF");
    }
};
const TGIFUnit unit;

}  // namespace

TGIFImage::TGIFImage()
    : FrameList(std::make_unique<TGIFImageList>(this)), ScreenHeader(std::make_unique<TGIFHeader>(this)) {
    MakeEmpty();
}

TGIFImage::~TGIFImage() {
    // Painters are stopped first. Clearing alive_ then makes any CheckAlive that holds a copy of
    // it throw EGIFAbandoned.
    StopAllPainters();
    *alive_ = false;
    ForgetPainters();
    ClearModel();
    // Items that outlive the picture get a null OwnerImage, so their own destructors leave the
    // picture alone.
    for (TGIFItem* item : items_) item->OwnerImage = nullptr;
}

void TGIFImage::CheckAlive(const std::shared_ptr<const bool>& alive) {
    if (!*alive) throw EGIFAbandoned();
}

void TGIFImage::MakeEmpty() {
    // The wait serves the painters' calls, whose handlers may free us.
    const std::shared_ptr<const bool> alive = alive_;
    StopAllPainters();
    CheckAlive(alive);
    ClearModel();
}

void TGIFImage::ClearModel() {
    DropComposite();
    FrameList->MakeEmpty();
    ScreenHeader->GlobalColors->MakeEmpty();
    ScreenHeader->ScreenDescriptor.ScreenWidth = 0;
    ScreenHeader->ScreenDescriptor.ScreenHeight = 0;
    // With no global table and no frames, both sizes come out as -1 and end up as 7 in the packed
    // byte.
    ScreenHeader->PreparePackedByte();
    CachedPalette = nullptr;
}

void TGIFImage::SetWidth(int value) {
    // Every frame's right edge must fit: a frame at left 10 with width 20 needs at least 30. The
    // check runs before the no-change return.
    for (int i = 0; i < FrameCount(); ++i)
        if (value < Frame(i)->Left() + Frame(i)->Width()) RaiseGIFError(sGIFImageWidthTooSmall);
    if (value == Width()) return;
    ScreenHeader->ScreenDescriptor.ScreenWidth = static_cast<uint16_t>(value);
    DropComposite();
    Changed();
}

void TGIFImage::SetHeight(int value) {
    for (int i = 0; i < FrameCount(); ++i)
        if (value < Frame(i)->Top() + Frame(i)->Height()) RaiseGIFError(sGIFImageHeightTooSmall);
    if (value == Height()) return;
    ScreenHeader->ScreenDescriptor.ScreenHeight = static_cast<uint16_t>(value);
    DropComposite();
    Changed();
}

bool TGIFImage::DitheringOn() const {
    // Read at each use: the application learns its screen's depth after start-up.
    return PaintOptions.Contains(poDitherOnPalette) &&
           (!PaintOptions.Contains(poDitherOnlyIf8Bit) || ScreenBitsPerPixel() < 9);
}

void TGIFImage::DropTablelessRendering() {
    // Frames without a local table render through the picture's palette, so only those are
    // dropped.
    for (int i = 0; i < FrameCount(); ++i)
        if (Frame(i)->LocalColors->EntryCount == 0) Frame(i)->DropRendering();
}

HPALETTE TGIFImage::Palette() const { return const_cast<TGIFImage*>(this)->QueryPalette(true); }

HPALETTE TGIFImage::TablelessFramePalette() { return QueryPalette(false); }

HPALETTE TGIFImage::QueryPalette(bool withComposite) {
    // A frame without a table of its own asks the picture back; with no global
    // table either, that second question has no answer.
    if (InPaletteQuery) RaiseGIFError(sGIFNoColorTable);
    InPaletteQuery = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{InPaletteQuery};

    // Sources are tried in this order: the composite's palette (only for Palette()), the cache,
    // web-safe when dithering, the global table, then the first frame. Only the web-safe and
    // global-table results are cached.
    if (CompositeBitmap && withComposite) {
        if (HPALETTE p = CompositeBitmap->Palette()) return p;
    }
    if (CachedPalette) return CachedPalette;
    if (DitheringOn()) {
        CachedPalette = MakeWebSafePalette();
        return CachedPalette;
    }
    if (ScreenHeader->GlobalColors->EntryCount > 0) {
        CachedPalette = ScreenHeader->GlobalColors->MakePalette();
        return CachedPalette;
    }
    if (FrameCount() == 0) return nullptr;
    return Frame(0)->Palette();
}

void TGIFImage::SetPalette(HPALETTE palette) {
    if (palette == CachedPalette) return;
    CachedPalette = std::move(palette);
    // Worked out before the renderings are dropped. Changed fires only when a composite existed
    // and showed a different palette.
    const bool shown = CompositeBitmap && !SamePalette(CachedPalette, CompositeBitmap->Palette());
    DropTablelessRendering();
    if (shown) {
        DropComposite();
        PaletteModified = true;
        Changed();
    }
}

int TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
    // A frame built for another picture raises instead of joining this one.
    if (!frame || frame->OwnerImage != this) RaiseGIFError(sGIFUnsupportedObject);
    const int index = FrameList->Append(std::move(frame));
    DropComposite();
    Changed();
    return index;
}

int TGIFImage::AddFrame(const TGraphic* picture) {
    if (picture == nullptr) RaiseGIFError(sGIFUnsupportedObject);
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->CopyFrom(picture);
    return AddFrame(std::move(frame));
}

TGIFFormatVersion TGIFImage::FormatVersion() const {
    TGIFFormatVersion version = fvNone;
    // The loop stops at fv89a because nothing ranks higher; with no frames the result is fvNone.
    for (int i = 0; i < FrameCount() && version != fv89a; ++i) version = std::max(version, Frame(i)->FormatVersion());
    return version;
}

int TGIFImage::ResolutionBits() const {
    int bits = ScreenHeader->ResolutionBits();
    for (int i = 0; i < FrameCount(); ++i) bits = std::max(bits, Frame(i)->ResolutionBits());
    return bits;
}

int TGIFImage::IndexBits() const {
    int bits = ScreenHeader->IndexBits();
    for (int i = 0; i < FrameCount(); ++i) bits = std::max(bits, Frame(i)->IndexBits());
    return bits;
}

TColor TGIFImage::BackdropColor() { return ScreenHeader->BackdropColor(); }

void TGIFImage::Warn(TGIFObject* sender, uint8_t severity, const std::string& message) {
    if (!OnGIFWarning) return;
    // The handler may destroy the picture. The local copy lets CheckAlive notice that after the
    // call and throw EGIFAbandoned rather than go on.
    const std::shared_ptr<const bool> alive = alive_;
    OnGIFWarning(sender, severity, message);
    CheckAlive(alive);
}

void TGIFImage::Progress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                         const std::string& msg) {
    if (!OnProgress) return;
    const std::shared_ptr<const bool> alive = alive_;
    TGraphic::Progress(sender, stage, percent, redrawNow, r, msg);
    CheckAlive(alive);
}

void TGIFImage::Changed() {
    const std::shared_ptr<const bool> alive = alive_;
    TGraphic::Changed();
    CheckAlive(alive);
}

void TGIFImage::CopyFrom(const TGraphic* source) {
    if (source == this) return;
    if (source == nullptr) {
        MakeEmpty();
        return;
    }
    // A GIF source is copied structurally; any other graphic is converted into a single frame.
    if (const auto* gif = dynamic_cast<const TGIFImage*>(source)) {
        CopyFromGIF(*gif);
        return;
    }
    MakeEmpty();
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
        frame->CopyFrom(source);
    } catch (const EConvertError&) {
        // Pictures that cannot be converted may still know how to copy
        // themselves into a GIF picture.
        frame.reset();
        // The picture stays empty from MakeEmpty; the base class gives the source its chance to
        // copy itself in.
        TGraphic::CopyFrom(source);
        return;
    }
    AddFrame(std::move(frame));
}

void TGIFImage::CopyFromGIF(const TGIFImage& source) {
    // The handlers may free the source as well as this picture.
    const std::shared_ptr<const bool> sourceAlive = source.alive_;
    MakeEmpty();
    // The copy reports to the source's handlers, and to none afterwards.
    OnProgress = source.OnProgress;
    OnGIFWarning = source.OnGIFWarning;
    try {
        Progress(TProgressStage::psStarting, 0, false, TRect{}, sGIFCopying);
        CheckAlive(sourceAlive);
        ScreenHeader->CopyFrom(*source.ScreenHeader);
        PainterPriority = source.PainterPriority;
        PaintBackgroundColor = source.PaintBackgroundColor;
        PaintOptions = source.PaintOptions;
        ReductionMethod = source.ReductionMethod;
        DitherKind = source.DitherKind;
        const int count = source.FrameCount();
        for (int i = 0; i < count; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->CopyFrom(source.Frame(i));
            AddFrame(std::move(frame));
            // The percent counts finished frames: frame 1 of 3 gives 33.
            Progress(TProgressStage::psRunning, static_cast<uint8_t>(MulDiv(i + 1, 100, count)), false, TRect{},
                     sGIFCopying);
            CheckAlive(sourceAlive);
        }
    } catch (const EGIFAbandoned&) {
        throw;
    } catch (...) {
        Progress(TProgressStage::psEnding, 0, false, TRect{}, sGIFCopying);
        OnProgress = nullptr;
        OnGIFWarning = nullptr;
        throw;
    }
    Progress(TProgressStage::psEnding, 100, false, TRect{}, sGIFCopying);
    OnProgress = nullptr;
    OnGIFWarning = nullptr;
}

void TGIFImage::CopyInto(TGraphic* target) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(target)) {
        // A bitmap target receives the fully rendered picture; any other target goes to the base
        // class.
        bitmap->CopyFrom(const_cast<TGIFImage*>(this)->RenderedBitmap());
        return;
    }
    TGraphic::CopyInto(target);
}

}  // namespace tsk

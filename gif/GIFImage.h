// The GIF picture and the items of a GIF file: header with logical screen and
// global colour table, frames with their extensions, local colour table and
// pixel indices, the trailer, and the lists that own them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Bitmap.h"
#include "Clipboard.h"
#include "GIFColorMap.h"
#include "GIFTypes.h"
#include "Graphics.h"
#include "Picture.h"
#include "Streams.h"
#include "Threads.h"

namespace tsk {

class TGIFImage;
class TGIFSubImage;
class TGIFList;
class TGIFExtension;
class TGIFGraphicControlExtension;
class TGIFPainter;
class TPainterClock;

using TGIFPainterEvent = std::function<void(TGIFPainter* Sender)>;

// Raised where a handler freed the picture, or freed or changed the frame, that
// the running operation works on: the operation unwinds without touching them.
// Silent like every EAbort; draws catch it and draw nothing.
class EGIFAbandoned : public EAbort {};

// Base of every item that has a place in the file. An item that outlives its
// picture (detached from the lists, or never added) is orphaned when the
// picture goes: OwnerImage becomes none, and the item can then only be freed.
class TGIFItem : public TGIFObject {
public:
    explicit TGIFItem(TGIFImage* owner);
    // Freeing an item first removes it from the list that holds it.
    ~TGIFItem() override;
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;

    virtual TGIFFormatVersion FormatVersion() const { return fv87a; }
    // Reports through the picture, with this item as the sender.
    virtual void Warn(uint8_t severity, const std::string& message);
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    void SaveToFilePath(const std::string& path);
    void LoadFromFilePath(const std::string& path);

    TGIFImage* OwnerImage;

private:
    friend class TGIFList;
    TGIFList* holder_ = nullptr;
};

// An ordered list that owns its items.
class TGIFList : public TGIFObject {
public:
    explicit TGIFList(TGIFImage* owner) : OwnerImage(owner) {}
    ~TGIFList() override;
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;

    int ItemCount() const { return static_cast<int>(ItemStore.size()); }
    TGIFItem* ItemAt(int index) const;
    int Append(std::unique_ptr<TGIFItem> item);
    void DeleteAt(int index);
    // Removes the item without freeing it.
    std::unique_ptr<TGIFItem> Detach(TGIFItem* item);
    // Frees the items one by one from the front.
    void MakeEmpty();
    int IndexOf(const TGIFItem* item) const;

    virtual void Warn(uint8_t severity, const std::string& message);
    virtual void SaveToStream(TStream& stream);

    TGIFImage* OwnerImage;

protected:
    // After items were added or removed.
    virtual void ItemsChanged() {}
    std::vector<std::unique_ptr<TGIFItem>> ItemStore;

private:
    friend class TGIFItem;
    void Forget(TGIFItem* item);
};

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFSubImage* Frame(int index) const;
    void LoadFromStream(TStream& stream, TGIFImage* parent);

protected:
    // The picture's composite shows the frames; without a global table the
    // picture's colours are the first frame's.
    void ItemsChanged() override;

private:
    const TGIFItem* first_ = nullptr;
};

class TGIFExtensionList : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFExtension* Extension(int index) const;
    void LoadFromStream(TStream& stream, TGIFSubImage* parent);
};

// The logical screen descriptor, 7 bytes in the file.
struct TGIFScreenDescriptor {
    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    uint8_t PackedFields = 0;  // bit 7 table, 4-6 resolution, 3 sorted, 0-2 size
    uint8_t BackgroundIndex = 0;
    uint8_t AspectRatio = 0;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* owner);

    void MakeEmpty();
    void CopyFrom(const TGIFHeader& other);
    // Clears the header and takes the table as its global table.
    void CopyFrom(const TGIFColorMap& colors);
    TGIFFormatVersion FormatVersion() const override;
    int IndexBits() const;
    int ResolutionBits() const;
    TColor BackdropColor();
    // Rebuilds the packed byte from the model, as it is written.
    void PreparePackedByte();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;

    TGIFScreenDescriptor ScreenDescriptor;
    std::unique_ptr<TGIFGlobalColorMap> GlobalColors;
};

// The image descriptor, 10 bytes in the file.
struct TGIFImageDescriptor {
    uint8_t Separator = 0;
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PackedFields = 0;  // bit 7 table, 6 interlaced, 5 sorted, 0-2 size
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* owner);
    ~TGIFSubImage() override;

    void MakeEmpty();
    bool HasNoPixels() const;
    bool Empty() const { return HasNoPixels(); }

    int Left() const { return Descriptor.Left; }
    int Top() const { return Descriptor.Top; }
    int Width() const { return Descriptor.Width; }
    int Height() const { return Descriptor.Height; }
    void SetLeft(int value) { PlaceFrame(value, Top(), Width(), Height()); }
    void SetTop(int value) { PlaceFrame(Left(), value, Width(), Height()); }
    void SetWidth(int value) { PlaceFrame(Left(), Top(), value, Height()); }
    void SetHeight(int value) { PlaceFrame(Left(), Top(), Width(), value); }
    void PlaceFrame(int left, int top, int width, int height);
    TRect FrameBounds() const;

    // What an operation sees of the frame across a call out: whether the
    // frame still exists, and whether anything of it changed.
    class TWatch {
    public:
        explicit TWatch(const TGIFSubImage& frame) : stamp_(frame.stamp_), seen_(*stamp_) {}
        bool Gone() const { return *stamp_ == 0; }
        bool Changed() const { return *stamp_ != seen_; }

    private:
        std::shared_ptr<const uint32_t> stamp_;
        uint32_t seen_;
    };
    // Reports on the picture's progress handler with the frame as the sender;
    // raises EGIFAbandoned when the handler freed the picture or freed or
    // changed the frame.
    void Report(TProgressStage stage, uint8_t percent, bool redrawNow, const std::string& message);
    // The same for warnings.
    void Warn(uint8_t severity, const std::string& message) override;
    bool IsInterlaced() const { return (Descriptor.PackedFields & 0x40) != 0; }
    int IndexBits() const;
    int ResolutionBits() const;
    // The local table when it has entries, else the global one when it has
    // entries, else the (empty) local table.
    TGIFColorMap& ActiveColors() const;

    // width x height bytes, each set to fill; none when the product is 0.
    void AllocatePixels(uint8_t fill = 0);
    void EnsurePixels();
    // The buffer itself, for the codec's own loops: whoever writes through it
    // calls DropRendering.
    uint8_t* PixelData() { return pixels_.data(); }
    const uint8_t* PixelData() const { return pixels_.data(); }
    uint32_t PixelDataSize() const { return static_cast<uint32_t>(pixels_.size()); }
    // Access for writing: what was rendered from the pixels is dropped.
    uint8_t* RowAt(int y);
    uint8_t& PixelAt(int x, int y);

    HPALETTE Palette();
    void SetPalette(HPALETTE palette);

    // Rendering and drawing. RenderedBitmap is none for an empty frame and
    // when the progress handler cancels the rendering (EAbort).
    TBitmap* RenderedBitmap();
    bool MaskReady();
    void DrawFrame(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);
    TRect PlaceInRect(const TRect& rect) const;
    void CopyInto(TBitmap& target);

    void CopyFrom(const TGIFSubImage* source);
    // Any other picture: conversion.
    void CopyFrom(const TGraphic* source);
    // The picture the holder holds.
    void CopyFrom(const TPicture& source);
    // Drops what was made from the frame's pixels, colours, transparency and
    // place: its bitmap and mask, and the picture's composite. Every change to
    // one of them calls it; the next draw makes them again.
    void DropRendering();
    TGIFFormatVersion FormatVersion() const override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;

    std::unique_ptr<TBitmap> FrameBitmap;
    // 1 bit per pixel, 1 = transparent; only when a pixel is transparent.
    std::unique_ptr<TBitmap> TransparencyMask;
    bool MaskStale = true;
    HPALETTE FramePalette;
    std::unique_ptr<TGIFLocalColorMap> LocalColors;
    TGIFImageDescriptor Descriptor;
    std::unique_ptr<TGIFExtensionList> ExtensionItems;
    bool HasTransparency = false;
    // The first graphic control extension made for this frame (owned by ExtensionItems).
    TGIFGraphicControlExtension* ControlExt = nullptr;

private:
    friend class TGIFExtension;
    std::unique_ptr<TBitmap> MakePlainFrameBitmap();
    std::unique_ptr<TBitmap> MakeDitheredFrameBitmap();
    TPixelBuffer pixels_;
    // 0 once the frame is gone; else counts the changes DropRendering sees.
    std::shared_ptr<uint32_t> stamp_ = std::make_shared<uint32_t>(1);
    // The extensions made for this frame that still exist, in its list or
    // not: they are orphaned when the frame goes first.
    std::unordered_set<TGIFExtension*> extensions_;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
};

class TGIFImage : public TGraphic {
    friend class TGIFItem;
    // The items made for this picture that still exist, orphaned when it goes.
    // Declared first: the header joins it while the picture is being made.
    std::unordered_set<TGIFItem*> items_;

public:
    TGIFImage();
    ~TGIFImage() override;

    const char* ClassName() const override { return "TGIFImage"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TGIFImage>(); }

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void CopyFrom(const TGraphic* source) override;
    // The picture the holder holds.
    void CopyFrom(const TPicture& source) { CopyFrom(source.Graphic()); }
    // Only into a platform bitmap, which copies RenderedBitmap.
    void CopyInto(TGraphic* target) const override;
    void DrawInto(TCanvas& canvas, const TRect& rect) override;

    int Width() const override { return ScreenHeader->ScreenDescriptor.ScreenWidth; }
    int Height() const override { return ScreenHeader->ScreenDescriptor.ScreenHeight; }
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    bool Empty() const override { return FrameList->ItemCount() == 0; }
    HPALETTE Palette() const override;
    void SetPalette(HPALETTE palette) override;
    // The palette of a frame without a table of its own: the picture's, but
    // never the composite's, which may hold the first frame's own table.
    HPALETTE TablelessFramePalette();

    void MakeEmpty();
    int FrameCount() const { return FrameList->ItemCount(); }
    TGIFSubImage* Frame(int index) const { return FrameList->Frame(index); }
    // A frame of this picture; any other picture is converted into a new frame.
    int AddFrame(std::unique_ptr<TGIFSubImage> frame);
    int AddFrame(const TGraphic* picture);
    TGIFFormatVersion FormatVersion() const;
    int ResolutionBits() const;
    int IndexBits() const;
    TColor BackdropColor();
    // The warning, progress and change notifications raise EGIFAbandoned when
    // their handler freed the picture.
    virtual void Warn(TGIFObject* sender, uint8_t severity, const std::string& message);
    using TGraphic::Progress;
    // True while the picture exists: code that calls handlers keeps a copy
    // and raises EGIFAbandoned (CheckAlive) once the picture is gone.
    std::shared_ptr<const bool> AliveToken() const { return alive_; }
    static void CheckAlive(const std::shared_ptr<const bool>& alive);
    void Progress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                  const std::string& msg) override;
    void Changed() override;

    // Frames without a table of their own are rendered with the picture's
    // palette; when it changes, they are rendered again.
    void DropTablelessRendering();
    // Whether frames are rendered against the fixed 216-colour palette.
    bool DitheringOn() const;

    // The whole-picture bitmap: the first frame on the logical screen. None
    // when a handler cancelled its rendering, or freed or changed the frame.
    TBitmap* RenderedBitmap();
    void PrepareComposite();
    // Stops the active painter and drops the composite; during a draw the
    // composite is kept aside until the outermost draw of the picture ends.
    void DropComposite();
    // What the composite shows has changed: it is dropped when there is one.
    void CompositeChanged();
    void DrawComposite(TCanvas& canvas, const TRect& rect);

    // Animation painters. CreatePainter stores the painter at ownerSlot and
    // returns it suspended when it is threaded; otherwise it paints at once
    // and returns none. The clock defaults to the system's.
    TGIFPainter* CreatePainter(TGIFPainter** ownerSlot, TCanvas& canvas, TGIFPaintOptions options, const TRect& rect,
                               TPainterClock* clock = nullptr);
    void StartPainter(TGIFPainter* painter);
    void StopActivePainter();
    void StopAllPainters();

    // Clipboard: the "GIF Image" format holds a GIF file's bytes; CF_DIB a bitmap.
    static TClipboardFormat GIFClipboardFormat();
    void LoadFromClipboardFormat(TClipboardFormat format, const std::vector<uint8_t>* data = nullptr);
    // Adds the GIF bytes to the clipboard and returns the whole-picture
    // bitmap's clipboard data (format, palette) for the caller to place.
    std::vector<uint8_t> SaveToClipboardFormat(TClipboardFormat& format, HPALETTE& palette);

    // A draw of the picture (the draw operation, or a painter's main-thread
    // call): composites dropped meanwhile are freed, and the composite's change
    // notification is given, when the outermost one ends (End, on success).
    // End raises EGIFAbandoned when the notification's handler freed the picture.
    class TDraw {
    public:
        explicit TDraw(TGIFImage& image);
        ~TDraw();
        TDraw(const TDraw&) = delete;
        TDraw& operator=(const TDraw&) = delete;
        void End();

    private:
        void Leave();
        TGIFImage& image_;
        std::shared_ptr<const bool> alive_;
        bool left_ = false;
    };

    bool InDraw = false;
    bool InPaletteQuery = false;
    std::unique_ptr<TGIFImageList> FrameList;
    std::unique_ptr<TGIFHeader> ScreenHeader;
    HPALETTE CachedPalette;
    TThreadList<TGIFPainter*> PainterList;
    TGIFPaintOptions PaintOptions = GIFDefaultPaintOptions;
    TReductionMethod ReductionMethod = GIFDefaultReductionMethod;
    int ReductionBitDepth = GIFDefaultReductionBitDepth;
    TDitherKind DitherKind = GIFDefaultDitherKind;
    TGIFEncoderKind EncoderKind = GIFDefaultEncoderKind;
    TGIFWarning OnGIFWarning;
    std::unique_ptr<TBitmap> CompositeBitmap;
    TGIFPainter* ActivePainter = nullptr;
    TThreadPriority PainterPriority = GIFDefaultPainterPriority;
    int PlaybackSpeed = GIFDefaultPlaybackSpeed;
    TColor PaintBackgroundColor = GIFDefaultPaintBackgroundColor;
    TGIFPainterEvent OnPaintStart, OnPaintFrame, OnFramePainted, OnPaintLoop, OnPaintEnd;

private:
    HPALETTE QueryPalette(bool withComposite);
    void DrawModel(TCanvas& canvas, const TRect& rect);
    void DrawAnimation(TCanvas& canvas, const TRect& rect);
    // Destruction: painters still listed lose their picture.
    void ForgetPainters();
    void CopyFromGIF(const TGIFImage& source);
    // The model emptied; runs no handler.
    void ClearModel();
    // The composite's change notification becomes the picture's.
    void InstallComposite(std::unique_ptr<TBitmap> composite);

    // True while the picture exists. Code that runs handlers (which may free
    // the picture) keeps a copy and looks at it before touching the picture again.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int draws_ = 0;
    std::vector<std::unique_ptr<TBitmap>> retired_;
    bool compositeChangePending_ = false;
};

}  // namespace tsk

// Rendering frames into bitmaps with transparency masks, drawing them scaled or
// tiled, the whole-picture bitmap and the picture's draw operation.
#include "GIFRender.h"

#include <cstring>
#include <vector>

#include "DIB.h"
#include "GIFExtensions.h"
#include "GIFImage.h"

namespace tsk {

namespace {

// Sets the mask bit of every pixel of the row whose index is t; returns
// whether any was set. Bit 7 of byte 0 is the leftmost pixel.
bool MarkTransparent(const uint8_t* pixels, int width, uint8_t t, uint8_t* mask) {
    uint8_t any = 0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        uint8_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = static_cast<uint8_t>(bits | ((pixels[x + i] == t) << (7 - i)));
        mask[x >> 3] = bits;
        any |= bits;
    }
    for (; x < width; ++x) {
        if (pixels[x] == t) {
            mask[x >> 3] = static_cast<uint8_t>(mask[x >> 3] | (0x80 >> (x & 7)));
            any = 1;
        }
    }
    return any != 0;
}

}  // namespace

int MaskRowBytes(int width) { return RowBytes(width, 1, 16); }

std::unique_ptr<TBitmap> MakeMaskBitmap(const std::vector<uint8_t>& rows, int width, int height) {
    auto mask = std::make_unique<TBitmap>(width, height, TPixelFormat::pf1bit);
    mask->SetColorTable({TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}});
    const size_t stride = static_cast<size_t>(MaskRowBytes(width));
    const size_t used = (static_cast<size_t>(width) + 7) / 8;
    for (int y = 0; y < height; ++y) std::memcpy(mask->ScanLine(y), &rows[static_cast<size_t>(y) * stride], used);
    return mask;
}

void MaskedStretchCopy(TCanvas& target, int x, int y, int w, int h, const TBitmap& source, int sx, int sy, int sw,
                       int sh, const TBitmap& mask, int mx, int my) {
    target.MaskedStretchBlt(Rect(x, y, x + w, y + h), source, Rect(sx, sy, sx + sw, sy + sh), mask, mx, my);
}

TBitmap* TGIFSubImage::RenderedBitmap() {
    if (FrameBitmap) return FrameBitmap.get();
    if (Empty()) return nullptr;
    TGIFImage& image = *OwnerImage;
    // The handlers may free or change this frame: it is looked at again only
    // while it exists, and a rendering it outlived is not kept.
    const TWatch frameGone(*this);
    auto finish = [&](uint8_t percent) {
        // A palette change is reported once, by the first rendering after it.
        const bool modified = image.PaletteModified;
        image.PaletteModified = false;
        Report(TProgressStage::psEnding, percent, modified, sGIFRendering);
        if (!modified) return;
        const TWatch watch(*this);
        image.Changed();
        if (watch.Changed()) throw EGIFAbandoned();
    };
    std::unique_ptr<TBitmap> bitmap;
    try {
        Report(TProgressStage::psStarting, 0, false, sGIFRendering);
        try {
            bitmap = image.DitheringOn() ? MakeDitheredFrameBitmap() : MakePlainFrameBitmap();
        } catch (const EGIFAbandoned&) {
            throw;
        } catch (...) {
            finish(0);
            throw;
        }
        finish(100);
    } catch (const EAbort&) {
        if (frameGone.Gone()) throw;
        // The progress handler cancelled, or changed the frame or freed the
        // picture: no bitmap, and the mask that may have been made with it is
        // made again next time.
        TransparencyMask.reset();
        MaskStale = true;
        return nullptr;
    } catch (...) {
        if (frameGone.Gone()) throw;
        TransparencyMask.reset();
        MaskStale = true;
        throw;
    }
    FrameBitmap = std::move(bitmap);
    return FrameBitmap.get();
}

std::unique_ptr<TBitmap> TGIFSubImage::MakePlainFrameBitmap() {
    const int width = Width(), height = Height();
    auto bitmap = std::make_unique<TBitmap>();
    if (int64_t{width} * height > kSmallBitmapPixels) bitmap->SetPixelFormat(TPixelFormat::pf1bit);

    const bool makeMask = MaskStale && HasTransparency;
    MaskStale = false;
    const uint8_t t = ControlExt != nullptr ? static_cast<uint8_t>(ControlExt->TransparentColorIndex()) : 0;
    const size_t maskStride = static_cast<size_t>(MaskRowBytes(width));
    std::vector<uint8_t> mask;
    if (makeMask) {
        TransparencyMask.reset();
        mask.assign(maskStride * static_cast<size_t>(height), 0);
    }
    bool anyTransparent = false;

    TDIBWriter writer(*bitmap, Palette(), width, height, TPixelFormat::pf8bit);
    const uint8_t* row = PixelData();
    for (int y = 0; y < height; ++y, row += width) {
        if (y % kProgressRowStep == 0)
            Report(TProgressStage::psRunning, static_cast<uint8_t>(MulDiv(y, 100, height)), false, sGIFRendering);
        std::memcpy(writer.ScanLine(y), row, static_cast<size_t>(width));
        if (makeMask && MarkTransparent(row, width, t, &mask[static_cast<size_t>(y) * maskStride]))
            anyTransparent = true;
    }
    writer.Commit();
    if (anyTransparent) TransparencyMask = MakeMaskBitmap(mask, width, height);
    return bitmap;
}

bool TGIFSubImage::MaskReady() {
    if (MaskStale && HasTransparency) {
        // The mask is made with the bitmap.
        FrameBitmap.reset();
        RenderedBitmap();
    }
    return TransparencyMask != nullptr;
}

TRect TGIFSubImage::PlaceInRect(const TRect& rect) const {
    const int sw = OwnerImage->Width(), sh = OwnerImage->Height();
    return {rect.left + MulDiv(Left(), rect.Width(), sw), rect.top + MulDiv(Top(), rect.Height(), sh),
            rect.left + MulDiv(Left() + Width(), rect.Width(), sw),
            rect.top + MulDiv(Top() + Height(), rect.Height(), sh)};
}

void TGIFSubImage::DrawFrame(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile) {
    const int sw = OwnerImage->Width(), sh = OwnerImage->Height();
    // Tiles step by the logical screen; without one there is nowhere to step.
    if (doTile && (sw <= 0 || sh <= 0)) return;
    const TRect place = doTile ? rect : PlaceInRect(rect);
    if (!doTile && place.IsEmpty()) return;
    auto forEachTile = [&](auto&& draw) {
        for (int x = rect.left + Left(); x < rect.right; x += sw)
            for (int y = rect.top + Top(); y < rect.bottom; y += sh) draw(Rect(x, y, x + Width(), y + Height()));
    };

    const bool useMask = doTransparent && HasTransparency;
    const bool masked = useMask && MaskReady();
    // A rendering that MaskReady began and the progress handler cancelled is
    // not tried again: the frame draws nothing this time.
    if (useMask && MaskStale) return;
    TBitmap* rendered = RenderedBitmap();
    if (rendered == nullptr) return;
    if (masked) {
        const TBitmap& bitmap = *rendered;
        const TBitmap& mask = *TransparencyMask;
        auto copy = [&](const TRect& r) {
            MaskedStretchCopy(canvas, r.left, r.top, r.Width(), r.Height(), bitmap, 0, 0, Width(), Height(), mask, 0,
                              0);
        };
        if (doTile)
            forEachTile(copy);
        else
            copy(place);
        canvas.Changed();
        return;
    }
    if (doTile)
        forEachTile([&](const TRect& r) { canvas.StretchDraw(r, *rendered); });
    else
        canvas.StretchDraw(place, *rendered);
}

void TGIFImage::InstallComposite(std::unique_ptr<TBitmap> composite) {
    // Each blit onto the composite changes it: during a draw the picture's
    // notification waits until the draw ends, so its handler cannot free
    // what the draw is still using.
    composite->OnChange = [this](TGraphic*) {
        if (draws_ > 0)
            compositeChangePending_ = true;
        else
            Changed();
    };
    CompositeBitmap = std::move(composite);
}

TBitmap* TGIFImage::RenderedBitmap() {
    if (Empty()) return nullptr;
    if (CompositeBitmap) return CompositeBitmap.get();
    TGIFSubImage& first = *Frame(0);
    TBitmap* firstBitmap;
    try {
        firstBitmap = first.RenderedBitmap();
    } catch (const EGIFAbandoned&) {
        // A handler freed the frame, or this picture: nothing to show.
        return nullptr;
    }
    // A rendering cancelled by the progress handler, or outlived by a change
    // of the frame, leaves nothing to show.
    if (firstBitmap == nullptr && !first.Empty()) return nullptr;
    // The progress handler may have drawn the picture meanwhile: its painter
    // paints on the composite that draw made, which must stay.
    if (CompositeBitmap) return CompositeBitmap.get();
    // Made aside and installed whole: a half-made composite would be handed
    // out as if complete next time.
    auto composite = std::make_unique<TBitmap>();
    if (first.Width() == Width() && first.Height() == Height()) {
        composite->CopyFrom(firstBitmap);
    } else {
        // Only the first frame is composed; the rest of the screen keeps the
        // bitmap's initial content.
        composite->SetPalette(CopyPalette(Palette()));
        composite->SetHeight(Height());
        composite->SetWidth(Width());
        TCanvas& canvas = composite->Canvas();
        first.DrawFrame(canvas, canvas.ClipRect(), false, false);
    }
    InstallComposite(std::move(composite));
    return CompositeBitmap.get();
}

void TGIFImage::PrepareComposite() {
    if (CompositeBitmap) return;
    auto composite = std::make_unique<TBitmap>();
    composite->SetPalette(CopyPalette(Palette()));
    composite->SetHeight(Height());
    composite->SetWidth(Width());
    InstallComposite(std::move(composite));
}

void TGIFImage::DrawComposite(TCanvas& canvas, const TRect& rect) {
    TBitmap* bitmap = RenderedBitmap();
    if (bitmap == nullptr) return;
    if (!PaintOptions.Contains(poTileFill)) {
        canvas.StretchDraw(rect, *bitmap);
        return;
    }
    if (Width() <= 0 || Height() <= 0) return;
    for (int x = rect.left; x < rect.right; x += Width())
        for (int y = rect.top; y < rect.bottom; y += Height()) canvas.Draw(x, y, *bitmap);
}

void TGIFImage::DrawInto(TCanvas& canvas, const TRect& rect) {
    if (InDraw || Empty()) return;
    try {
        TDraw draw(*this);
        {
            InDraw = true;
            // An animation's handlers may free the picture while it is drawn.
            struct Guard {
                TGIFImage& image;
                std::shared_ptr<const bool> alive;
                ~Guard() {
                    if (*alive) image.InDraw = false;
                }
            } guard{*this, alive_};
            DrawModel(canvas, rect);
            if (!*guard.alive) return;
        }
        // After InDraw is cleared: the change handler may draw us again.
        draw.End();
    } catch (const EGIFAbandoned&) {
        // What the draw was drawing went meanwhile: it draws nothing more.
    }
}

void TGIFImage::DrawModel(TCanvas& canvas, const TRect& rect) {
    const bool useMask = PaintOptions.Contains(poUseMask);
    const bool tile = PaintOptions.Contains(poTileFill);
    if (FrameCount() == 1 || !PaintOptions.Contains(poPlayFrames)) {
        Frame(0)->DrawFrame(canvas, rect, useMask, tile);
        return;
    }
    if (CompositeBitmap && !PaintOptions.Contains(poPaintOnTarget)) {
        DrawComposite(canvas, rect);
        return;
    }
    DrawAnimation(canvas, rect);
}

}  // namespace tsk

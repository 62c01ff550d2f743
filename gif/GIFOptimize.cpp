/*
 * Optimizes a GIF picture's frames in place, as chosen by the flags. Each pass can compact colour
 * tables, switch off unused transparency and disposal, make pixels that repeat the frame below
 * transparent, trim transparent borders, drop frames left empty, and strip comment, text, unknown
 * application and surplus loop extensions. OptimizeFrames runs these passes in a fixed order,
 * after stopping the painters, and reports progress through the picture. The helpers each work on
 * one frame and read disposal, transparent index and delay from its graphic control extension
 * (ControlExt).
 */
#include "GIFOptimize.h"

#include <cstring>
#include <vector>

#include "GIFExtensions.h"
#include "GIFImage.h"

namespace tsk {

namespace {

bool Overlap(const TRect& a, const TRect& b) { return !IntersectRect(a, b).IsEmpty(); }

// Without a graphic control extension the disposal is 0.
int DisposalOf(const TGIFSubImage& frame) { return frame.ControlExt ? frame.ControlExt->Disposal() : 0; }

// True when the frame's area is restored to background or to what came before after it shows, so
// the next frame cannot count on this frame's pixels staying on screen.
bool RestoresBelow(const TGIFSubImage& frame) {
    const int disposal = DisposalOf(frame);
    return frame.ControlExt && (disposal == dpToBackground || disposal == dpToPrevious);
}

// Gives 0 when there is no control extension, so callers check HasTransparency before trusting it.
int TransparentIndexOf(const TGIFSubImage& frame) {
    return frame.ControlExt ? frame.ControlExt->TransparentColorIndex() : 0;
}

// Compares the three colour bytes of the two entries. The same index in the same table counts as
// equal even before the bounds check.
bool SameColor(const TGIFColorMap& a, int ia, const TGIFColorMap& b, int ib) {
    if (&a == &b && ia == ib) return true;
    // An index past its table has no colour to compare.
    if (ia >= a.EntryCount || ib >= b.EntryCount) return false;
    return std::memcmp(a.Entry(ia), b.Entry(ib), 3) == 0;
}

}  // namespace

// A count of 0 gives false without calling memchr.
bool ContainsIndex(const uint8_t* bytes, uint8_t value, size_t count) {
    return count > 0 && std::memchr(bytes, value, count) != nullptr;
}

// Shrinks the frame to the bounding box of its non-transparent pixels and moves Left and Top so
// the content keeps its screen place. Example: in a 10x10 frame whose only opaque pixel is (3,4),
// the box is left=right=3 and top=bottom=4, giving a 1x1 frame at Left+3, Top+4.
void TrimToContent(TGIFSubImage& frame) {
    if (frame.HasNoPixels() || !frame.HasTransparency) return;
    const auto t = static_cast<uint8_t>(TransparentIndexOf(frame));
    const int width = frame.Width(), height = frame.Height();
    const uint8_t* pixels = frame.PixelData();
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
    auto columnClear = [&](int x, int top, int bottom) {
        for (int y = top; y <= bottom; ++y)
            if (at(x, y) != t) return false;
        return true;
    };
    auto rowClear = [&](int y, int left, int right) {
        for (int x = left; x <= right; ++x)
            if (at(x, y) != t) return false;
        return true;
    };
    // Columns are trimmed over the full height first; rows are then tested only across the columns
    // that remain.
    int left = 0, right = width - 1, top = 0, bottom = height - 1;
    while (left <= right && columnClear(left, top, bottom)) ++left;
    while (left <= right && columnClear(right, top, bottom)) --right;
    if (left <= right) {
        while (top <= bottom && rowClear(top, left, right)) ++top;
        while (top <= bottom && rowClear(bottom, left, right)) --bottom;
    }
    // Every pixel is transparent, so the frame loses its pixels altogether.
    if (left > right || top > bottom) {
        frame.MakeEmpty();
        return;
    }
    const int newWidth = right - left + 1, newHeight = bottom - top + 1;
    // The kept rows are copied aside first, because `pixels` points into the frame's own buffer,
    // which PlaceFrame and EnsurePixels may replace.
    std::vector<uint8_t> kept(static_cast<size_t>(newWidth) * newHeight);
    for (int y = 0; y < newHeight; ++y)
        std::memcpy(&kept[static_cast<size_t>(y) * newWidth], pixels + static_cast<size_t>(top + y) * width + left,
                    static_cast<size_t>(newWidth));
    frame.PlaceFrame(frame.Left() + left, frame.Top() + top, newWidth, newHeight);
    frame.EnsurePixels();
    for (int y = 0; y < newHeight; ++y)
        std::memcpy(frame.RowAt(y), &kept[static_cast<size_t>(y) * newWidth], static_cast<size_t>(newWidth));
    frame.DropRendering();
}

// A local table needs room for one more entry. A frame on the global table needs that table to
// have between 1 and 255 entries.
bool CanAddTransparent(const TGIFSubImage& frame) {
    if (frame.LocalColors->EntryCount > 0) return frame.LocalColors->EntryCount < TGIFColorMap::kMaxEntries;
    const int global = frame.OwnerImage->ScreenHeader->GlobalColors->EntryCount;
    return global >= 1 && global <= 255;
}

// With a local table, black is appended to it and the new index is returned. Otherwise the index
// is taken from another transparent frame on the global table; only when none exists is black
// appended to the global table.
int AcquireTransparentIndex(TGIFSubImage& frame) {
    if (frame.LocalColors->EntryCount > 0) return frame.LocalColors->AppendColor(clBlack);
    // Frames on the global table share one transparent colour.
    TGIFImage& image = *frame.OwnerImage;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const TGIFSubImage& other = *image.Frame(i);
        if (&other != &frame && other.HasTransparency && other.LocalColors->EntryCount == 0)
            return TransparentIndexOf(other);
    }
    return image.ScreenHeader->GlobalColors->AppendColor(clBlack);
}

// Pixels in the overlap whose colour equals the previous frame's pixel underneath become
// transparent. This is skipped when the previous frame restores what is below it, because its
// pixels would then not remain on screen.
void MergeWithPrevious(TGIFSubImage& frame, TGIFSubImage* previous) {
    if (previous == nullptr || frame.HasNoPixels() || previous->HasNoPixels() || RestoresBelow(*previous)) return;
    const TRect overlap = IntersectRect(frame.FrameBounds(), previous->FrameBounds());
    if (overlap.IsEmpty()) return;
    const bool hadTransparency = frame.HasTransparency;
    bool known = hadTransparency;
    // The transparent index is acquired only at the first matching pixel, so a frame with no
    // matches gets no new colour.
    int target = hadTransparency ? TransparentIndexOf(frame) : -1;
    if (!known && !CanAddTransparent(frame)) return;
    const bool previousTransparent = previous->HasTransparency;
    const int previousIndex = TransparentIndexOf(*previous);
    for (int y = overlap.top; y < overlap.bottom; ++y) {
        uint8_t* row = frame.RowAt(y - frame.Top());
        const uint8_t* below = previous->PixelData() + static_cast<size_t>(y - previous->Top()) * previous->Width();
        for (int x = overlap.left; x < overlap.right; ++x) {
            uint8_t& pixel = row[x - frame.Left()];
            const uint8_t old = below[x - previous->Left()];
            // Pixels that are already transparent are skipped, and so are pixels over a
            // transparent pixel of the previous frame, since what shows there is not that frame's
            // colour.
            if ((known && pixel == target) || (previousTransparent && old == previousIndex)) continue;
            if (!SameColor(frame.ActiveColors(), pixel, previous->ActiveColors(), old)) continue;
            if (!known) {
                target = AcquireTransparentIndex(frame);
                known = true;
            }
            pixel = static_cast<uint8_t>(target);
        }
    }
    // Only when this call added transparency, an existing control extension is reused or a new one
    // is made, and then it is switched on with the acquired index.
    if (!hadTransparency && target >= 0) {
        TGIFGraphicControlExtension* control = frame.ControlExt;
        if (control == nullptr) {
            auto made = std::make_unique<TGIFGraphicControlExtension>(&frame);
            control = made.get();
            frame.ExtensionItems->Append(std::move(made));
        }
        control->SetTransparent(true);
        control->SetTransparentColorIndex(target);
    }
    frame.DropRendering();
}

// The progress counter runs to 6 per frame. Each pass adds one per frame it visits, and a skipped
// pass adds the same share. Example: 3 frames give a total of 18, and after the colour pass the
// counter is 3, so MulDiv(3,100,18) reports 17%.
void OptimizeFrames(TGIFImage& image, TGIFOptimizeFlags flags, TReductionMethod method, int, TDitherKind) {
    if (image.Empty()) return;
    // The wait serves the painters' calls, whose handlers may free the picture.
    const std::shared_ptr<const bool> alive = image.AliveToken();
    image.StopAllPainters();
    TGIFImage::CheckAlive(alive);

    image.Progress(TProgressStage::psStarting, 0, false, TRect{}, sGIFOptimizing);
    int counter = 0;
    const int total = 6 * image.FrameCount();
    auto report = [&] {
        image.Progress(TProgressStage::psRunning, static_cast<uint8_t>(MulDiv(counter, 100, total)), false, TRect{},
                       sGIFOptimizing);
    };
    try {
        if (flags & ofSortColors) {
            TGIFColorMap& global = *image.ScreenHeader->GlobalColors;
            if (global.EntryCount > 0) global.CompactColors();
            for (int i = 0; i < image.FrameCount(); ++i) {
                ++counter;
                if (image.Frame(i)->LocalColors->EntryCount > 0) {
                    image.Frame(i)->LocalColors->CompactColors();
                    report();
                }
            }
        }

        if (flags & ofTidyUp) {
            for (int i = 0; i < image.FrameCount(); ++i) {
                ++counter;
                TGIFSubImage& frame = *image.Frame(i);
                // Transparency is switched off when no pixel uses the transparent index.
                if (frame.HasTransparency && frame.ControlExt &&
                    !ContainsIndex(frame.PixelData(), static_cast<uint8_t>(TransparentIndexOf(frame)),
                                   frame.PixelDataSize())) {
                    frame.ControlExt->SetTransparent(false);
                    report();
                }
            }
            // A frame that restores below and is wholly covered by an opaque next frame gets
            // unspecified disposal. Progress is reported for every overlapping pair, even when the
            // cover is partial.
            for (int i = 0; i + 1 < image.FrameCount(); ++i) {
                ++counter;
                TGIFSubImage& frame = *image.Frame(i);
                const TGIFSubImage& next = *image.Frame(i + 1);
                if (RestoresBelow(frame) && !next.HasTransparency && Overlap(frame.FrameBounds(), next.FrameBounds())) {
                    // Nothing of this frame shows when the next one covers it.
                    if (IntersectRect(frame.FrameBounds(), next.FrameBounds()) == frame.FrameBounds())
                        frame.ControlExt->SetDisposal(dpUnspecified);
                    report();
                }
            }
        } else {
            counter += 2 * image.FrameCount();
        }

        if (flags & ofMergeFrames) {
            // Frames are merged from the last back to the second, so each frame is compared
            // against its predecessor's pixels before that predecessor is itself changed.
            for (int k = image.FrameCount() - 1; k >= 1; --k) {
                ++counter;
                int previous = k - 1;
                // Frames disposed to previous are stepped over, because after them the screen
                // shows what was there before them. The search stops at frame 0.
                while (previous > 0 && image.Frame(previous)->ControlExt &&
                       DisposalOf(*image.Frame(previous)) == dpToPrevious)
                    --previous;
                MergeWithPrevious(*image.Frame(k), image.Frame(previous));
                report();
            }
        } else {
            counter += image.FrameCount();
        }

        if (flags & ofTrimFrames) {
            // The loop runs backward so that deleting frame k does not shift the frames still to
            // be visited.
            for (int k = image.FrameCount() - 1; k >= 0; --k) {
                ++counter;
                TGIFSubImage& frame = *image.Frame(k);
                if (frame.HasNoPixels() || !frame.HasTransparency) continue;
                const int delay = frame.ControlExt ? frame.ControlExt->Delay() : 0;
                TrimToContent(frame);
                if (frame.HasNoPixels()) {
                    TGIFSubImage* before = k > 0 ? image.Frame(k - 1) : nullptr;
                    // The delay of a frame trimmed to nothing is added to the frame before it,
                    // kept to 16 bits, but only when that frame is transparent and has a control
                    // extension.
                    if (before && before->HasTransparency && before->ControlExt)
                        before->ControlExt->SetDelay((before->ControlExt->Delay() + delay) & 0xFFFF);
                    image.FrameList->DeleteAt(k);
                }
                report();
            }
        } else {
            counter += image.FrameCount();
        }

        // The share of a pass that does no work here.
        counter += image.FrameCount();

        if (flags & ofTidyUp) {
            for (int k = image.FrameCount() - 1; k >= 0; --k) {
                TGIFSubImage& frame = *image.Frame(k);
                // This is recomputed for each frame, because the deletions in this loop change the
                // frame count.
                const bool single = image.FrameCount() == 1;
                TGIFExtensionList& extensions = *frame.ExtensionItems;
                for (int e = extensions.ItemCount() - 1; e >= 0; --e) {
                    const TGIFExtension* ext = extensions.Extension(e);
                    const bool loop = dynamic_cast<const TGIFAppExtNSLoop*>(ext) != nullptr;
                    // Loop extensions are kept only on the first frame of a picture with more than
                    // one frame.
                    if (dynamic_cast<const TGIFCommentExtension*>(ext) || dynamic_cast<const TGIFTextExtension*>(ext) ||
                        dynamic_cast<const TGIFUnknownAppExtension*>(ext) || (loop && (k > 0 || single)))
                        extensions.DeleteAt(e);
                }
                if (const TGIFGraphicControlExtension* control = frame.ControlExt) {
                    // A control extension is dropped when it has no effect: its delay is zero or
                    // there is a single frame, it has no transparency or user input, and its
                    // disposal is below dpToBackground or there is a single frame.
                    if ((control->Delay() == 0 || single) && !control->Transparent() && !control->UserInput() &&
                        (control->Disposal() < dpToBackground || single))
                        extensions.DeleteAt(extensions.IndexOf(control));
                }
                if (frame.HasNoPixels() && extensions.ItemCount() == 0) image.FrameList->DeleteAt(k);
            }
            report();
        } else if ((flags & ofCheckReduction) && method == rdCallerPalette) {
            RaiseGIFError(sGIFInvalidReduction);
        }
    } catch (const EGIFAbandoned&) {
        throw;
    } catch (...) {
        image.Progress(TProgressStage::psEnding, 0, false, TRect{}, sGIFOptimizing);
        throw;
    }
    image.Progress(TProgressStage::psEnding, 100, false, TRect{}, sGIFOptimizing);
}

}  // namespace tsk

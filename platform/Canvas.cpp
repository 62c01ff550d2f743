/*
 * Draws into a canvas's target bitmap: rectangle fills, single pixels, and copies from another
 * bitmap that can be stretched, mirrored, combined with a raster mode or masked. CopyRect,
 * StretchBlt and MaskedStretchBlt all funnel into Blit. TBitmap::DrawInto calls back into
 * StretchBlt or MaskedStretchBlt, so Draw and StretchDraw reach Blit too. Blit maps every clipped
 * target row and column to a source coordinate with MapAxis, then takes the fastest of three
 * paths: raw byte moves, run-at-a-time row conversion, or per-pixel reads and writes. Each path
 * that writes ends in Changed, which tells the canvas's OnChange and then the target bitmap.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "Bitmap.h"
#include "PixelRows.h"

namespace tsk {

using namespace pixels;

namespace {

bool Is565(const TBitmap& b) { return b.PixelFormat() == TPixelFormat::pf16bit; }

// Applies a raster mode to two raw 32-bit values; a mode not listed falls back to a plain source
// copy, and cmNotSrcCopy inverts all 32 bits.
uint32_t Combine(TCopyMode mode, uint32_t s, uint32_t d) {
    switch (mode) {
    case TCopyMode::cmSrcCopy: return s;
    case TCopyMode::cmSrcAnd: return s & d;
    case TCopyMode::cmSrcPaint: return s | d;
    case TCopyMode::cmSrcInvert: return s ^ d;
    case TCopyMode::cmNotSrcCopy: return ~s;
    }
    return s;
}

// One axis of a stretched copy: for each target coordinate inside the clip,
// the source coordinate (or -1 where it falls outside the source).
std::vector<int> MapAxis(int d0, int d1, int s0, int s1, int clipLo, int clipHi, int sourceSize) {
    // Both extents are 64-bit so i * sw cannot overflow, and w is never zero because Blit returns
    // early on a zero-width or zero-height rectangle. Example: target 0..4 from source 0..2 with
    // the clip 0..4 gives i = 0..3 and s = i * 2 / 4, so the map is 0, 0, 1, 1.
    const int64_t w = std::abs(static_cast<int64_t>(d1) - d0), sw = std::abs(static_cast<int64_t>(s1) - s0);
    const bool mirror = (d1 < d0) != (s1 < s0);
    const int dLo = std::min(d0, d1), sLo = std::min(s0, s1);
    std::vector<int> map;
    map.reserve(static_cast<size_t>(std::max(0, clipHi - clipLo)));
    for (int t = clipLo; t < clipHi; ++t) {
        int64_t i = t - dLo;
        // Exactly one span runs backwards, so the copy is mirrored: with target 4..0 from source
        // 0..2, t = 0 gives i = 3 and source 1, and t = 3 gives i = 0 and source 0.
        if (mirror) i = w - 1 - i;
        const int64_t s = sLo + (i * sw) / w;
        map.push_back(s >= 0 && s < sourceSize ? static_cast<int>(s) : -1);
    }
    return map;
}

}  // namespace

TRect TCanvas::ClipRect() const {
    // A canvas without a target has an empty clip, so every clipped operation draws nothing.
    if (!target_) return {};
    const TRect bounds{0, 0, target_->Width(), target_->Height()};
    // A user clip is cut down to the bitmap's bounds, which keeps every clipped write inside the
    // bitmap.
    return clip_ ? IntersectRect(*clip_, bounds) : bounds;
}

void TCanvas::SetClipRect(const TRect& rect) { clip_ = rect; }
void TCanvas::ResetClipRect() { clip_.reset(); }

void TCanvas::Changed() {
    // Canvas listeners hear of the change before the target bitmap does.
    if (OnChange) OnChange(*this);
    if (target_) target_->Changed();
}

void TCanvas::FillRect(const TRect& rect) {
    // A brush of clNone paints nothing and reports no change.
    if (!target_ || Brush.Color == clNone) return;
    const TRect r = IntersectRect(rect, ClipRect());
    if (r.IsEmpty()) return;
    TBitmap& t = *target_;
    NearestIndex nearest(t.ColorTable());
    const int bits = t.BitsPerPixel();
    // The brush colour is encoded once into the target's raw pixel value, using NearestIndex over
    // the target's colour table for indexed formats.
    const uint32_t raw = Writer{bits, Is565(t), &nearest}.Encode(QuadOf(Brush.Color));
    uint8_t* first = t.ScanLine(r.top);
    FillRawRow(first, r.left, r.Width(), bits, raw);
    // Whole-byte pixels: every further row is a copy of the first.
    const size_t bpp = static_cast<size_t>(bits / 8);
    for (int y = r.top + 1; y < r.bottom; ++y) {
        uint8_t* row = t.ScanLine(y);
        // Formats under 8 bits give bpp 0: their spans need not start on a byte boundary, so each
        // row is filled again instead of copied.
        if (bpp > 0)
            std::memcpy(row + static_cast<size_t>(r.left) * bpp, first + static_cast<size_t>(r.left) * bpp,
                        static_cast<size_t>(r.Width()) * bpp);
        else
            FillRawRow(row, r.left, r.Width(), bits, raw);
    }
    Changed();
}

// Reads go straight to the target without the clip; no target reads as clNone.
TColor TCanvas::GetPixel(int x, int y) const { return target_ ? target_->GetPixel(x, y) : clNone; }

void TCanvas::SetPixel(int x, int y, TColor color) {
    if (!target_) return;
    const TRect clip = ClipRect();
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
    target_->SetPixel(x, y, color);
    Changed();
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
    graphic.DrawInto(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) { graphic.DrawInto(*this, rect); }

void TCanvas::CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect) {
    // CopyRect takes the canvas's current CopyMode, StretchBlt the mode passed in.
    Blit(dest, source, sourceRect, CopyMode, nullptr, 0, 0);
}

void TCanvas::StretchBlt(const TRect& dest, const TBitmap& source, const TRect& sourceRect, TCopyMode mode) {
    Blit(dest, source, sourceRect, mode, nullptr, 0, 0);
}

void TCanvas::MaskedStretchBlt(const TRect& dest, const TBitmap& source, const TRect& sourceRect, const TBitmap& mask,
                               int mx, int my) {
    // Masked copies always use cmSrcCopy; only the mask decides which target pixels stay.
    Blit(dest, source, sourceRect, TCopyMode::cmSrcCopy, &mask, mx, my);
}

void TCanvas::Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, TCopyMode mode,
                   const TBitmap* mask, int mx, int my) {
    // A zero-width or zero-height destination or source rectangle draws nothing; reversed
    // rectangles are allowed and mirror the copy.
    if (!target_ || source.Empty() || dest.left == dest.right || dest.top == dest.bottom ||
        sourceRect.left == sourceRect.right || sourceRect.top == sourceRect.bottom)
        return;
    // The destination is normalised only for clipping; MapAxis still gets the original corners so
    // it can see the mirroring.
    const TRect normal{std::min(dest.left, dest.right), std::min(dest.top, dest.bottom),
                       std::max(dest.left, dest.right), std::max(dest.top, dest.bottom)};
    const TRect r = IntersectRect(normal, ClipRect());
    if (r.IsEmpty()) return;

    // Drawing a bitmap onto itself reads from a copy.
    TBitmap copy;
    const TBitmap* src = &source;
    // Without the copy, a stretched or overlapping blit would read pixels it has already
    // overwritten.
    if (src == target_) {
        copy.CopyFrom(&source);
        src = &copy;
    }
    const std::vector<int> xs =
        MapAxis(dest.left, dest.right, sourceRect.left, sourceRect.right, r.left, r.right, src->Width());
    const std::vector<int> ys =
        MapAxis(dest.top, dest.bottom, sourceRect.top, sourceRect.bottom, r.top, r.bottom, src->Height());
    // The low source corners anchor the mask: the mask column for source column sx is mx + (sx -
    // sx0), and likewise for rows with my and sy0.
    const int sx0 = std::min(sourceRect.left, sourceRect.right), sy0 = std::min(sourceRect.top, sourceRect.bottom);

    TBitmap& t = *target_;
    const int sBits = src->BitsPerPixel(), tBits = t.BitsPerPixel();
    const Reader readSource{sBits, Is565(*src), &src->ColorTable()};
    const Reader readTarget{tBits, Is565(t), &t.ColorTable()};
    NearestIndex nearest(t.ColorTable());
    const Writer write{tBits, Is565(t), &nearest};
    // Both sides indexed at the same depth with equal colour tables, so raw indices can be moved
    // without decoding colours.
    const bool sameIndexed = sBits <= 8 && sBits == tBits && src->ColorTable() == t.ColorTable();
    const bool maskMono = mask && mask->BitsPerPixel() == 1;

    // Target columns [i0, i1) of the clip are the ones with a source column;
    // at 1:1 they read consecutive source columns, and whole rows move at once.
    size_t i0 = 0, i1 = xs.size();
    while (i0 < i1 && xs[i0] < 0) ++i0;
    while (i1 > i0 && xs[i1 - 1] < 0) --i1;
    // Example: an unscaled, unmirrored copy gives consecutive columns such as 5, 6, 7 and is
    // contiguous; a 2x stretch repeats columns (5, 5, 6, 6) and a mirror counts down, so both take
    // the per-pixel loops.
    bool contiguous = i0 < i1;
    for (size_t i = i0 + 1; i < i1 && contiguous; ++i) contiguous = xs[i] == xs[i - 1] + 1;

    // Plain copies between one storage format move bytes.
    if (!mask && mode == TCopyMode::cmSrcCopy && sBits == tBits && sBits >= 8 && Is565(*src) == Is565(t) &&
        (sBits > 8 || sameIndexed)) {
        const size_t bpp = static_cast<size_t>(sBits / 8);
        for (int j = 0; j < r.Height(); ++j) {
            const int sy = ys[static_cast<size_t>(j)];
            // Rows whose source row lies outside the source are left untouched.
            if (sy < 0) continue;
            const uint8_t* srow = src->ScanLine(sy);
            uint8_t* trow = t.ScanLine(r.top + j) + static_cast<size_t>(r.left) * bpp;
            if (contiguous) {
                std::memcpy(trow + i0 * bpp, srow + static_cast<size_t>(xs[i0]) * bpp, (i1 - i0) * bpp);
                continue;
            }
            for (size_t i = 0; i < xs.size(); ++i)
                if (xs[i] >= 0) std::memcpy(trow + i * bpp, srow + static_cast<size_t>(xs[i]) * bpp, bpp);
        }
        Changed();
        return;
    }

    // Run path: each row converts n source pixels from source column sx into target columns x0
    // onward in one call; targets is sized only for modes that read the target back.
    if (contiguous) {
        const int n = static_cast<int>(i1 - i0), x0 = r.left + static_cast<int>(i0), sx = xs[i0];
        const RowReader readSourceRow(sBits, Is565(*src), src->ColorTable());
        const RowReader readTargetRow(tBits, Is565(t), t.ColorTable());
        std::vector<uint32_t> values(static_cast<size_t>(n)), targets;
        if (mode != TCopyMode::cmSrcCopy) targets.resize(static_cast<size_t>(n));
        std::vector<uint8_t> keep;
        std::optional<RowReader> readMaskRow;
        // Mask bits outside the mask read as 0: copy. Inside, the columns of
        // the run are mask columns m0 .. m0 + n - 1, and only keep[k0, k1)
        // ever changes.
        int64_t m0 = 0;
        int k0 = 0, k1 = 0;
        if (mask) {
            keep.resize(static_cast<size_t>(n));
            // m0 is the mask column of the run's first pixel; k0 and k1 clamp the run to the
            // mask's width. Example: mx = -3 with sx equal to sx0 gives m0 = -3, and with n = 20
            // and a mask 10 wide, k0 = 3 and k1 = 13, so run pixels 3..12 read mask columns 0..9.
            m0 = static_cast<int64_t>(mx) + (sx - sx0);
            k0 = static_cast<int>(std::clamp<int64_t>(-m0, 0, n));
            k1 = static_cast<int>(std::clamp<int64_t>(mask->Width() - m0, k0, n));
            if (!maskMono) readMaskRow.emplace(mask->BitsPerPixel(), Is565(*mask), mask->ColorTable());
        }
        for (int j = 0; j < r.Height(); ++j) {
            const int sy = ys[static_cast<size_t>(j)];
            if (sy < 0) continue;
            const uint8_t* srow = src->ScanLine(sy);
            uint8_t* trow = t.ScanLine(r.top + j);
            const uint8_t* keepRow = nullptr;
            if (mask) {
                const int64_t mrowIndex = static_cast<int64_t>(my) + (sy - sy0);
                // A row above or below the mask, or a run wholly beside it, leaves keepRow null,
                // so the whole run is copied.
                if (mrowIndex >= 0 && mrowIndex < mask->Height() && k0 < k1) {
                    const uint8_t* mrow = mask->ScanLine(static_cast<int>(mrowIndex));
                    const int m = static_cast<int>(m0 + k0);
                    if (maskMono) {
                        MaskBytes(mrow, m, k1 - k0, keep.data() + k0);
                    } else {
                        uint32_t* bits = values.data();  // scratch until the source is read
                        (*readMaskRow)(mrow, m, k1 - k0, bits);
                        // A mask pixel with any non-zero RGB marks a target pixel to keep, as in
                        // the per-pixel path below.
                        for (int k = k0; k < k1; ++k) keep[static_cast<size_t>(k)] = (bits[k - k0] & kRGBMask) != 0;
                    }
                    keepRow = keep.data();
                }
            }
            // An 8-bit source into a 32-bit target has its own store that decodes indices straight
            // into the row and honours keepRow.
            if (sBits == 8 && tBits == 32 && mode == TCopyMode::cmSrcCopy) {
                readSourceRow.StoreIndexed8To32(srow, sx, n, trow, x0, keepRow);
                continue;
            }
            if (sameIndexed && mode == TCopyMode::cmSrcCopy) {
                GetRawRow(srow, sx, n, sBits, values.data());
            } else {
                readSourceRow(srow, sx, n, values.data());
                if (mode != TCopyMode::cmSrcCopy) {
                    readTargetRow(trow, x0, n, targets.data());
                    for (int i = 0; i < n; ++i) values[i] = Combine(mode, values[i], targets[i]);
                }
                // Targets of 16 bits or fewer need values encoded to raw pixel values; deeper
                // targets are given the colour values unchanged.
                if (tBits <= 16)
                    for (uint32_t& v : values) v = write.Encode(v);
            }
            PutRawRow(trow, x0, n, tBits, values.data(), keepRow);
        }
        Changed();
        return;
    }

    // Per-pixel path, for stretched or mirrored copies that are not plain byte moves; each pixel
    // is masked, combined and written on its own.
    for (int j = 0; j < r.Height(); ++j) {
        const int sy = ys[static_cast<size_t>(j)];
        if (sy < 0) continue;
        const uint8_t* srow = src->ScanLine(sy);
        const uint8_t* mrow = nullptr;
        if (mask) {
            const int64_t mrowIndex = static_cast<int64_t>(my) + (sy - sy0);
            // A mask row outside the mask leaves mrow null, so every pixel on this row is copied.
            if (mrowIndex >= 0 && mrowIndex < mask->Height()) mrow = mask->ScanLine(static_cast<int>(mrowIndex));
        }
        uint8_t* trow = t.ScanLine(r.top + j);
        for (int i = 0; i < r.Width(); ++i) {
            const int sx = xs[static_cast<size_t>(i)];
            if (sx < 0) continue;
            const int x = r.left + i;
            if (mrow) {
                // Mask bits outside the mask read as 0: copy.
                const int64_t mxIndex = static_cast<int64_t>(mx) + (sx - sx0);
                if (mxIndex >= 0 && mxIndex < mask->Width()) {
                    const int m = static_cast<int>(mxIndex);
                    const bool keep = maskMono
                                          ? GetRaw(mrow, m, 1) != 0
                                          : (Reader{mask->BitsPerPixel(), Is565(*mask), &mask->ColorTable()}(mrow, m) &
                                             kRGBMask) != 0;
                    if (keep) continue;
                }
            }
            if (sameIndexed && mode == TCopyMode::cmSrcCopy) {
                PutRaw(trow, x, tBits, GetRaw(srow, sx, sBits));
                continue;
            }
            const uint32_t s = readSource(srow, sx);
            // Only modes other than cmSrcCopy read the target pixel back for Combine.
            const uint32_t v = mode == TCopyMode::cmSrcCopy ? s : Combine(mode, s, readTarget(trow, x));
            write(trow, x, v);
        }
    }
    Changed();
}

// A bitmap draws itself stretched into the rectangle with the canvas's copy
// mode, or, when transparent, keeping the target wherever it has its
// transparent colour.
void TBitmap::DrawInto(TCanvas& canvas, const TRect& rect) {
    if (Empty()) return;
    const TRect all{0, 0, width_, height_};
    if (Transparent()) {
        // A transparent bitmap builds a mask through MaskHandle and is copied through it with
        // cmSrcCopy, whatever the canvas's CopyMode; an opaque one uses that CopyMode. The whole
        // bitmap is the source rectangle.
        const std::unique_ptr<TBitmap> mask = MaskHandle();
        canvas.MaskedStretchBlt(rect, *this, all, *mask, 0, 0);
    } else {
        canvas.StretchBlt(rect, *this, all, canvas.CopyMode);
    }
}

}  // namespace tsk

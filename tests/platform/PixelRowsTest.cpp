// Copies, fills and format conversions move whole rows where they can; these
// tests hold every such path to the rule applied one pixel at a time, for
// every pair of storage formats, every copy mode and mask kind, with odd
// widths, clipping and rectangles reaching past the source.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "PixelRows.h"

using namespace tsk;
using namespace tsk::pixels;

namespace {

const TPixelFormat kFormats[] = {TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit,
                                 TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                                 TPixelFormat::pf32bit, TPixelFormat::pfDevice};

bool Is565(const TBitmap& b) { return b.PixelFormat() == TPixelFormat::pf16bit; }

// Random bytes everywhere: indexes past the table, the top bit of 15-bit
// pixels and the fourth byte of 32-bit ones all occur. Indexed tables are
// short of full so that some indexes read as black.
std::unique_ptr<TBitmap> RandomBitmap(int w, int h, TPixelFormat format, std::mt19937& random) {
    auto b = std::make_unique<TBitmap>(w, h, format);
    if (b->BitsPerPixel() <= 8) {
        std::vector<TRGBQuad> table((size_t{1} << b->BitsPerPixel()) * 3 / 4 + 1);
        for (TRGBQuad& e : table)
            e = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 0};
        b->SetColorTable(table);
    }
    uint8_t* bits = b->Bits();
    for (size_t i = 0; i < b->BitsSize(); ++i) bits[i] = static_cast<uint8_t>(random());
    return b;
}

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

// The copy rule one pixel at a time (no mirroring): target pixel (x, y) takes
// source pixel (sr.left + (x - dest.left) * SW / W, likewise for y), skipped
// where that lies outside the source or the mask bit is set.
void ReferenceCopy(TBitmap& t, const TRect& clip, const TRect& dest, const TBitmap& s, const TRect& sr, TCopyMode mode,
                   const TBitmap* mask, int mx, int my) {
    const int sBits = s.BitsPerPixel(), tBits = t.BitsPerPixel();
    const Reader readSource{sBits, Is565(s), &s.ColorTable()};
    const Reader readTarget{tBits, Is565(t), &t.ColorTable()};
    NearestIndex nearest(t.ColorTable());
    const Writer write{tBits, Is565(t), &nearest};
    const bool sameIndexed = sBits <= 8 && sBits == tBits && s.ColorTable() == t.ColorTable();
    // Copies between one storage format move the stored bytes.
    const bool moveBytes = !mask && mode == TCopyMode::cmSrcCopy && sBits == tBits && sBits >= 8 &&
                           Is565(s) == Is565(t) && (sBits > 8 || sameIndexed);
    const TRect r = IntersectRect(IntersectRect(dest, clip), Rect(0, 0, t.Width(), t.Height()));
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const int sx = sr.left + (x - dest.left) * sr.Width() / dest.Width();
            const int sy = sr.top + (y - dest.top) * sr.Height() / dest.Height();
            if (sx < 0 || sy < 0 || sx >= s.Width() || sy >= s.Height()) continue;
            if (mask) {
                const int m = mx + sx - sr.left, n = my + sy - sr.top;
                // A monochrome mask counts by its bits, any other by its colours.
                const bool inside = m >= 0 && n >= 0 && m < mask->Width() && n < mask->Height();
                if (inside && (mask->Monochrome() ? GetRaw(mask->ScanLine(n), m, 1) != 0
                                                  : (mask->GetPixel(m, n) & kRGBMask) != 0))
                    continue;
            }
            uint8_t* trow = t.ScanLine(y);
            const uint8_t* srow = s.ScanLine(sy);
            if (moveBytes || (sameIndexed && mode == TCopyMode::cmSrcCopy)) {
                PutRaw(trow, x, tBits, GetRaw(srow, sx, sBits));
                continue;
            }
            const uint32_t v = readSource(srow, sx);
            write(trow, x, mode == TCopyMode::cmSrcCopy ? v : Combine(mode, v, readTarget(trow, x)));
        }
}

std::vector<uint8_t> BitsOf(const TBitmap& b) { return {b.Bits(), b.Bits() + b.BitsSize()}; }

std::string Name(TPixelFormat f) { return std::to_string(static_cast<int>(f)); }

struct Geometry {
    const char* what;
    TRect dest, source, clip;
};

// Source 13 x 5, target 19 x 8.
const Geometry kGeometries[] = {
    {"1:1", Rect(3, 1, 16, 6), Rect(0, 0, 13, 5), Rect(0, 0, 19, 8)},
    {"1:1 clipped to odd columns", Rect(3, 1, 16, 6), Rect(0, 0, 13, 5), Rect(4, 2, 11, 5)},
    {"1:1 source rectangle past the source", Rect(0, 0, 19, 8), Rect(-3, -1, 16, 7), Rect(0, 0, 19, 8)},
    {"1:1 partly outside the target", Rect(-5, -2, 8, 3), Rect(0, 0, 13, 5), Rect(0, 0, 19, 8)},
    {"1:1 part of the source", Rect(7, 3, 14, 6), Rect(5, 1, 12, 4), Rect(0, 0, 19, 8)},
    {"enlarging", Rect(1, 0, 18, 8), Rect(2, 1, 9, 4), Rect(0, 0, 19, 8)},
    {"shrinking", Rect(2, 2, 9, 5), Rect(0, 0, 13, 5), Rect(3, 0, 19, 8)},
};

}  // namespace

TEST(CanvasRows, CopiesMatchThePixelRuleForEveryFormatPairModeAndMask) {
    std::mt19937 random(17);
    const TCopyMode modes[] = {TCopyMode::cmSrcCopy, TCopyMode::cmSrcAnd, TCopyMode::cmSrcPaint, TCopyMode::cmSrcInvert,
                               TCopyMode::cmNotSrcCopy};
    for (TPixelFormat sf : kFormats)
        for (TPixelFormat tf : kFormats)
            for (const Geometry& g : kGeometries)
                for (bool sameTable : {false, true})
                    for (int variant = 0; variant < 8; ++variant) {
                        // Variants 0-4: the copy modes; 5: a monochrome mask at an
                        // offset reaching past it; 6: an 8-bit mask; 7: a mask
                        // smaller than the source.
                        const TCopyMode mode = variant < 5 ? modes[variant] : TCopyMode::cmSrcCopy;
                        const auto source = RandomBitmap(13, 5, sf, random);
                        const auto target = RandomBitmap(19, 8, tf, random);
                        if (sameTable) {
                            if (source->BitsPerPixel() != target->BitsPerPixel() || source->BitsPerPixel() > 8)
                                continue;
                            target->SetColorTable(source->ColorTable());
                        }
                        std::unique_ptr<TBitmap> mask;
                        int mx = 0, my = 0;
                        if (variant == 5) {
                            mask = RandomBitmap(13, 5, TPixelFormat::pf1bit, random);
                            mx = -2;
                            my = 1;
                        } else if (variant == 6) {
                            mask = RandomBitmap(13, 5, TPixelFormat::pf8bit, random);
                        } else if (variant == 7) {
                            mask = RandomBitmap(6, 3, TPixelFormat::pf1bit, random);
                            mx = 1;
                        }
                        SCOPED_TRACE(Name(sf) + " -> " + Name(tf) + ", " + g.what + ", variant " +
                                     std::to_string(variant) + (sameTable ? ", same table" : ""));
                        TBitmap expected;
                        expected.CopyFrom(target.get());
                        ReferenceCopy(expected, g.clip, g.dest, *source, g.source, mode, mask.get(), mx, my);
                        target->Canvas().SetClipRect(g.clip);
                        if (mask)
                            target->Canvas().MaskedStretchBlt(g.dest, *source, g.source, *mask, mx, my);
                        else
                            target->Canvas().StretchBlt(g.dest, *source, g.source, mode);
                        ASSERT_EQ(BitsOf(*target), BitsOf(expected));
                    }
}

TEST(CanvasRows, FillsMatchThePixelRuleForEveryFormat) {
    std::mt19937 random(71);
    // Odd edges inside bytes of 1- and 4-bit rows, and a fill wider than a byte run.
    const TRect rects[] = {Rect(3, 1, 16, 6), Rect(1, 0, 2, 8), Rect(-4, -4, 40, 40), Rect(9, 2, 14, 3)};
    for (TPixelFormat format : kFormats)
        for (const TRect& rect : rects) {
            SCOPED_TRACE(Name(format) + " at " + std::to_string(rect.left) + "," + std::to_string(rect.top));
            const auto target = RandomBitmap(19, 8, format, random);
            const TColor brush =
                RGB(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
            TBitmap expected;
            expected.CopyFrom(target.get());
            const TRect r = IntersectRect(rect, Rect(0, 0, 19, 8));
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) expected.SetPixel(x, y, brush);
            target->Canvas().Brush.Color = brush;
            target->Canvas().FillRect(rect);
            ASSERT_EQ(BitsOf(*target), BitsOf(expected));
        }
}

TEST(PixelFormatRows, ConversionsMatchThePixelRuleForEveryFormatPair) {
    std::mt19937 random(7);
    for (TPixelFormat from : kFormats)
        for (TPixelFormat to : kFormats) {
            SCOPED_TRACE(Name(from) + " -> " + Name(to));
            const auto original = RandomBitmap(13, 5, from, random);
            TBitmap converted;
            converted.CopyFrom(original.get());
            converted.SetPixelFormat(to);
            // The new colour table is the conversion's own choice; the pixels
            // must follow from it: indexes kept when widening an indexed
            // format, else each colour stored as a Writer stores it.
            const int oldBits = original->BitsPerPixel(), newBits = converted.BitsPerPixel();
            if (oldBits == newBits && Is565(*original) == Is565(converted)) continue;  // same storage
            TBitmap expected(13, 5, to);
            expected.SetColorTable(converted.ColorTable());
            const Reader read{oldBits, Is565(*original), &original->ColorTable()};
            NearestIndex nearest(expected.ColorTable());
            const Writer write{newBits, Is565(expected), &nearest};
            const bool keepIndexes = oldBits <= 8 && newBits <= 8 && newBits > oldBits;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 13; ++x) {
                    const uint8_t* src = original->ScanLine(y);
                    if (keepIndexes)
                        PutRaw(expected.ScanLine(y), x, newBits, GetRaw(src, x, oldBits));
                    else
                        write(expected.ScanLine(y), x, read(src, x));
                }
            ASSERT_EQ(BitsOf(converted), BitsOf(expected));
        }
}

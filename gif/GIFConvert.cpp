// Conversion of bitmaps and other pictures into one GIF frame.
#include "GIFConvert.h"

#include <algorithm>
#include <cstring>

#include "ColorReduction.h"
#include "DIB.h"
#include "GIFExtensions.h"
#include "GIFImage.h"
#include "Icon.h"

namespace tsk {

namespace {

constexpr int kProgressRowStep = 32;
constexpr int kMaxFrameSide = 65535;  // the descriptor's 16-bit fields

// The rows of the reader, one after another, each into the frame's row.
template <class ConvertRow>
void ImportRows(TGIFSubImage& frame, TDIB& reader, ConvertRow&& convert) {
    const int width = frame.Width(), height = frame.Height();
    for (int y = 0; y < height; ++y) {
        if (y % kProgressRowStep == 0)
            frame.Report(TProgressStage::psRunning, static_cast<uint8_t>(MulDiv(y, 100, height)), false,
                         sGIFConverting);
        convert(reader.ScanLine(y), frame.RowAt(y), width);
    }
}

void ImportIndexed8(TGIFSubImage& frame, TDIB& reader) {
    TBitmap& bitmap = *reader.TargetBitmap;
    if (bitmap.HandleType() == TBitmapHandleType::bmDIB)
        frame.LocalColors->ImportFromDIBSection(bitmap);
    else
        frame.LocalColors->TakePaletteEntries(bitmap.Palette());
    ImportRows(frame, reader,
               [](const uint8_t* src, uint8_t* dst, int width) { std::memcpy(dst, src, static_cast<size_t>(width)); });
}

void ImportIndexed4(TGIFSubImage& frame, TDIB& reader) {
    frame.LocalColors->TakePaletteEntries(reader.TargetBitmap->Palette());
    ImportRows(frame, reader, [](const uint8_t* src, uint8_t* dst, int width) {
        for (int x = 0; x < width; ++x) dst[x] = x % 2 == 0 ? src[x / 2] >> 4 : src[x / 2] & 0x0F;
    });
}

void ImportIndexed1(TGIFSubImage& frame, TDIB& reader) {
    frame.LocalColors->TakePaletteEntries(reader.TargetBitmap->Palette());
    ImportRows(frame, reader, [](const uint8_t* src, uint8_t* dst, int width) {
        for (int x = 0; x < width; ++x) dst[x] = (src[x / 8] >> (7 - x % 8)) & 1;
    });
}

// Every distinct colour becomes an entry, in order of first appearance;
// recent colours are remembered in 8 slots, searched from the last one hit.
void ImportTrueColor(TGIFSubImage& frame, TDIB& reader) {
    struct Slot {
        uint32_t Color = 0;
        int Index = -1;
    };
    Slot slots[8];
    int last = 0;
    TGIFColorMap& colors = *frame.LocalColors;
    ImportRows(frame, reader, [&](const uint8_t* src, uint8_t* dst, int width) {
        for (int x = 0; x < width; ++x, src += 3) {
            // Blue in the low byte: the table is built that way and turned
            // round at the end.
            const uint32_t color = src[0] | (src[1] << 8) | (static_cast<uint32_t>(src[2]) << 16);
            int s = last, index = -1;
            do {
                if (slots[s].Index < 0) break;
                if (slots[s].Color == color) {
                    index = slots[s].Index;
                    last = s;
                    break;
                }
                s = s == 0 ? 7 : s - 1;
            } while (s != last);
            if (index < 0) {
                index = colors.AppendUniqueColor(color);
                last = (last + 1) % 8;
                slots[last] = {color, index};
            }
            dst[x] = static_cast<uint8_t>(index);
        }
    });
    for (int i = 0; i < colors.EntryCount; ++i) std::swap(colors.Entry(i)[0], colors.Entry(i)[2]);
}

void ConvertBitmap(TGIFSubImage& frame, const TBitmap& constSource) {
    frame.MakeEmpty();
    if (constSource.Empty()) return;
    if (constSource.Width() > kMaxFrameSide || constSource.Height() > kMaxFrameSide) RaiseGIFError(sGIFFrameTooLarge);
    // Reduction reads the source at 24 bits per pixel in place, as the
    // toolkit's conversion does: the caller's bitmap is left converted.
    TBitmap& source = const_cast<TBitmap&>(constSource);
    frame.SetWidth(source.Width());
    frame.SetHeight(source.Height());
    TGIFImage& image = *frame.OwnerImage;
    const bool indexed = source.PixelFormat() == TPixelFormat::pf1bit || source.PixelFormat() == TPixelFormat::pf4bit ||
                         source.PixelFormat() == TPixelFormat::pf8bit;
    // Becomes the frame's bitmap once the pixels and colours it shows are in
    // place: filling them drops what was rendered before.
    std::unique_ptr<TBitmap> converted;
    if (indexed) {
        converted = std::make_unique<TBitmap>();
        converted->CopyFrom(&source);
    } else {
        converted = ReduceToPalette(source, image.ReductionMethod, image.DitherKind, image.ReductionBitDepth, nullptr);
    }
    frame.EnsurePixels();  // placing the frame allocated them zeroed

    frame.Report(TProgressStage::psStarting, 0, false, sGIFConverting);
    try {
        TBitmap& bitmap = *converted;
        // A reduction that produced no pixels (settings the viewer never
        // uses) leaves the frame's zeroed pixels and no colours.
        if (!bitmap.Empty()) {
            const int bitmapBits = bitmap.BitsPerPixel();
            const int readBits = bitmapBits == 1 || bitmapBits == 4 || bitmapBits == 8 ? bitmapBits : 24;
            TDIBReader reader(bitmap, PixelFormatOfBits(readBits));
            switch (readBits) {
            case 1: ImportIndexed1(frame, reader); break;
            case 4: ImportIndexed4(frame, reader); break;
            case 8: ImportIndexed8(frame, reader); break;
            default: ImportTrueColor(frame, reader); break;
            }
        }
        frame.FrameBitmap = std::move(converted);
        // The mask changes pixels and colours, and so drops the bitmap again.
        if (source.Transparent()) ApplyMaskHandle(frame, source.MaskHandle().get());
    } catch (const EGIFAbandoned&) {
        throw;
    } catch (...) {
        frame.Report(TProgressStage::psEnding, 0, false, sGIFConverting);
        throw;
    }
    frame.Report(TProgressStage::psEnding, 100, false, sGIFConverting);
}

void ConvertPicture(TGIFSubImage& frame, const TGraphic& constPicture) {
    frame.MakeEmpty();
    if (constPicture.Empty()) return;
    // Drawing needs a mutable picture; it does not change what it shows.
    TGraphic& picture = const_cast<TGraphic&>(constPicture);
    auto* icon = dynamic_cast<TIcon*>(&picture);
    auto* metafile = dynamic_cast<TMetafile*>(&picture);
    {
        TBitmap bitmap;
        if (icon || metafile) {
            try {
                RenderToBitmap(bitmap, picture);
            } catch (const Exception&) {
                bitmap.CopyFrom(&picture);
            }
        } else {
            try {
                bitmap.CopyFrom(&picture);
            } catch (const Exception&) {
                RenderToBitmap(bitmap, picture);
            }
        }
        ConvertBitmap(frame, bitmap);
    }
    if (icon) ApplyIconMask(frame, *icon);
    if (metafile) ApplyMetafileMask(frame, *metafile);
}

}  // namespace

void TGIFSubImage::CopyFrom(const TGraphic* source) {
    if (source == nullptr) {
        MakeEmpty();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        ConvertBitmap(*this, *bitmap);
        return;
    }
    ConvertPicture(*this, *source);
}

void RenderToBitmap(TBitmap& bitmap, TGraphic& picture) {
    bitmap.SetHeight(picture.Height());
    bitmap.SetWidth(picture.Width());
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.Canvas().Draw(0, 0, picture);
}

void DrawOnBackground(TBitmap& bitmap, TMetafile& metafile, TColor color) {
    bitmap.SetWidth(metafile.Width());
    bitmap.SetHeight(metafile.Height());
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Brush.Color = color;
    canvas.FillRect(canvas.ClipRect());
    canvas.Draw(0, 0, metafile);
}

void ApplyMask(TGIFSubImage& frame, TBitmap& mask) {
    TGIFColorMap& colors = *frame.LocalColors;
    colors.CompactColors();
    if (colors.EntryCount == 0 || colors.EntryCount == TGIFColorMap::kMaxEntries) return;
    const int transparent = colors.AppendColor(clBlack);
    bool marked = false;
    {
        TDIBReader reader(mask, TPixelFormat::pf8bit);
        // The mask has the frame's size; a smaller one marks only what it covers.
        const int width = std::min(frame.Width(), mask.Width());
        const int height = std::min(frame.Height(), mask.Height());
        for (int y = 0; y < height; ++y) {
            const uint8_t* m = reader.ScanLine(y);
            uint8_t* row = frame.RowAt(y);
            for (int x = 0; x < width; ++x)
                if (m[x] != 0) {
                    row[x] = static_cast<uint8_t>(transparent);
                    marked = true;
                }
        }
    }
    if (!marked) {
        colors.RemoveAt(transparent);
        return;
    }
    auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
    control->SetTransparent(true);
    control->SetTransparentColorIndex(transparent);
    frame.ExtensionItems->Append(std::move(control));
}

void ApplyMaskHandle(TGIFSubImage& frame, const TBitmap* mask) {
    if (mask == nullptr) return;
    TBitmap copy;
    copy.CopyFrom(mask);
    ApplyMask(frame, copy);
}

void ApplyIconMask(TGIFSubImage& frame, const TIcon& icon) {
    const TIcon::TIconInfo info = icon.GetIconInfo();
    if (info.Mask) ApplyMaskHandle(frame, info.Mask.get());
}

void ApplyMetafileMask(TGIFSubImage& frame, TMetafile& metafile) {
    TBitmap white, black;
    DrawOnBackground(white, metafile, clWhite);
    DrawOnBackground(black, metafile, clBlack);
    // What the metafile painted is equal in both and becomes 0; the untouched
    // background stays white.
    const TRect all{0, 0, white.Width(), white.Height()};
    white.Canvas().StretchBlt(all, black, all, TCopyMode::cmSrcInvert);
    ApplyMask(frame, white);
}

}  // namespace tsk

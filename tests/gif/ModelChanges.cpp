/*
 * Builds the two-frame model of ModelChanges.h, draws it into one flat list of colours, and holds
 * the operations the cache and painter tests apply to it. Model loads a picture built by
 * GifBuilder. Shown draws every frame over red and then reads the whole-picture bitmap.
 * ShownAfresh copies the picture and drops the copy's cached bitmaps, so a stale cache shows up as
 * a difference from Shown. Each entry in kOperations expects the picture that Model makes: two
 * frames, with frame 0's graphic control extension as its first extension item.
 */
#include "ModelChanges.h"

#include <cstring>

#include "GIFConvert.h"
#include "GIFExtensions.h"
#include "GIFOptimize.h"
#include "GifTestUtil.h"

namespace tsk::test {
namespace {

// Reads row by row, left to right, so two outputs compare pixel for pixel only when the bitmaps
// have the same size.
void AppendPixels(std::vector<TColor>& out, TBitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) out.push_back(bitmap.GetPixel(x, y));
}

// Dereferences without checks, so it needs frame 0 to exist and to have a local colour table
// object.
TGIFColorMap& Local(TGIFImage& image) { return *image.Frame(0)->LocalColors; }
TGIFColorMap& Global(TGIFImage& image) { return *image.ScreenHeader->GlobalColors; }

HPALETTE ThreeColors() { return CreatePalette({{200, 0, 0, 0}, {0, 200, 0, 0}, {0, 0, 200, 0}}, 0x300); }

// The lambdas index frames 0 and 1 directly, so each one needs a model with at least two frames.
const Operation kOperations[] = {
    // Local colour table.
    {"local AppendColor", [](TGIFImage& im) { Local(im).AppendColor(RGB(200, 0, 0)); }},
    {"local RemoveAt", [](TGIFImage& im) { Local(im).RemoveAt(0); }},
    {"local TakePaletteEntries", [](TGIFImage& im) { Local(im).TakePaletteEntries(ThreeColors()); }},
    {"local ImportFromRGBQuads",
     [](TGIFImage& im) {
         const TRGBQuad quads[] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
         Local(im).ImportFromRGBQuads(quads, 3);
     }},
    {"local CopyFrom", [](TGIFImage& im) { Local(im).CopyFrom(Global(im)); }},
    {"local MakeEmpty", [](TGIFImage& im) { Local(im).MakeEmpty(); }},
    {"local LoadFromStream",
     [](TGIFImage& im) {
         // 12 bytes read with a count of 4: four colours of three bytes each.
         TMemoryStream stream(Bytes{9, 9, 9, 90, 90, 90, 180, 0, 0, 0, 180, 0});
         Local(im).LoadFromStream(stream, 4);
     }},
    {"local CompactColors", [](TGIFImage& im) { Local(im).CompactColors(); }},
    // Global colour table.
    {"global AppendColor", [](TGIFImage& im) { Global(im).AppendColor(RGB(0, 0, 200)); }},
    {"global RemoveAt", [](TGIFImage& im) { Global(im).RemoveAt(1); }},
    {"global TakePaletteEntries", [](TGIFImage& im) { Global(im).TakePaletteEntries(ThreeColors()); }},
    {"global CompactColors", [](TGIFImage& im) { Global(im).CompactColors(); }},
    {"global MakeEmpty", [](TGIFImage& im) { Global(im).MakeEmpty(); }},
    {"header CopyFrom",
     [](TGIFImage& im) {
         // Changes the global table only in a copy and brings it back through the screen header's
         // CopyFrom, so the table change arrives by that path rather than by a direct table call.
         TGIFImage other;
         other.CopyFrom(&im);
         other.ScreenHeader->GlobalColors->TakePaletteEntries(ThreeColors());
         im.ScreenHeader->CopyFrom(*other.ScreenHeader);
     }},
    // Optimisation.
    {"OptimizeFrames ofSortColors", [](TGIFImage& im) { OptimizeFrames(im, ofSortColors, rdWebSafe216); }},
    {"OptimizeFrames merge, trim, tidy",
     [](TGIFImage& im) { OptimizeFrames(im, ofMergeFrames | ofTrimFrames | ofTidyUp, rdWebSafe216); }},
    {"TrimToContent", [](TGIFImage& im) { TrimToContent(*im.Frame(0)); }},
    {"MergeWithPrevious", [](TGIFImage& im) { MergeWithPrevious(*im.Frame(1), im.Frame(0)); }},
    // Pixels.
    {"PixelAt", [](TGIFImage& im) { im.Frame(0)->PixelAt(1, 1) = 5; }},
    {"RowAt", [](TGIFImage& im) { std::memset(im.Frame(1)->RowAt(2), 7, kWidth); }},
    {"AllocatePixels", [](TGIFImage& im) { im.Frame(0)->AllocatePixels(2); }},
    {"ApplyMask",
     [](TGIFImage& im) {
         // 6 x 4 is frame 0's size when it does not cover the screen; only the entry at row 1,
         // column 3 is nonzero.
         TBitmap mask(6, 4, TPixelFormat::pf8bit);
         mask.ScanLine(1)[3] = 1;
         ApplyMask(*im.Frame(0), mask);
     }},
    // Transparency.
    {"transparency off", [](TGIFImage& im) { im.Frame(0)->ControlExt->SetTransparent(false); }},
    {"transparent index", [](TGIFImage& im) { im.Frame(0)->ControlExt->SetTransparentColorIndex(3); }},
    {"control extension added",
     [](TGIFImage& im) {
         // Frame 1 is loaded without a graphic control extension, so this gives it transparency
         // where it had none.
         TGIFSubImage& frame = *im.Frame(1);
         auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
         control->SetTransparent(true);
         control->SetTransparentColorIndex(5);
         frame.ExtensionItems->Append(std::move(control));
     }},
    {"control extension deleted", [](TGIFImage& im) { im.Frame(0)->ExtensionItems->DeleteAt(0); }},
    // Placement and frames.
    {"frame moved", [](TGIFImage& im) { im.Frame(0)->SetLeft(0); }},
    {"frame resized", [](TGIFImage& im) { im.Frame(0)->SetWidth(4); }},
    {"screen widened", [](TGIFImage& im) { im.SetWidth(kWidth + 2); }},
    {"first frame deleted", [](TGIFImage& im) { im.FrameList->DeleteAt(0); }},
    {"first frame detached", [](TGIFImage& im) { im.FrameList->Detach(im.Frame(0)); }},
    {"frame emptied", [](TGIFImage& im) { im.Frame(0)->MakeEmpty(); }},
    {"frame copied", [](TGIFImage& im) { im.Frame(0)->CopyFrom(im.Frame(1)); }},
    {"frame converted",
     [](TGIFImage& im) {
         // A filled 24-bit bitmap; CopyFrom has to convert it into an indexed frame.
         TBitmap bitmap(6, 4, TPixelFormat::pf24bit);
         bitmap.Canvas().Brush.Color = RGB(0, 128, 255);
         bitmap.Canvas().FillRect(Rect(0, 0, 6, 4));
         im.Frame(0)->CopyFrom(&bitmap);
     }},
};

}  // namespace

// When the first frame does not cover the screen it is 6 x 4 at (1, 1) inside the 8 x 6 screen.
// First-frame pixels run 0 to 8 and need a minimum code size of 4. Second-frame pixels run 0 to
// 16, and 16 needs 5 bits. The graphic control extension (transparent flag 0x01, delay 0, index 2)
// goes before the first image, so only frame 0 has one.
std::unique_ptr<TGIFImage> Model(bool dither, bool globalTable, bool firstCoversScreen) {
    const int firstWidth = firstCoversScreen ? kWidth : 6, firstHeight = firstCoversScreen ? kHeight : 4;
    const int firstAt = firstCoversScreen ? 0 : 1;
    // The second frame always has kWidth * kHeight = 48 pixels, because it always covers the
    // screen.
    Bytes first(static_cast<size_t>(firstWidth * firstHeight)), second(kWidth * kHeight);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i % 9);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>((i * 5) % 17);
    GifBuilder b;
    b.Header(kWidth, kHeight, globalTable ? 16 : 0).GraphicControl(0x01, 0, 2);
    b.Image(firstAt, firstAt, firstWidth, firstHeight, false, 8, ImageData(4, LiteralCodes(first, 4)));
    b.Image(0, 0, kWidth, kHeight, false, 0, ImageData(5, LiteralCodes(second, 5)));
    auto image = std::make_unique<TGIFImage>();
    LoadBytes(*image, b.Trailer().Data());
    // Dithered rendering reads the colours through another path.
    if (dither) image->PaintOptions.Exclude(poDitherOnlyIf8Bit);
    return image;
}

// compositeFirst builds the whole-picture bitmap before any frame is drawn and throws the result
// away, only to create that cache first. The target is twice the screen size and filled red, so
// any pixel a frame leaves undrawn reads as red. A GIFException empties the whole result, so an
// empty vector means drawing failed, and no partial output is ever returned.
std::vector<TColor> Shown(TGIFImage& image, bool compositeFirst) {
    std::vector<TColor> out;
    try {
        if (compositeFirst) image.RenderedBitmap();
        for (int i = 0; i < image.FrameCount(); ++i) {
            TBitmap target(2 * kWidth, 2 * kHeight, TPixelFormat::pf24bit);
            target.Canvas().Brush.Color = RGB(255, 0, 0);
            target.Canvas().FillRect(Rect(0, 0, target.Width(), target.Height()));
            image.Frame(i)->DrawFrame(target.Canvas(), Rect(0, 0, target.Width(), target.Height()), true, false);
            AppendPixels(out, target);
        }
        if (TBitmap* whole = image.RenderedBitmap()) AppendPixels(out, *whole);
    } catch (const GIFException&) {
        out.clear();
    }
    return out;
}

// Clears each copied frame bitmap and mask and marks the mask stale, so Shown has to rebuild them
// from pixels and tables. It draws without compositeFirst.
std::vector<TColor> ShownAfresh(const TGIFImage& image) {
    TGIFImage fresh;
    fresh.CopyFrom(&image);
    for (int i = 0; i < fresh.FrameCount(); ++i) {
        TGIFSubImage& frame = *fresh.Frame(i);
        frame.FrameBitmap.reset();
        frame.TransparencyMask.reset();
        frame.MaskStale = true;
    }
    return Shown(fresh);
}

// The span views the static array, so it stays valid for the life of the program.
std::span<const Operation> ModelOperations() { return kOperations; }

}  // namespace tsk::test

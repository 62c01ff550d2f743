// Frame bitmaps, transparency masks, drawing scaled, tiled and masked, and the
// whole-picture bitmap.
#include <gtest/gtest.h>

#include "GIFExtensions.h"
#include "GIFRender.h"
#include "GifTestUtil.h"

namespace tsk::test {
namespace {

// Grey level i of the builder's tables: colour (i, i, i).
TColor Grey(int i) { return RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)); }

// A picture of one frame (or more) whose pixels are given; the global table
// has 16 grey levels unless said otherwise.
struct FrameSpec {
    int left, top, width, height;
    Bytes pixels;
    int transparent = -1;
};

std::unique_ptr<TGIFImage> Picture(int width, int height, const std::vector<FrameSpec>& frames, int colors = 16) {
    GifBuilder b;
    b.Header(width, height, colors);
    for (const FrameSpec& f : frames) {
        if (f.transparent >= 0) b.GraphicControl(0x01, 0, f.transparent);
        b.Image(f.left, f.top, f.width, f.height, false, 0, ImageData(4, LiteralCodes(f.pixels, 4)));
    }
    auto image = std::make_unique<TGIFImage>();
    LoadBytes(*image, b.Trailer().Data());
    return image;
}

std::unique_ptr<TBitmap> Target(int width, int height, TColor color) {
    auto bitmap = std::make_unique<TBitmap>(width, height, TPixelFormat::pf24bit);
    bitmap->Canvas().Brush.Color = color;
    bitmap->Canvas().FillRect(Rect(0, 0, width, height));
    return bitmap;
}

TEST(FrameBitmap, IndicesWithThePaletteThenBlack) {
    // A 4-entry table, while the pixels also hold index 7, which lies outside it.
    auto image = Picture(3, 1, {{0, 0, 3, 1, {0, 3, 7}}}, 4);
    TBitmap* bitmap = image->Frame(0)->RenderedBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf8bit);
    // The 8-bit bitmap stores the indices themselves, not colours.
    EXPECT_EQ((Bytes(bitmap->ScanLine(0), bitmap->ScanLine(0) + 3)), (Bytes{0, 3, 7}));
    ASSERT_EQ(bitmap->ColorTable().size(), 256u);
    EXPECT_EQ(bitmap->GetPixel(1, 0), Grey(3));
    // The colour table has 256 slots but the picture defines only 4, so index 7 reads as black.
    EXPECT_EQ(bitmap->GetPixel(2, 0), clBlack);
    // The bitmap is cached: a second request returns the same object.
    EXPECT_EQ(image->Frame(0)->RenderedBitmap(), bitmap);
}

TEST(FrameBitmap, TransparencyMask) {
    // Index 2 is transparent; row 0 holds 2,0,2 and row 1 holds 1,2,0.
    auto image = Picture(3, 2, {{0, 0, 3, 2, {2, 0, 2, 1, 2, 0}, 2}});
    TGIFSubImage& frame = *image->Frame(0);
    // 3 pixels fit in one byte and 17 in three, yet the sizes are 2 and 4: mask rows are padded to
    // an even byte count.
    EXPECT_EQ(MaskRowBytes(3), 2);
    EXPECT_EQ(MaskRowBytes(17), 4);
    ASSERT_TRUE(frame.MaskReady());
    const TBitmap& mask = *frame.TransparencyMask;
    EXPECT_EQ(mask.PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(mask.Width(), 3);
    // Pixel 0 is bit 7 of byte 0; 1 = transparent.
    EXPECT_EQ(mask.ScanLine(0)[0], 0xA0);
    // Row 0's indices 2,0,2 set the top and third bits (0xA0); row 1's 1,2,0 sets only the middle
    // one, 0x40.
    EXPECT_EQ(mask.ScanLine(1)[0], 0x40);
    // A freshly built mask is not marked stale.
    EXPECT_FALSE(frame.MaskStale);

    // Transparency flagged, but no pixel has the index: no mask.
    auto opaque = Picture(3, 1, {{0, 0, 3, 1, {0, 1, 0}, 5}});
    EXPECT_FALSE(opaque->Frame(0)->MaskReady());
    EXPECT_EQ(opaque->Frame(0)->TransparencyMask, nullptr);
}

TEST(FrameBitmap, ProgressEvery32Rows) {
    // 100 one-pixel rows, so each percentage equals the row reached.
    auto image = Picture(1, 100, {{0, 0, 1, 100, Bytes(100, 1)}});
    std::vector<std::pair<TProgressStage, int>> reports;
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&,
                            const std::string& msg) {
        EXPECT_EQ(msg, "Rendering...");
        reports.emplace_back(stage, percent);
    };
    image->Frame(0)->RenderedBitmap();
    const std::vector<std::pair<TProgressStage, int>> expected{
        {TProgressStage::psStarting, 0}, {TProgressStage::psRunning, 0},  {TProgressStage::psRunning, 32},
        {TProgressStage::psRunning, 64}, {TProgressStage::psRunning, 96}, {TProgressStage::psEnding, 100}};
    // Reports come at rows 0, 32, 64 and 96 after the start, then 100 at the end; the rows between
    // send nothing.
    EXPECT_EQ(reports, expected);
}

TEST(FrameBitmap, CancelledByTheProgressHandler) {
    // A frame whose odd rows are transparent, cancelled at the first report
    // and at one in the middle of the rows.
    Bytes pixels(100);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 2 == 0 ? 1 : 2;
    // cancelAt 0 aborts at the psStarting report; 2 aborts at the third report, the running one at
    // row 32.
    for (const int cancelAt : {0, 2}) {
        SCOPED_TRACE(cancelAt);
        auto image = Picture(1, 100, {{0, 0, 1, 100, pixels, 2}});
        int report = 0, endPercent = -1;
        bool cancel = true;
        image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&,
                                const std::string&) {
            if (stage == TProgressStage::psEnding) endPercent = percent;
            // Abort raises inside the handler; RenderedBitmap below returns null rather than
            // letting it escape.
            if (cancel && report++ == cancelAt) Abort();
        };
        TGIFSubImage& frame = *image->Frame(0);
        EXPECT_EQ(frame.RenderedBitmap(), nullptr);
        EXPECT_EQ(frame.FrameBitmap, nullptr);
        // A render cut short among the rows still sends its ending report, with percent 0.
        if (cancelAt > 0) EXPECT_EQ(endPercent, 0);

        // Drawing draws nothing while the handler cancels.
        auto target = Target(1, 100, RGB(255, 0, 0));
        // The counter is reset before each call so the handler cancels at the same report again.
        report = 0;
        image->DrawInto(target->Canvas(), Rect(0, 0, 1, 100));
        EXPECT_EQ(target->GetPixel(0, 0), RGB(255, 0, 0));
        report = 0;
        // The whole-picture bitmap, built from the same frame, is cancelled too and not kept.
        EXPECT_EQ(image->RenderedBitmap(), nullptr);

        // Let through, the frame is made with its mask.
        cancel = false;
        // With the handler passive, this draw renders the frame after the cancelled attempts.
        image->DrawInto(target->Canvas(), Rect(0, 0, 1, 100));
        EXPECT_EQ(target->GetPixel(0, 0), Grey(1));
        // Row 1 holds index 2, the transparent one, so the red target shows through.
        EXPECT_EQ(target->GetPixel(0, 1), RGB(255, 0, 0));
        EXPECT_NE(frame.TransparencyMask, nullptr);
    }
}

TEST(DrawFrame, ScaledIntoTheRectangle) {
    Bytes pixels(100 * 50);
    // (i*7 + i/100) % 16 differs between neighbouring pixels and shifts by one per row, so any
    // wrong source pixel in the scaling shows.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 100) % 16);
    auto image = Picture(100, 50, {{0, 0, 100, 50, pixels}});
    auto target = Target(200, 100, clWhite);
    image->DrawInto(target->Canvas(), Rect(0, 0, 200, 100));
    // Doubling both axes maps target pixel (x, y) to source pixel (x/2, y/2).
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(target->GetPixel(x, y), Grey(pixels[static_cast<size_t>(y / 2) * 100 + x / 2])) << x << "," << y;
}

TEST(DrawFrame, PlacedInTheScaledScreen) {
    // A 10-pixel frame at left 10 of a 100-pixel screen, drawn twice as wide.
    auto image = Picture(100, 10, {{10, 0, 10, 10, Bytes(100, 5)}});
    auto target = Target(200, 20, RGB(255, 0, 0));
    image->DrawInto(target->Canvas(), Rect(0, 0, 200, 20));
    // Screen column 10 lands at target x 20 and the frame's right edge, column 20, at x 40, so 19
    // and 40 stay red.
    EXPECT_EQ(target->GetPixel(19, 5), RGB(255, 0, 0));
    EXPECT_EQ(target->GetPixel(20, 5), Grey(5));
    EXPECT_EQ(target->GetPixel(39, 19), Grey(5));
    EXPECT_EQ(target->GetPixel(40, 5), RGB(255, 0, 0));
}

TEST(DrawFrame, PlaceInRectRounds) {
    auto image = Picture(3, 3, {{1, 1, 1, 1, {1}}});
    // A 10 by 10 rect over a 3 by 3 screen scales by 10/3: the 1-pixel frame at (1,1) spans 5+3.33
    // to 5+6.67 across and 3.33 to 6.67 down, rounded to 8..12 and 3..7.
    EXPECT_EQ(image->Frame(0)->PlaceInRect(Rect(5, 0, 15, 10)), Rect(8, 3, 12, 7));
    // Without a screen size the place is empty and nothing is drawn.
    image->ScreenHeader->ScreenDescriptor.ScreenWidth = 0;
    // Left and right become equal, so the place has no width while the vertical extent is
    // unchanged.
    EXPECT_EQ(image->Frame(0)->PlaceInRect(Rect(5, 0, 15, 10)), Rect(4, 3, 4, 7));
    auto target = Target(20, 10, RGB(255, 0, 0));
    // Neither call, with the last flag off or on, changes any pixel.
    image->Frame(0)->DrawFrame(target->Canvas(), Rect(5, 0, 15, 10), false, false);
    image->Frame(0)->DrawFrame(target->Canvas(), Rect(5, 0, 15, 10), false, true);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(target->GetPixel(x, y), RGB(255, 0, 0));
}

TEST(DrawFrame, TransparentPixelsKeepTheTarget) {
    auto image = Picture(2, 1, {{0, 0, 2, 1, {3, 1}, 1}});
    auto masked = Target(4, 2, RGB(255, 0, 0));
    image->DrawInto(masked->Canvas(), Rect(0, 0, 4, 2));
    // Target (1,1) maps to source pixel 0, index 3; target columns 2 and 3 map to pixel 1, the
    // transparent one.
    EXPECT_EQ(masked->GetPixel(1, 1), Grey(3));
    EXPECT_EQ(masked->GetPixel(2, 0), RGB(255, 0, 0));
    EXPECT_EQ(masked->GetPixel(3, 1), RGB(255, 0, 0));

    // Without poUseMask the transparent index is drawn with its own colour.
    image->PaintOptions.Exclude(poUseMask);
    auto opaque = Target(4, 2, RGB(255, 0, 0));
    image->DrawInto(opaque->Canvas(), Rect(0, 0, 4, 2));
    EXPECT_EQ(opaque->GetPixel(3, 1), Grey(1));
}

TEST(DrawFrame, Tiled) {
    auto image = Picture(2, 2, {{0, 0, 2, 2, {1, 2, 3, 4}}});
    // Tiling repeats the frame at its own size instead of scaling, so target (x, y) shows index 1
    // + x%2 + 2*(y%2); (4,2) shows 1, (3,1) shows 4.
    image->PaintOptions.Include(poTileFill);
    auto target = Target(5, 3, RGB(255, 0, 0));
    image->DrawInto(target->Canvas(), Rect(0, 0, 5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(target->GetPixel(x, y), Grey(1 + (x % 2) + 2 * (y % 2))) << x << "," << y;
}

TEST(WholePicture, FullSizeFirstFrameIsCopied) {
    auto image = Picture(3, 2, {{0, 0, 3, 2, {1, 2, 3, 4, 5, 6}}});
    TBitmap* composite = image->RenderedBitmap();
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(composite->PixelFormat(), TPixelFormat::pf8bit);
    // Row 1 of the composite holds the frame's second row of indices.
    EXPECT_EQ((Bytes(composite->ScanLine(1), composite->ScanLine(1) + 3)), (Bytes{4, 5, 6}));
    EXPECT_EQ(image->RenderedBitmap(), composite);

    TBitmap copy;
    // Copying into a plain bitmap turns index 6 into its grey.
    copy.CopyFrom(image.get());
    EXPECT_EQ(copy.GetPixel(2, 1), Grey(6));
    TGIFImage other;
    // Copying into another GIF picture is refused with EConvertError.
    EXPECT_THROW(image->CopyInto(&other), EConvertError);
}

TEST(WholePicture, SmallerFirstFrameIsPlacedOnTheScreen) {
    // The first frame is 2 by 2 at (1,1); the second covers the whole screen with index 9.
    auto image = Picture(4, 4, {{1, 1, 2, 2, {7, 7, 7, 7}}, {0, 0, 4, 4, Bytes(16, 9)}});
    TBitmap* composite = image->RenderedBitmap();
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(composite->Width(), 4);
    EXPECT_EQ(composite->Height(), 4);
    EXPECT_EQ(composite->GetPixel(1, 1), Grey(7));
    EXPECT_EQ(composite->GetPixel(2, 2), Grey(7));
    // Only the first frame is composed; the rest keeps the initial content.
    EXPECT_EQ(composite->GetPixel(0, 0), clBlack);
    EXPECT_EQ(composite->GetPixel(3, 3), clBlack);
}

TEST(WholePicture, CompositeChangesNotifyThePicture) {
    auto image = Picture(2, 2, {{0, 0, 2, 2, {1, 2, 3, 4}}});
    int changes = 0;
    image->OnChange = [&](TGraphic*) { ++changes; };
    TBitmap* composite = image->RenderedBitmap();
    // Changes from building the composite are not counted, only the edit below.
    changes = 0;
    composite->Canvas().SetPixel(0, 0, clWhite);
    EXPECT_GT(changes, 0);
}

// A palette change is reported by the rendering after it, once: a report at
// every later rendering would ask for a redraw each time.
TEST(WholePicture, PaletteChangeIsReportedOnce) {
    auto image = Picture(2, 1, {{0, 0, 2, 1, {1, 1}}, {0, 0, 2, 1, {2, 2}}});
    // Rendered once before the palette change, so the frame renderings below come after it.
    image->RenderedBitmap();
    image->SetPalette(CreatePalette({{200, 0, 0, 0}, {0, 200, 0, 0}, {0, 0, 200, 0}}, 0x300));
    ASSERT_TRUE(image->PaletteModified);
    std::vector<bool> redraws;
    int changes = 0;
    image->OnChange = [&](TGraphic*) { ++changes; };
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool redraw, const TRect&, const std::string&) {
        if (stage == TProgressStage::psEnding) redraws.push_back(redraw);
    };
    image->Frame(0)->RenderedBitmap();
    image->Frame(1)->RenderedBitmap();
    // Frame 0's ending report asks for a redraw; frame 1's, after the flag was cleared, does not.
    EXPECT_EQ(redraws, (std::vector<bool>{true, false}));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(image->PaletteModified);
}

// Without any colour table, every draw of an animation raises the error; none
// leaves a half-made composite behind that later draws would show as blank.
TEST(DrawInto, WithoutAnyColourTableEveryDrawFails) {
    // Colour count 0 in the header, and Picture never writes local tables.
    auto image = Picture(2, 1, {{0, 0, 2, 1, {1, 1}}, {0, 0, 2, 1, {2, 2}}}, 0);
    auto target = Target(2, 1, clWhite);
    for (int draw = 0; draw < 2; ++draw) {
        SCOPED_TRACE(draw);
        try {
            image->DrawInto(target->Canvas(), Rect(0, 0, 2, 1));
            ADD_FAILURE() << "drawn without colours";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "No global or local color table defined");
        }
        // No composite or active painter survives a failed draw, so the second draw fails the same
        // way.
        EXPECT_EQ(image->CompositeBitmap, nullptr);
        EXPECT_EQ(image->ActivePainter, nullptr);
    }
}

// A progress handler that cancels the rendering cancels the clipboard save.
TEST(WholePicture, CancelledRenderingCancelsTheClipboardSave) {
    auto image = Picture(2, 1, {{0, 0, 2, 1, {1, 1}}});
    // Every report aborts, so the rendering the save needs never finishes.
    image->OnProgress = [](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) { Abort(); };
    TClipboardFormat format = 0;
    HPALETTE palette;
    // Unlike RenderedBitmap, which returns null when cancelled, the clipboard save lets EAbort
    // out.
    EXPECT_THROW(image->SaveToClipboardFormat(format, palette), EAbort);
    EXPECT_EQ(image->CompositeBitmap, nullptr);
}

TEST(DrawInto, AnimationShowsItsFirstFrame) {
    auto image = Picture(2, 1, {{0, 0, 2, 1, {1, 1}}, {0, 0, 2, 1, {2, 2}}});
    auto target = Target(2, 1, clWhite);
    image->DrawInto(target->Canvas(), Rect(0, 0, 2, 1));
    // Index 1 belongs to frame 0; index 2 would mean the second frame was drawn.
    EXPECT_EQ(target->GetPixel(1, 0), Grey(1));
}

TEST(DrawInto, NestedDrawReturnsAtOnce) {
    auto image = Picture(2, 1, {{0, 0, 2, 1, {3, 3}}});
    auto inner = Target(2, 1, clWhite);
    int nested = 0;
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage != TProgressStage::psStarting) return;
        ++nested;
        // DrawInto re-entered from the running draw's own start report.
        image->DrawInto(inner->Canvas(), Rect(0, 0, 2, 1));
    };
    auto outer = Target(2, 1, clWhite);
    image->DrawInto(outer->Canvas(), Rect(0, 0, 2, 1));
    // The nested call returned without rendering, so it sent no start report and left the inner
    // target white.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(inner->GetPixel(0, 0), clWhite);
    EXPECT_EQ(outer->GetPixel(0, 0), Grey(3));
    // The in-draw flag is cleared once the outer draw finishes.
    EXPECT_FALSE(image->InDraw);
}

TEST(DrawInto, EmptyPicturesDrawNothing) {
    TGIFImage image;
    auto target = Target(2, 1, clWhite);
    // A picture with no frames leaves the target as it was.
    image.DrawInto(target->Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(target->GetPixel(0, 0), clWhite);
}

}  // namespace
}  // namespace tsk::test

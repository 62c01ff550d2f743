// Handlers that free, replace, stop or change what the operation calling them
// is working on: every operation notices on return and unwinds without
// touching what went (ASan shows it otherwise). Draws draw nothing more;
// other operations raise the silent EAbort.
#include <gtest/gtest.h>

#include <memory>

#include "GIFExtensions.h"
#include "GIFOptimize.h"
#include "PainterTestUtil.h"
#include "Picture.h"

namespace tsk::test {
namespace {

using Action = std::function<void(TGIFImage&)>;

std::vector<FrameSpec> TwoFrames(int delay = 1) {
    return {{0, 0, 2, 1, {1, 1}, 1, delay, -1, 0}, {0, 0, 2, 1, {2, 2}, 1, delay}};
}

Bytes OneFrame() { return AnimatedGif(2, 2, {{0, 0, 2, 2, {1, 2, 3, 4}}}); }

void Draw(TGIFImage& image) {
    TBitmap surface(2, 2, TPixelFormat::pf32bit);
    image.DrawInto(surface.Canvas(), Rect(0, 0, 2, 2));
}

// The holder's progress handler replaces its picture at each stage of the
// first report it sees: the operation asked of the old picture unwinds.
TEST(HandlerFrees, HolderReplacesItsPictureFromTheProgressHandler) {
    TGIFImage still;
    LoadAnimation(still, 1, 1, {{0, 0, 1, 1, {3}}});
    TBitmap bitmap(2, 2, TPixelFormat::pf24bit);
    struct Case {
        const char* name;
        Action act;
        bool raises;
    };
    const Case cases[] = {
        {"draw", Draw, false},
        {"dithered draw",
         [](TGIFImage& image) {
             image.PaintOptions.Include(poDitherOnPalette).Exclude(poDitherOnlyIf8Bit);
             Draw(image);
         },
         false},
        {"copy into a bitmap", [](TGIFImage& image) { TBitmap().CopyFrom(&image); }, false},
        {"clipboard",
         [](TGIFImage& image) {
             TClipboardFormat format;
             HPALETTE palette;
             image.SaveToClipboardFormat(format, palette);
         },
         true},
        {"optimise", [](TGIFImage& image) { OptimizeFrames(image, ofTidyUp | ofSortColors, rdWebSafe216); }, true},
        {"save",
         [](TGIFImage& image) {
             TMemoryStream stream;
             image.SaveToStream(stream);
         },
         true},
        {"load",
         [](TGIFImage& image) {
             TMemoryStream stream(OneFrame());
             image.LoadFromStream(stream);
         },
         true},
        {"copy from a picture",
         [](TGIFImage& image) {
             // The copy reports to the source's handlers.
             TGIFImage source;
             LoadBytes(source, OneFrame());
             source.OnProgress = image.OnProgress;
             image.CopyFrom(&source);
         },
         true},
        {"convert a bitmap into a frame",
         [&bitmap](TGIFImage& image) { image.Frame(0)->CopyFrom(static_cast<const TGraphic*>(&bitmap)); }, true},
    };
    for (const Case& c : cases) {
        for (const TProgressStage stage : {TProgressStage::psStarting, TProgressStage::psRunning}) {
            SCOPED_TRACE(testing::Message() << c.name << ", stage " << static_cast<int>(stage));
            TPicture holder;
            TGIFImage source;
            LoadBytes(source, OneFrame());
            holder.Assign(&source);
            bool replaced = false;
            holder.OnProgress = [&](TObject*, TProgressStage s, uint8_t, bool, const TRect&, const std::string&) {
                if (replaced || s != stage) return;
                replaced = true;
                holder.Assign(&still);
            };
            auto& shown = static_cast<TGIFImage&>(*holder.Graphic());
            if (c.raises)
                EXPECT_THROW(c.act(shown), EAbort);
            else
                c.act(shown);
            EXPECT_TRUE(replaced);
            EXPECT_EQ(holder.Graphic()->Width(), 1);
        }
    }
}

// The warning handler frees the picture while it is loaded, or while a
// copy is read into it.
TEST(HandlerFrees, WarningHandlerFreesThePicture) {
    GifBuilder gif;
    gif.Header(2, 1, 16).Image(0, 0, 2, 1, false, 0, ImageData(4, LiteralCodes({1, 2}, 4))).Raw({0x99});
    const Bytes badTrailer = gif.Data();
    GifBuilder sizeless;  // a frame of width 0 takes the screen's size, warning
    sizeless.Header(2, 1, 16).Image(0, 0, 0, 0, false, 0, ImageData(4, LiteralCodes({1, 2}, 4))).Trailer();
    const Action cases[] = {
        [&](TGIFImage& image) { LoadBytes(image, badTrailer); },
        [&](TGIFImage& image) { LoadBytes(image, sizeless.Data()); },
    };
    for (const Action& act : cases) {
        auto image = std::make_unique<TGIFImage>();
        image->OnGIFWarning = [&](TGIFObject*, uint8_t, const std::string&) { image.reset(); };
        EXPECT_THROW(act(*image), EAbort);
        EXPECT_EQ(image, nullptr);
    }
}

// A progress handler stops the animation, or changes the global table,
// while a threaded painter renders its first frame onto the composite: the
// painter stops drawing there, plainly or through its buffers.
TEST(HandlerFrees, ThreadedPainterStoppedByItsRenderingsHandler) {
    const Action stops[] = {
        [](TGIFImage& image) { image.StopActivePainter(); },
        [](TGIFImage& image) { image.ScreenHeader->GlobalColors->AppendColor(RGB(255, 0, 0)); },
    };
    for (const int disposal : {1, 3}) {
        for (const Action& stop : stops) {
            SCOPED_TRACE(disposal);
            TGIFImage image;
            LoadAnimation(image, 2, 1, {{0, 0, 2, 1, {1, 1}, disposal, 1}, {0, 0, 2, 1, {2, 2}, 1, 1}});
            bool done = false;
            image.OnProgress = [&](TObject*, TProgressStage s, uint8_t, bool, const TRect&, const std::string&) {
                if (done || s != TProgressStage::psStarting) return;
                done = true;
                stop(image);
            };
            TBitmap surface(2, 1, TPixelFormat::pf32bit);
            image.DrawInto(surface.Canvas(), Rect(0, 0, 2, 1));
            EXPECT_TRUE(PumpUntil([&] { return done; }));
            image.StopAllPainters();
            EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
        }
    }
}

// The holder's change handler replaces the picture on its first, second or
// third change notification while the picture is drawn and played.
TEST(HandlerFrees, HolderReplacesItsPictureOnAChangeDuringTheDraw) {
    TGIFImage still;
    LoadAnimation(still, 1, 1, {{0, 0, 1, 1, {3}}});
    for (const bool threaded : {true, false}) {
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE(testing::Message() << "threaded " << threaded << ", notification " << n);
            TGIFImage source;
            LoadAnimation(source, 2, 1, {{0, 0, 2, 1, {1, 1}, 3, 1, -1, 2}, {0, 0, 2, 1, {2, 2}, 1, 1}});
            if (!threaded) source.PaintOptions.Exclude(poThreaded);
            TPicture holder;
            holder.Assign(&source);
            int seen = 0;
            holder.OnChange = [&](TPicture&) {
                if (++seen == n) holder.Assign(&still);
            };
            auto& shown = static_cast<TGIFImage&>(*holder.Graphic());
            TBitmap surface(2, 1, TPixelFormat::pf32bit);
            shown.DrawInto(surface.Canvas(), Rect(0, 0, 2, 1));
            // On the caller's thread the whole animation is one draw, which
            // reports its changes once at its end.
            if (threaded)
                EXPECT_TRUE(PumpUntil([&] { return seen >= n; }));
            else
                EXPECT_GE(seen, 1);
            holder.Assign(nullptr);
            EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
        }
    }
}

// A frame becomes "restore to background" while the picture plays; the
// painter had made its buffers for the disposals it found at its start.
TEST(HandlerFrees, DisposalChangedToBackgroundWhilePlaying) {
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active);
        TGIFImage image;
        LoadAnimation(image, 2, 1, {{0, 0, 2, 1, {1, 1}, 3, 1}, {0, 0, 2, 1, {2, 2}, 1, 1}, {0, 0, 1, 1, {3}, 1, 1}});
        const TColor background = RGB(0, 0, 200);
        image.PaintBackgroundColor = background;
        int painted = 0;
        image.OnPaintFrame = [&](TGIFPainter* painter) {
            if (painter->FrameIndex == 1) image.Frame(1)->ControlExt->SetDisposal(dpToBackground);
        };
        image.OnFramePainted = [&](TGIFPainter*) { ++painted; };
        TBitmap surface(2, 1, TPixelFormat::pf32bit);
        if (active) {
            image.PaintOptions.Include(poPaintOnTarget);
            image.DrawInto(surface.Canvas(), Rect(0, 0, 2, 1));
        } else {
            TGIFPaintOptions options = GIFDefaultPaintOptions;
            options.Exclude(poThreaded);
            TGIFPainter* slot = nullptr;
            image.CreatePainter(&slot, surface.Canvas(), options, Rect(0, 0, 2, 1), &ImmediatePainterClock());
            EXPECT_EQ(slot, nullptr);
        }
        EXPECT_TRUE(PumpUntil([&] { return painted >= 3; }));
        // Frame 1 was erased to the background after it was shown.
        EXPECT_EQ(surface.GetPixel(1, 0), background);
        image.StopAllPainters();
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
    }
}

// A threaded painter fails (no colour table anywhere) and the warning that
// reports it frees the picture while an operation waits for the painter.
TEST(HandlerFrees, PainterErrorsHandlerFreesThePictureDuringAWait) {
    GifBuilder gif;
    gif.Header(2, 1, 0);
    for (int i = 0; i < 2; ++i)
        gif.GraphicControl(4, 1, 0).Image(0, 0, 2, 1, false, 0, ImageData(2, LiteralCodes({1, 0}, 2)));
    gif.Trailer();
    TGIFImage other;
    LoadAnimation(other, 2, 1, TwoFrames());
    const Action waits[] = {
        [](TGIFImage& image) { image.MakeEmpty(); },
        [](TGIFImage& image) { LoadBytes(image, OneFrame()); },
        [&](TGIFImage& image) { image.CopyFrom(&other); },
        [](TGIFImage& image) { OptimizeFrames(image, ofTidyUp, rdWebSafe216); },
    };
    for (const Action& wait : waits) {
        auto image = std::make_unique<TGIFImage>();
        LoadBytes(*image, gif.Data());
        bool failed = false;
        image->OnProgress = [&](TObject*, TProgressStage s, uint8_t percent, bool, const TRect&, const std::string&) {
            if (s == TProgressStage::psEnding && percent == 0) failed = true;
        };
        image->OnGIFWarning = [&](TGIFObject*, uint8_t, const std::string&) { image.reset(); };
        TBitmap surface(2, 1, TPixelFormat::pf32bit);
        TGIFPainter* slot = nullptr;
        image->StartPainter(image->CreatePainter(&slot, surface.Canvas(), image->PaintOptions, Rect(0, 0, 2, 1)));
        ASSERT_TRUE(PumpUntil([&] { return failed; }));
        EXPECT_THROW(wait(*image), EAbort);
        EXPECT_EQ(image, nullptr);
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
    }
}

// OnPaintFrame frees the picture of a painter whose slot the caller keeps:
// the slot is cleared, on both painter kinds.
TEST(HandlerFrees, SlotClearedWhenThePaintersPictureIsFreed) {
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        auto image = std::make_unique<TGIFImage>();
        LoadAnimation(*image, 2, 1, TwoFrames());
        image->OnPaintFrame = [&](TGIFPainter*) { image.reset(); };
        TGIFPaintOptions options = image->PaintOptions;
        if (!threaded) options.Exclude(poThreaded);
        TBitmap surface(2, 1, TPixelFormat::pf32bit);
        TGIFPainter* slot = nullptr;
        TGIFImage* raw = image.get();
        // On the caller's thread the picture is gone when this returns.
        if (TGIFPainter* painter = raw->CreatePainter(&slot, surface.Canvas(), options, Rect(0, 0, 2, 1)))
            painter->Start();
        EXPECT_TRUE(PumpUntil([&] { return image == nullptr && slot == nullptr; }));
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
    }
}

}  // namespace
}  // namespace tsk::test

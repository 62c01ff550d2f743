// Painters, their handlers and picture holders that re-enter the picture:
// drawing it while it renders, replacing, clearing or destroying it (or
// another animated picture) from a handler or an event. Nothing may touch a
// freed picture (ASan shows it) and no wait may wait for a call it has
// itself taken (the watchdog shows it).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "PainterTestUtil.h"
#include "Picture.h"
#include "Watchdog.h"

namespace tsk::test {
namespace {

// Two frames of 2 x 1 pixels showing grey 1 and grey 2, looping without end.
std::vector<FrameSpec> TwoFrames(int delay = 1) {
    return {{0, 0, 2, 1, {1, 1}, 1, delay, -1, 0}, {0, 0, 2, 1, {2, 2}, 1, delay}};
}

struct Unhook {
    ~Unhook() { SetApplicationHooks({}); }
};

// The whole-picture bitmap is asked for (as an export does) and its
// rendering's progress handler draws the picture: the composite that draw
// made, and its painter paints on, stays.
TEST(Reentrancy, ProgressHandlerDrawsWhileTheWholePictureIsMade) {
    TGIFImage image;
    LoadAnimation(image, 2, 1, TwoFrames());
    TBitmap surface(2, 1, TPixelFormat::pf32bit);
    bool drawn = false;
    image.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (drawn || stage != TProgressStage::psStarting) return;
        drawn = true;
        image.DrawInto(surface.Canvas(), Rect(0, 0, 2, 1));
    };
    TBitmap copy;
    copy.CopyFrom(&image);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(copy.GetPixel(0, 0), Grey(1));
    EXPECT_TRUE(PumpUntil([&] { return image.CompositeBitmap && image.CompositeBitmap->GetPixel(0, 0) == Grey(2); }));
    image.StopAllPainters();
}

// The holder's picture is replaced while one of its painters runs: on the
// caller's thread by an event delivered between its sleeps, on its own
// thread by its OnPaintStart handler during the draw's first-frame wait.
TEST(Reentrancy, PictureReplacedInItsHolderWhilePainted) {
    TGIFImage still;
    LoadAnimation(still, 1, 1, {{0, 0, 1, 1, {3}}});
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        TGIFImage source;
        LoadAnimation(source, 2, 1, TwoFrames(5));
        if (!threaded) source.PaintOptions.Exclude(poThreaded);
        TPicture holder;
        holder.Assign(&source);
        int replaced = 0;
        auto replace = [&] {
            if (replaced++ == 0) holder.Assign(&still);
        };
        SetApplicationHooks({replace, [] { return false; }});
        const Unhook unhook;
        auto& shown = static_cast<TGIFImage&>(*holder.Graphic());
        shown.OnPaintStart = [&](TGIFPainter*) {
            if (threaded) replace();
        };
        TBitmap surface(2, 1, TPixelFormat::pf32bit);
        shown.DrawInto(surface.Canvas(), Rect(0, 0, 2, 1));
        EXPECT_EQ(replaced, 1);
        EXPECT_EQ(holder.Graphic()->Width(), 1);
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
    }
}

// A handler clears an animated picture whose painter's call was queued
// before the handler ran: another picture's, or the second painter of its
// own picture.
TEST(Reentrancy, HandlerClearsAPictureWhosePainterWaitsForItsCall) {
    const Watchdog watchdog("a painter handler clearing an animated picture");
    for (const bool samePicture : {false, true}) {
        SCOPED_TRACE(samePicture);
        TGIFImage a, b;
        LoadAnimation(a, 2, 1, TwoFrames());
        LoadAnimation(b, 2, 1, TwoFrames());
        TGIFImage& second = samePicture ? a : b;
        bool cleared = false;
        auto clearOther = [&](TGIFImage& other) {
            return [&](TGIFPainter*) {
                if (cleared) return;
                cleared = true;
                other.MakeEmpty();
            };
        };
        a.OnPaintStart = clearOther(second);
        if (!samePicture) b.OnPaintStart = clearOther(a);
        TBitmap sa(2, 1, TPixelFormat::pf32bit), sb(2, 1, TPixelFormat::pf32bit);
        TGIFPainter *pa = nullptr, *pb = nullptr;
        a.StartPainter(a.CreatePainter(&pa, sa.Canvas(), a.PaintOptions, Rect(0, 0, 2, 1)));
        second.StartPainter(second.CreatePainter(&pb, sb.Canvas(), second.PaintOptions, Rect(0, 0, 2, 1)));
        // Both first calls are queued before this thread looks.
        Sleep(50);
        // The cleared picture's painters end; another picture's plays on.
        ASSERT_TRUE(PumpUntil([&] {
            if (!cleared) return false;
            if (samePicture) return pa == nullptr && pb == nullptr;
            return (a.Empty() ? pa : pb) == nullptr;
        }));
        EXPECT_TRUE(a.Empty() || b.Empty());
        a.StopAllPainters();
        b.StopAllPainters();
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
    }
}

// Three holders show animations; the painters' handlers, the application's
// events and the main loop draw, replace, clear, reload and destroy them at
// random, on both painter kinds, for a few seconds.
class Stress {
public:
    explicit Stress(bool threaded) : threaded_(threaded) {
        LoadAnimation(source_, 2, 2, {{0, 0, 2, 2, {1, 2, 3, 4}, 2, 1, 1, 0}, {0, 0, 1, 1, {5}, 3, 1}});
        if (!threaded) source_.PaintOptions.Exclude(poThreaded);
        TGIFImage other;
        LoadAnimation(other, 2, 1, TwoFrames());
        TMemoryStream stream;
        other.SaveToStream(stream);
        reload_ = stream.Bytes();
        for (int i = 0; i < kHolders; ++i) Show(i);
    }

    // One action on a holder chosen at random; nested actions stop at a depth.
    void Act() {
        if (depth_ > 2) return;
        ++depth_;
        const int i = static_cast<int>(random_() % kHolders);
        auto* gif = dynamic_cast<TGIFImage*>(holders_[i].Graphic());
        switch (random_() % 6) {
        case 0:
        case 1:
            if (gif != nullptr) gif->DrawInto(surfaces_[i].Canvas(), Rect(0, 0, 4, 4));
            break;
        case 2: Show(i); break;
        case 3:
            if (gif != nullptr) gif->MakeEmpty();
            break;
        case 4:
            if (gif != nullptr) {
                TMemoryStream stream(reload_);
                gif->LoadFromStream(stream);
            }
            break;
        default: holders_[i].Assign(nullptr); break;
        }
        --depth_;
    }

    void Release() {
        for (TPicture& holder : holders_) holder.Assign(nullptr);
    }

private:
    static constexpr int kHolders = 3;

    void Show(int i) {
        holders_[i].Assign(&source_);
        auto& gif = static_cast<TGIFImage&>(*holders_[i].Graphic());
        const TGIFPainterEvent act = [this](TGIFPainter*) { Act(); };
        gif.OnPaintStart = act;
        gif.OnPaintFrame = act;
        gif.OnFramePainted = act;
        gif.OnPaintEnd = act;
    }

    bool threaded_;
    TGIFImage source_;
    Bytes reload_;
    TPicture holders_[kHolders];
    TBitmap surfaces_[kHolders] = {TBitmap(4, 4, TPixelFormat::pf32bit), TBitmap(4, 4, TPixelFormat::pf32bit),
                                   TBitmap(4, 4, TPixelFormat::pf32bit)};
    std::mt19937 random_{26};
    int depth_ = 0;
};

TEST(Reentrancy, StressFromHandlersOnBothPainterKinds) {
    const Watchdog watchdog("the re-entrancy stress");
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded);
        {
            Stress stress(threaded);
            SetApplicationHooks({[&] { stress.Act(); }, [] { return false; }});
            const Unhook unhook;
            const uint32_t end = GetTickCount() + 2000;
            while (static_cast<int32_t>(end - GetTickCount()) > 0) {
                stress.Act();
                CheckSynchronize(5);
            }
            stress.Release();
        }
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
    }
}

}  // namespace
}  // namespace tsk::test

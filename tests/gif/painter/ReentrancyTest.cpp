// Painters, their handlers and picture holders that re-enter the picture:
// drawing it while it renders, replacing, clearing or destroying it (or
// another animated picture) from a handler or an event. Nothing may touch a
// freed picture (ASan shows it) and no wait may wait for a call it has
// itself taken (the watchdog shows it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "GIFExtensions.h"
#include "GIFOptimize.h"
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

// Three holders and a bare picture show animations; every handler the
// library calls (the painters' five events, progress, warnings, the holders'
// change notifications, the application's events between a painter's sleeps)
// and the main loop draw, replace, clear, reload, destroy, recolour,
// optimise, save, copy, convert, edit frames of, and start and stop painters
// of them at random, on both painter kinds. The seed fixes the choices; the
// threads' timing varies from run to run.
class Stress {
public:
    Stress(bool threaded, uint32_t seed) : threaded_(threaded), random_(seed) {
        LoadAnimation(source_, 2, 2,
                      {{0, 0, 2, 2, {1, 2, 3, 4}, 2, 1, 1, 0}, {0, 0, 1, 1, {5}, 3, 1}, {1, 1, 1, 1, {6}, 1, 1, 6}});
        if (!threaded) source_.PaintOptions.Exclude(poThreaded);
        TGIFImage other;
        LoadAnimation(other, 2, 1, {{0, 0, 2, 1, {1, 1}, 1, 1, -1, 0}, {0, 0, 2, 1, {2, 2}, 1, 1}});
        TMemoryStream stream;
        other.SaveToStream(stream);
        reload_ = stream.Bytes();
        // The same with a stray byte before the trailer, which is warned of.
        warned_ = reload_;
        warned_.insert(warned_.end() - 1, 0x99);
        bitmap_.Canvas().Brush.Color = RGB(10, 20, 30);
        bitmap_.Canvas().FillRect(Rect(0, 0, 2, 2));
        for (int i = 0; i < kHolders; ++i) Show(i);
    }

    // One action on a picture chosen at random; nested actions stop at a depth.
    void Act() {
        if (depth_ > 2) return;
        ++depth_;
        try {
            ActOnce();
        } catch (const Exception&) {
            // Abandoned operations raise EAbort; frames that went meanwhile,
            // pictures without colours and the like raise GIF errors.
        }
        --depth_;
    }

    // Progress is reported often: only some reports act.
    void MaybeAct() {
        if (random_() % 6 == 0) Act();
    }

    void Release() {
        for (TGIFPainter*& slot : slots_)
            if (slot != nullptr) slot->StopPainter();
        for (TPicture& holder : holders_) holder.Assign(nullptr);
        bare_.reset();
    }

    int Actions() const { return actions_; }

private:
    static constexpr int kHolders = 3, kPictures = kHolders + 1;

    TGIFImage* Picture(int i) {
        if (i == kHolders) return bare_.get();
        return dynamic_cast<TGIFImage*>(holders_[i].Graphic());
    }

    void ActOnce() {
        ++actions_;
        const int i = static_cast<int>(random_() % kPictures);
        TGIFImage* gif = Picture(i);
        const int action = static_cast<int>(random_() % 18);
        if (action == 0) {
            if (i == kHolders)
                MakeBare();
            else
                Show(i);
            return;
        }
        if (action == 1) {
            if (i == kHolders)
                bare_.reset();
            else
                holders_[i].Assign(nullptr);
            return;
        }
        if (gif == nullptr) return;
        switch (action) {
        case 2:
        case 3: gif->DrawInto(surfaces_[i].Canvas(), Rect(0, 0, 4, 4)); break;
        case 4: gif->MakeEmpty(); break;
        case 5: {
            TMemoryStream stream(random_() % 2 == 0 ? reload_ : warned_);
            gif->LoadFromStream(stream);
            break;
        }
        case 6:
            if (gif->ScreenHeader->GlobalColors->EntryCount < TGIFColorMap::kMaxEntries)
                gif->ScreenHeader->GlobalColors->AppendColor(RGB(0, 0, static_cast<uint8_t>(random_())));
            else
                gif->SetPalette(nullptr);
            break;
        case 7: OptimizeFrames(*gif, ofTrimFrames | ofMergeFrames | ofTidyUp | ofSortColors, rdWebSafe216); break;
        case 8: {
            TMemoryStream stream;
            gif->SaveToStream(stream);
            break;
        }
        case 9:
            if (TGIFImage* other = Picture(static_cast<int>(random_() % kPictures))) gif->CopyFrom(other);
            break;
        case 10:
            if (gif->FrameCount() > 0 && random_() % 2 == 0)
                gif->Frame(0)->CopyFrom(static_cast<const TGraphic*>(&bitmap_));
            else
                gif->AddFrame(&bitmap_);
            break;
        case 11: TBitmap().CopyFrom(gif); break;
        case 12:
            if (gif->FrameCount() > 0) {
                TGIFSubImage& frame = *gif->Frame(static_cast<int>(random_() % gif->FrameCount()));
                if (frame.ControlExt != nullptr)
                    frame.ControlExt->SetDisposal(static_cast<int>(random_() % 4));
                else if (!frame.Empty())
                    frame.PixelAt(0, 0) = static_cast<uint8_t>(random_() % 8);
            }
            break;
        case 13:
            if (random_() % 2 == 0)
                gif->StopActivePainter();
            else
                gif->StopAllPainters();
            break;
        case 14: {
            if (slots_[i] != nullptr) break;
            TGIFPaintOptions options = gif->PaintOptions;
            if (random_() % 2 == 0) options.Include(poPaintOnTarget);
            // A painter on the caller's thread plays its frames at once.
            TPainterClock* clock = options.Contains(poThreaded) ? nullptr : &ImmediatePainterClock();
            gif->StartPainter(
                gif->CreatePainter(&slots_[i], slotSurfaces_[i].Canvas(), options, Rect(0, 0, 4, 4), clock));
            break;
        }
        case 15:
            if (slots_[i] != nullptr) slots_[i]->StopPainter();
            break;
        case 16: {
            TClipboardFormat format;
            HPALETTE palette;
            gif->SaveToClipboardFormat(format, palette);
            break;
        }
        default:
            if (gif->FrameCount() > 0) gif->FrameList->DeleteAt(static_cast<int>(random_() % gif->FrameCount()));
            break;
        }
    }

    void Hook(TGIFImage& gif) {
        const TGIFPainterEvent act = [this](TGIFPainter*) { Act(); };
        gif.OnPaintStart = act;
        gif.OnPaintFrame = act;
        gif.OnFramePainted = act;
        gif.OnPaintLoop = act;
        gif.OnPaintEnd = act;
        gif.OnGIFWarning = [this](TGIFObject*, uint8_t, const std::string&) { Act(); };
    }

    void Show(int i) {
        holders_[i].Assign(&source_);
        // The holder's change handler may have replaced it already.
        if (auto* gif = dynamic_cast<TGIFImage*>(holders_[i].Graphic())) Hook(*gif);
        holders_[i].OnChange = [this](TPicture&) { MaybeAct(); };
        holders_[i].OnProgress = [this](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
            MaybeAct();
        };
    }

    void MakeBare() {
        bare_ = std::make_unique<TGIFImage>();
        bare_->CopyFrom(&source_);
        Hook(*bare_);
        bare_->OnProgress = [this](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
            MaybeAct();
        };
    }

    bool threaded_;
    TGIFImage source_;
    Bytes reload_, warned_;
    TBitmap bitmap_{2, 2, TPixelFormat::pf24bit};
    // Declared before the pictures: the painters of a picture paint on them
    // until the picture goes.
    TBitmap surfaces_[kPictures] = {TBitmap(4, 4, TPixelFormat::pf32bit), TBitmap(4, 4, TPixelFormat::pf32bit),
                                    TBitmap(4, 4, TPixelFormat::pf32bit), TBitmap(4, 4, TPixelFormat::pf32bit)};
    TBitmap slotSurfaces_[kPictures] = {TBitmap(4, 4, TPixelFormat::pf32bit), TBitmap(4, 4, TPixelFormat::pf32bit),
                                        TBitmap(4, 4, TPixelFormat::pf32bit), TBitmap(4, 4, TPixelFormat::pf32bit)};
    TGIFPainter* slots_[kPictures] = {};
    TPicture holders_[kHolders];
    std::unique_ptr<TGIFImage> bare_;
    std::mt19937 random_;
    int depth_ = 0;
    int actions_ = 0;
};

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// A few seconds by default; TSK_STRESS_SEEDS seeds from TSK_STRESS_FIRST (26)
// on, each played for TSK_STRESS_MS milliseconds per painter kind, for longer
// runs.
TEST(Reentrancy, StressFromEveryHandlerOnBothPainterKinds) {
    const int first = EnvInt("TSK_STRESS_FIRST", 26);
    const int seeds = EnvInt("TSK_STRESS_SEEDS", 2);
    const int ms = EnvInt("TSK_STRESS_MS", 1000);
    for (int seed = first; seed < first + seeds; ++seed) {
        for (const bool threaded : {true, false}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", threaded " << threaded);
            const Watchdog watchdog("the re-entrancy stress", std::chrono::seconds(60 + ms / 1000));
            {
                Stress stress(threaded, static_cast<uint32_t>(seed));
                SetApplicationHooks({[&] { stress.Act(); }, [] { return false; }});
                const Unhook unhook;
                const uint32_t end = GetTickCount() + static_cast<uint32_t>(ms);
                while (static_cast<int32_t>(end - GetTickCount()) > 0) {
                    stress.Act();
                    CheckSynchronize(5);
                }
                stress.Release();
                EXPECT_GT(stress.Actions(), 0);
            }
            EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
        }
    }
}

}  // namespace
}  // namespace tsk::test

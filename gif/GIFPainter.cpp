// The animation painter's body: frame walk, loops, waits, events, and plain
// and buffered drawing with every disposal method.
//
// Every look at the picture (frames, extensions, bitmaps, the target canvas)
// is a call on the main thread, not only drawing and handlers: the model is
// not guarded by a lock, and a picture may add frames or drop its composite
// right after it asked its painter to stop. A terminated painter's calls do
// nothing, so the painter thread itself only waits and keeps count.
#include "GIFPainter.h"

#include <algorithm>
#include <climits>

#include "GIFExtensions.h"

namespace tsk {

namespace {

// The platform's window colour, the background of last resort.
constexpr TColor kWindowColor = clWhite;

class TSystemPainterClock final : public TPainterClock {
public:
    uint32_t Tick() override { return GetTickCount(); }
    bool Wait(TEvent& event, uint32_t ms) override { return event.WaitFor(ms) == TWaitResult::wrSignaled; }
    void Sleep(uint32_t ms) override { tsk::Sleep(ms); }
    void Yield() override { YieldThread(); }
};

// Time passes only by the clock's own waits and sleeps, which end at once.
class TImmediatePainterClock final : public TPainterClock {
public:
    uint32_t Tick() override { return now_.load(); }
    bool Wait(TEvent& event, uint32_t ms) override {
        if (ms == INFINITE) return event.WaitFor(INFINITE) == TWaitResult::wrSignaled;
        if (event.WaitFor(0) == TWaitResult::wrSignaled) return true;
        now_ += ms;
        return false;
    }
    void Sleep(uint32_t ms) override { now_ += ms; }
    void Yield() override {}

private:
    std::atomic<uint32_t> now_{0};
};

// The painters whose main-thread call runs on this thread, innermost first.
struct TCallFrame {
    const TGIFPainter* Painter;
    const TCallFrame* Outer;
};
thread_local const TCallFrame* tCalls = nullptr;

class TCallScope {
public:
    explicit TCallScope(const TGIFPainter* painter) : frame_{painter, tCalls} { tCalls = &frame_; }
    ~TCallScope() { tCalls = frame_.Outer; }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

private:
    TCallFrame frame_;
};

std::unique_ptr<TBitmap> NewBuffer(const TRect& rect, TColor brush) {
    auto buffer = std::make_unique<TBitmap>(rect.Width(), rect.Height(), TPixelFormat::pfDevice);
    buffer->Canvas().Brush.Color = brush;
    return buffer;
}

std::unique_ptr<TBitmap> CopyOfTarget(const TCanvas& canvas, const TRect& rect, TColor brush) {
    auto buffer = NewBuffer(rect, brush);
    if (const TBitmap* target = canvas.Target())
        buffer->Canvas().StretchBlt(Rect(0, 0, rect.Width(), rect.Height()), *target, rect, TCopyMode::cmSrcCopy);
    return buffer;
}

}  // namespace

TPainterClock& SystemPainterClock() {
    static TSystemPainterClock clock;
    return clock;
}

TPainterClock& ImmediatePainterClock() {
    static TImmediatePainterClock clock;
    return clock;
}

int FrameDelayUnits(const TGIFGraphicControlExtension* control, bool threaded) {
    if (control == nullptr || control->Delay() == 0) return FallbackDelayUnits;
    const int delay = control->Delay();
    if (delay < FloorDelayUnits) return FloorDelayUnits;
    if (delay > CeilingDelayUnits && !threaded) return CeilingDelayUnits;
    return delay;
}

int TFrameTimer::NextWait(int delayUnits, uint32_t now) {
    int wait;
    if (Speed > 0) {
        // Tick differences wrap like the tick; the halving truncates.
        const int64_t spent = int64_t{static_cast<int32_t>(now - LastTick)} - Lag;
        const int64_t base = int64_t{delayUnits} * MsPerDelayUnit - spent / 2;
        wait = MulDiv(static_cast<int>(std::clamp<int64_t>(base, INT_MIN / 2, INT_MAX / 2)), 100, Speed);
        Lag = wait;
    } else {
        wait = Threaded ? kInfinite : CeilingDelayUnits * MsPerDelayUnit;
    }
    LastTick = now;
    return wait;
}

std::atomic<int> TGIFPainter::instances_{0};

TGIFPainter::TGIFPainter(TGIFImage& picture, TGIFPainter** ownerSlot, TCanvas& canvas, const TRect& rect,
                         TGIFPaintOptions options, TPainterClock& clock)
    : TThread(true),
      Picture(&picture),
      TargetCanvas(&canvas),
      TargetRect(rect),
      Options(options),
      Speed(picture.PlaybackSpeed),
      OwnerSlot(ownerSlot),
      clock_(clock) {
    FreeOnTerminate = true;
    Name = "GIF painter";
    OnTerminate = [](TThread* thread) { static_cast<TGIFPainter*>(thread)->PainterFinished(); };
    // Without a speed there is nothing to wait for, so nothing to wake.
    if (Threaded() && Options.Contains(poPlayFrames) && picture.FrameCount() > 1 && Speed >= 0)
        WakeEvent = std::make_unique<TEvent>();
    MakeBuffers(picture);
    ++instances_;
}

TGIFPainter::~TGIFPainter() {
    if (!endHandled_) PainterFinished();
    --instances_;
}

void TGIFPainter::MakeBuffers(TGIFImage& picture) {
    if (picture.PaintBackgroundColor != clNone)
        background_ = picture.PaintBackgroundColor;
    else if (picture.ScreenHeader->GlobalColors->EntryCount > 0)
        background_ = picture.BackdropColor();
    else
        background_ = kWindowColor;

    bool toBackground = Options.Contains(poEraseOnRestart), toPrevious = false;
    for (int i = 0; i < picture.FrameCount(); ++i) {
        if (const TGIFGraphicControlExtension* control = picture.Frame(i)->ControlExt) {
            toBackground = toBackground || control->Disposal() == dpToBackground;
            toPrevious = toPrevious || control->Disposal() == dpToPrevious;
        }
    }
    if (toBackground && Options.Contains(poUseMask))
        UnderlayImage = CopyOfTarget(*TargetCanvas, TargetRect, background_);
    if (toBackground || toPrevious) {
        ComposedImage = CopyOfTarget(*TargetCanvas, TargetRect, background_);
        OverlayImage = NewBuffer(TargetRect, background_);
    }
}

bool TGIFPainter::CallingHere() const {
    for (const TCallFrame* frame = tCalls; frame != nullptr; frame = frame->Outer)
        if (frame->Painter == this) return true;
    return false;
}

void TGIFPainter::StopPainter() {
    Terminate();
    if (!Threaded()) return;
    if (WakeEvent) WakeEvent->SetEvent();
    Priority = TThreadPriority::tpNormal;
    // A painter that was never started ends at once.
    Start();
}

void TGIFPainter::PainterFinished() {
    endHandled_ = true;
    TGIFImage* picture = Picture;
    if (picture != nullptr) {
        auto list = picture->PainterList.LockList();
        if (OwnerSlot != nullptr && *OwnerSlot == this) *OwnerSlot = nullptr;
        std::erase(*list, this);
        Picture = nullptr;
    }
    ComposedImage.reset();
    OverlayImage.reset();
    UnderlayImage.reset();
    WakeEvent.reset();
    // A threaded painter has no caller to raise its error to; the picture's
    // warning handler hears of it. A painter on the caller's thread raises it
    // from CreatePainter instead.
    if (picture != nullptr && CaughtError && Threaded()) {
        try {
            std::rethrow_exception(CaughtError);
        } catch (const Exception& e) {
            try {
                picture->Warn(picture, kGIFWarningSeverity, e.Message);
            } catch (const EGIFAbandoned&) {
                // The handler freed the picture; this painter is done with it.
            }
        }
    }
}

template <class F>
void TGIFPainter::Call(F&& call) {
    if (Terminated()) return;
    auto run = [&] {
        // The painter may have been stopped while the call waited for its turn.
        if (Terminated()) return;
        const TCallScope scope(this);
        try {
            TGIFImage::TDraw draw(*Picture);
            call();
            draw.End();
        } catch (const EGIFAbandoned&) {
            // A handler freed what the call worked on; the painter finds out
            // at its next look (stopped, or the frame gone).
        }
    };
    if (Threaded())
        Synchronize(run);
    else
        run();
}

void TGIFPainter::Fire(const TGIFPainterEvent& handler) {
    if (!handler || Terminated()) return;
    PendingHandler = handler;
    Call([this] { PendingHandler(this); });
    PendingHandler = nullptr;
}

void TGIFPainter::Paint() {
    try {
        Animate();
    } catch (const Exception&) {
        // The picture stays as last drawn; the error is reported at the end.
        Terminate();
        CaughtError = std::current_exception();
    }
}

void TGIFPainter::Animate() {
    if (Options.Contains(poCheckTargetDC)) Call([this] { TargetDC = TargetCanvas->Target(); });
    FrameIndex = 0;
    Fire(OnPaintStart);
    int loopsLeft = 1, restartFrame = 0;
    bool loopSeen = false;
    int delay = Threaded() ? 0 : 1;
    PrevDisposal = dpLeave;
    TFrameTimer timer(Speed, Threaded(), clock_.Tick());
    const bool repeat = Options.Contains(poPlayFrames) && Options.Contains(poRepeat);

    while ((loopsLeft != 0 || Options.Contains(poRepeatForever)) && !Terminated()) {
        FrameIndex = restartFrame;
        if (HasShown) Fire(OnPaintLoop);
        int shownInPass = 0;
        while (!Terminated()) {
            bool ready = false;
            Call([&] {
                ready = FrameIndex >= 0 && FrameIndex < Picture->FrameCount() && !Picture->Frame(FrameIndex)->Empty();
            });
            if (!ready) break;
            WaitBeforeFrame(delay, timer);
            if (Terminated()) break;
            Fire(OnPaintFrame);
            if (Terminated()) break;
            Call([&] { DrawStep(delay, loopsLeft, restartFrame, loopSeen); });
            PrevDisposal = ShownDisposal;
            if (Terminated()) break;
            ++shownInPass;
            const int shown = FrameIndex;
            Fire(OnFramePainted);
            if (Terminated()) break;
            if (FrameIndex == shown) ++FrameIndex;
            if (!Options.Contains(poPlayFrames)) break;
        }
        if (loopsLeft > 0) --loopsLeft;
        if (!repeat) break;
        // A pass that finds its first frame empty finds it so every time:
        // repeating it forever would only spin.
        if (shownInPass == 0) break;
    }
    FrameIndex = -1;
    Fire(OnPaintEnd);
}

void TGIFPainter::WaitBeforeFrame(int& delay, TFrameTimer& timer) {
    if (delay <= 0) {
        clock_.Yield();
        return;
    }
    // Made now, so that drawing it after the wait is quick.
    Call([this] {
        if (FrameIndex < Picture->FrameCount()) Picture->Frame(FrameIndex)->RenderedBitmap();
    });
    delay = timer.NextWait(delay, clock_.Tick());
    if (Threaded()) {
        if (WakeEvent && (delay > 0 || Speed == 0)) {
            const uint32_t ms = delay == TFrameTimer::kInfinite ? INFINITE : static_cast<uint32_t>(delay);
            if (clock_.Wait(*WakeEvent, ms)) timer.Woken(clock_.Tick());
        }
        return;
    }
    // On the caller's thread the application must stay responsive: between
    // slices of sleep its pending events are delivered, and a quit request
    // ends the painting (the request stays with the application's own loop).
    delay = std::max(delay, 1);
    while (delay > 0 && !Terminated()) {
        const uint32_t before = clock_.Tick();
        clock_.Sleep(static_cast<uint32_t>(std::min(delay, CallerSleepSliceMs)));
        delay -= static_cast<int>(clock_.Tick() - before);
        if (!IsMainThread()) continue;
        ProcessMessages();
        if (ApplicationTerminated()) Terminate();
    }
}

void TGIFPainter::DrawStep(int& delay, int& loopsLeft, int& restartFrame, bool& loopSeen) {
    TGIFSubImage& frame = *Picture->Frame(FrameIndex);
    ShownDisposal = dpLeave;
    for (int i = 0; i < frame.ExtensionItems->ItemCount(); ++i) {
        TGIFExtension* extension = frame.ExtensionItems->Extension(i);
        if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extension)) {
            if (loopSeen) continue;
            loopSeen = true;
            loopsLeft = loop->LoopCount;
            // A file's count makes only a threaded painter loop without end:
            // one on the caller's thread would not give the caller back its
            // thread. poRepeatForever, the caller's own choice, loops either.
            if ((loopsLeft == 0 || Options.Contains(poRepeatForever)) && Threaded()) loopsLeft = -1;
            restartFrame = FrameIndex;
        } else if (const auto* control = dynamic_cast<const TGIFGraphicControlExtension*>(extension)) {
            ShownDisposal = static_cast<uint8_t>(control->Disposal());
        }
    }
    MakeMissingBuffers();
    // Drawing renders, and the rendering's handlers may stop this painter or
    // free the frame; a freed frame raises EGIFAbandoned out of DrawFrame.
    const TGIFSubImage::TWatch watch(frame);
    if (ComposedImage)
        DrawBuffered(frame, watch);
    else
        DrawPlain(frame);
    if (!Stays(watch)) return;
    delay = FrameDelayUnits(frame.ControlExt, Threaded());
}

bool TGIFPainter::Stays(const TGIFSubImage::TWatch& frame) const { return !Terminated() && !frame.Gone(); }

void TGIFPainter::MakeMissingBuffers() {
    const bool toBackground = ShownDisposal == dpToBackground;
    if (!toBackground && ShownDisposal != dpToPrevious) return;
    // The frame's disposal changed since the painter's start, which made
    // buffers only for the disposals it found then.
    if (!ComposedImage) {
        // The target shows the composition so far.
        ComposedImage = CopyOfTarget(*TargetCanvas, TargetRect, background_);
        OverlayImage = NewBuffer(TargetRect, background_);
    }
    if (toBackground && Options.Contains(poUseMask) && !UnderlayImage) {
        // What lay under the picture was not kept: its background stands for it.
        UnderlayImage = NewBuffer(TargetRect, background_);
        TCanvas& canvas = UnderlayImage->Canvas();
        canvas.FillRect(Rect(0, 0, UnderlayImage->Width(), UnderlayImage->Height()));
    }
}

void TGIFPainter::DrawPlain(TGIFSubImage& frame) {
    frame.DrawFrame(*TargetCanvas, TargetRect, Options.Contains(poUseMask), Options.Contains(poTileFill));
    HasShown = true;
}

void TGIFPainter::DrawBuffered(TGIFSubImage& frame, const TGIFSubImage::TWatch& watch) {
    if (Options.Contains(poCheckTargetDC) && (!TargetCanvas->HandleAllocated() || TargetCanvas->Target() != TargetDC)) {
        Terminate();
        return;
    }
    const bool eraseFirst = Options.Contains(poEraseOnRestart) && FrameIndex == 0;
    TBitmap* buffer = nullptr;  // the place, when it is a buffer
    bool onTarget = false, eraseAfter = false;
    switch (ShownDisposal) {
    case dpUnspecified:
    case dpLeave: buffer = ComposedImage.get(); break;
    case dpToBackground:
        buffer = ComposedImage.get();
        eraseAfter = true;
        break;
    case dpToPrevious:
        // Shown over the composition, which never receives it.
        if (PrevDisposal == dpUnspecified || PrevDisposal == dpLeave)
            onTarget = true;
        else if (PrevDisposal == dpToBackground || PrevDisposal == dpToPrevious)
            buffer = OverlayImage.get();
        break;
    default: break;  // 4 to 7 have no meaning: the frame is not drawn
    }
    // Logical palettes change nothing on our true-colour surfaces, so the
    // frame's palette is not selected into the place.
    if (eraseFirst) EraseFrameArea(frame);
    const bool useMask = Options.Contains(poUseMask), tile = Options.Contains(poTileFill);
    if (buffer != nullptr) {
        const TRect all = Rect(0, 0, buffer->Width(), buffer->Height());
        if (buffer == OverlayImage.get()) buffer->Canvas().StretchBlt(all, *ComposedImage, all, TCopyMode::cmSrcCopy);
        frame.DrawFrame(buffer->Canvas(), all, useMask, tile);
        if (!Stays(watch)) return;
        TargetCanvas->StretchBlt(TargetRect, *buffer, all, TCopyMode::cmSrcCopy);
        if (!Stays(watch)) return;
        if (eraseAfter) EraseFrameArea(frame);
    } else if (onTarget) {
        frame.DrawFrame(*TargetCanvas, TargetRect, useMask, tile);
        if (!Stays(watch)) return;
    }
    HasShown = true;
}

void TGIFPainter::EraseFrameArea(TGIFSubImage& frame) {
    TCanvas& canvas = ComposedImage->Canvas();
    const TRect all = Rect(0, 0, ComposedImage->Width(), ComposedImage->Height());
    const int screenWidth = Picture->Width(), screenHeight = Picture->Height();
    auto forEachTile = [&](auto&& erase) {
        if (screenWidth <= 0 || screenHeight <= 0) return;
        for (int x = frame.Left(); x < all.right; x += screenWidth)
            for (int y = frame.Top(); y < all.bottom; y += screenHeight)
                erase(Rect(x, y, x + frame.Width(), y + frame.Height()));
    };
    const bool tile = Options.Contains(poTileFill);
    if (Options.Contains(poUseMask)) {
        auto restore = [&](const TRect& r) { canvas.StretchBlt(r, *UnderlayImage, r, TCopyMode::cmSrcCopy); };
        if (tile)
            forEachTile(restore);
        else
            restore(frame.PlaceInRect(all));
        return;
    }
    if (tile && screenWidth != frame.Width() && screenHeight != frame.Height()) {
        // Without a background colour of the picture's own, the painter's.
        canvas.Brush.Color = Picture->PaintBackgroundColor != clNone ? Picture->PaintBackgroundColor : background_;
        forEachTile([&](const TRect& r) { canvas.FillRect(r); });
        canvas.Brush.Color = background_;
        return;
    }
    canvas.FillRect(frame.PlaceInRect(all));
}

}  // namespace tsk

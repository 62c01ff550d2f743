// The picture's side of animation: making, starting and stopping its
// painters, the composite they paint on, and the draw operation's animation
// branch.
#include <algorithm>

#include "GIFImage.h"
#include "GIFPainter.h"

namespace tsk {

namespace {

// How long one turn of a wait for painters may sleep when no call arrives;
// a call or a thread's end wakes it earlier.
constexpr int kServeSliceMs = 10;

// Carries out the pending main-thread calls of the painters waited for, and
// only theirs: a stopped painter's calls do nothing, so no handler runs inside
// a stop, and the wait cannot take a call another wait further up needs. Off
// the main thread a wait can only give the main thread time to do so.
void ServeCallsOf(std::vector<const TThread*> painters) {
    if (IsMainThread())
        CheckSynchronize(kServeSliceMs, [&](const TThread* t) {
            return std::find(painters.begin(), painters.end(), t) != painters.end();
        });
    else
        Sleep(1);
}

// Whether a wait for this painter to end can end: one on the caller's thread
// ends when control returns to it, and so does one whose call runs further
// up this thread's stack.
bool CanWaitFor(const TGIFPainter& painter) { return painter.Threaded() && !painter.CallingHere(); }

}  // namespace

TGIFPainter* TGIFImage::CreatePainter(TGIFPainter** ownerSlot, TCanvas& canvas, TGIFPaintOptions options,
                                      const TRect& rect, TPainterClock* clock) {
    if (Empty() || rect.IsEmpty()) {
        auto list = PainterList.LockList();
        if (ownerSlot != nullptr) *ownerSlot = nullptr;
        return nullptr;
    }
    if (FrameCount() == 1) options.Exclude(poThreaded).Exclude(poPlayFrames);
    auto painter = std::make_unique<TGIFPainter>(*this, ownerSlot, canvas, rect, options,
                                                 clock != nullptr ? *clock : SystemPainterClock());
    painter->OnPaintStart = OnPaintStart;
    painter->OnPaintFrame = OnPaintFrame;
    painter->OnFramePainted = OnFramePainted;
    painter->OnPaintLoop = OnPaintLoop;
    painter->OnPaintEnd = OnPaintEnd;
    {
        auto list = PainterList.LockList();
        list->push_back(painter.get());
        if (ownerSlot != nullptr) *ownerSlot = painter.get();
    }
    if (painter->Threaded()) {
        painter->Priority = PainterPriority;
        return painter.release();
    }
    // Painted here and now. The picture may be destroyed by a call the painter
    // serves meanwhile; freeing the painter then touches only the painter.
    painter->Paint();
    const std::exception_ptr error = painter->CaughtError;
    painter.reset();
    if (error) std::rethrow_exception(error);
    return nullptr;
}

void TGIFImage::StartPainter(TGIFPainter* painter) {
    if (painter != nullptr && painter->Threaded()) painter->Start();
}

void TGIFImage::StopActivePainter() {
    const std::shared_ptr<const bool> alive = alive_;
    for (;;) {
        const TGIFPainter* painter;
        {
            auto list = PainterList.LockList();
            if (ActivePainter == nullptr) break;
            painter = ActivePainter;
            ActivePainter->StopPainter();
            if (!CanWaitFor(*ActivePainter)) break;
        }
        // The stopped painter ends by itself; a quit request does not wait
        // for that, and stays with the application.
        if (ApplicationTerminated()) return;
        ServeCallsOf({painter});
        // Its end may report an error to a warning handler, which may free us.
        if (!*alive) return;
        YieldThread();
    }
    DropComposite();
}

void TGIFImage::StopAllPainters() {
    const std::shared_ptr<const bool> alive = alive_;
    try {
        for (;;) {
            std::vector<const TThread*> waiting;
            {
                auto list = PainterList.LockList();
                for (auto it = list->rbegin(); it != list->rend(); ++it) {
                    (*it)->StopPainter();
                    if (CanWaitFor(**it)) waiting.push_back(*it);
                }
            }
            if (waiting.empty()) break;
            // Even a quit request waits here: the frames are about to change
            // or go. The request stays with the application.
            ServeCallsOf(std::move(waiting));
            if (!*alive) return;
            YieldThread();
        }
    } catch (...) {
        if (*alive) DropComposite();
        throw;
    }
    DropComposite();
}

void TGIFImage::ForgetPainters() {
    auto list = PainterList.LockList();
    for (TGIFPainter* painter : *list) {
        // A handler may have made it during the stop that preceded this.
        painter->StopPainter();
        // Its end will not know the picture, so its caller's slot is cleared now.
        if (painter->OwnerSlot != nullptr && *painter->OwnerSlot == painter) *painter->OwnerSlot = nullptr;
        painter->OwnerSlot = nullptr;
        painter->Picture = nullptr;
    }
    list->clear();
    ActivePainter = nullptr;
}

void TGIFImage::DropComposite() {
    {
        // Once stopped, the painter draws no more; it may end later.
        auto list = PainterList.LockList();
        if (ActivePainter != nullptr) ActivePainter->StopPainter();
    }
    if (!CompositeBitmap) return;
    if (draws_ == 0) {
        CompositeBitmap.reset();
        return;
    }
    // A draw further up the stack may still be drawing on it.
    CompositeBitmap->OnChange = nullptr;
    retired_.push_back(std::move(CompositeBitmap));
}

TGIFImage::TDraw::TDraw(TGIFImage& image) : image_(image), alive_(image.alive_) { ++image.draws_; }

TGIFImage::TDraw::~TDraw() { Leave(); }

void TGIFImage::TDraw::Leave() {
    if (left_) return;
    left_ = true;
    if (!*alive_) return;
    if (--image_.draws_ == 0) image_.retired_.clear();
}

void TGIFImage::TDraw::End() {
    Leave();
    if (!*alive_ || image_.draws_ > 0 || !image_.compositeChangePending_) return;
    image_.compositeChangePending_ = false;
    image_.Changed();
}

void TGIFImage::CompositeChanged() {
    if (CompositeBitmap) DropComposite();
}

void TGIFImage::DrawAnimation(TCanvas& canvas, const TRect& rect) {
    {
        auto list = PainterList.LockList();
        if (ActivePainter != nullptr && ActivePainter->TargetCanvas == &canvas && ActivePainter->TargetRect == rect)
            return;
    }
    // The lock is not held from here on: a painter on this thread paints, and
    // serves the application's events, before CreatePainter returns, and
    // whatever runs meanwhile may free this picture.
    const std::shared_ptr<const bool> alive = alive_;
    StopActivePainter();
    if (!*alive) return;
    const bool onTarget = PaintOptions.Contains(poPaintOnTarget);
    TCanvas* target = &canvas;
    TRect targetRect = rect;
    if (!onTarget) {
        PrepareComposite();
        target = &CompositeBitmap->Canvas();
        targetRect = target->ClipRect();
        // What lies under the picture shows through its transparent parts.
        if (const TBitmap* under = canvas.Target()) target->StretchBlt(targetRect, *under, rect, TCopyMode::cmSrcCopy);
    }
    TGIFPainter* painter = CreatePainter(&ActivePainter, *target, PaintOptions, targetRect);
    if (!*alive || painter == nullptr) return;
    StartPainter(painter);
    if (onTarget) return;
    // The composite is shown once the painter has drawn the first frame on it.
    for (;;) {
        {
            auto list = PainterList.LockList();
            if (ActivePainter != painter || painter->HasShown) break;
        }
        // A quit request ends the draw and stays with the application.
        if (ApplicationTerminated()) return;
        // Its handlers run here, and may free this picture.
        ServeCallsOf({painter});
        if (!*alive) return;
    }
    DrawComposite(canvas, rect);
}

}  // namespace tsk

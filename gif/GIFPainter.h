// The animation painter: walks the frames of one picture, waits each frame's
// delay, composes each frame onto what is shown according to the disposal of
// the frame before, and draws the result onto one target canvas and rectangle.
// A threaded painter runs on a thread of its own and makes every drawing and
// handler call on the main thread; otherwise it runs inside the draw call.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "Bitmap.h"
#include "GIFImage.h"
#include "Threads.h"

namespace tsk {

// The file counts delays in hundredths of a second; a painter plays one unit
// as 12 ms, honours at least 3 units, and gives 10 units to a frame without a
// delay. On the caller's thread it waits at most 1000 units, which is also its
// wait when the playback speed is 0 or less.
inline constexpr int MsPerDelayUnit = 12;
inline constexpr int FallbackDelayUnits = 10;
inline constexpr int FloorDelayUnits = 3;
inline constexpr int CeilingDelayUnits = 1000;
// A painter on the caller's thread delivers the application's pending events
// at least this often while it waits, so the application stays responsive.
inline constexpr int CallerSleepSliceMs = 100;

// Time as a painter sees it. Painters take the clock given at their creation,
// so that animations can also be painted without waiting (export, tests).
class TPainterClock {
public:
    virtual ~TPainterClock() = default;
    virtual uint32_t Tick() = 0;
    // Waits until the event is signalled or ms have passed (INFINITE: no time
    // limit); true when the signal ended the wait.
    virtual bool Wait(TEvent& event, uint32_t ms) = 0;
    virtual void Sleep(uint32_t ms) = 0;
    virtual void Yield() = 0;
};

// The millisecond tick, real sleeps and event waits.
TPainterClock& SystemPainterClock();
// A clock that stands still and whose timed waits end at once (a wait without
// a time limit still waits for its signal): every frame follows the last as
// fast as it can be drawn.
TPainterClock& ImmediatePainterClock();

// Delay units honoured after a frame whose graphic control extension is
// control (none: the fallback); only a painter on the caller's thread is held
// to the ceiling.
int FrameDelayUnits(const TGIFGraphicControlExtension* control, bool threaded);

// The wait before a frame, in milliseconds: the previous frame's delay units
// at the playback speed, less half of the time spent since the last wait
// beyond that wait, so an animation keeps its pace when drawing is slow.
class TFrameTimer {
public:
    static constexpr int kInfinite = -1;  // wait until woken

    TFrameTimer(int speed, bool threaded, uint32_t now) : Speed(speed), Threaded(threaded), LastTick(now) {}
    // delayUnits > 0. May be 0 or negative when the animation lags behind.
    int NextWait(int delayUnits, uint32_t now);
    // A wait ended early by the wake event starts the count afresh.
    void Woken(uint32_t now) {
        Lag = 0;
        LastTick = now;
    }

    int Speed;
    bool Threaded;
    uint32_t LastTick;
    int Lag = 0;
};

class TGIFPainter final : public TThread {
public:
    // Made by TGIFImage::CreatePainter, suspended; a started painter frees itself.
    TGIFPainter(TGIFImage& picture, TGIFPainter** ownerSlot, TCanvas& canvas, const TRect& rect,
                TGIFPaintOptions options, TPainterClock& clock);
    ~TGIFPainter() override;

    // Marks the painter terminated and wakes a threaded one, so that it notices
    // at once; no call of it reaches the main thread afterwards.
    void StopPainter();
    // The end handler: under the picture's painter-list lock, clears the owner
    // slot when it still points here and leaves the list; then forgets the
    // picture and frees the buffers and the wake event.
    void PainterFinished();
    bool Threaded() const { return Options.Contains(poThreaded); }
    // Whether one of this painter's calls is under way on the calling thread:
    // waiting there for the painter to end would wait for ourselves.
    bool CallingHere() const;
    // Painter objects alive in the process.
    static int InstanceCount() { return instances_.load(); }

    TGIFImage* Picture;  // none once the picture was destroyed first
    TCanvas* TargetCanvas;
    TRect TargetRect;
    TGIFPaintOptions Options;
    int Speed;
    // The frame being shown, −1 when not painting; an OnFramePainted handler
    // may change it to choose the next frame.
    int FrameIndex = -1;
    uint8_t ShownDisposal = dpLeave;
    uint8_t PrevDisposal = dpLeave;
    std::unique_ptr<TBitmap> ComposedImage;  // the composition shown so far
    std::unique_ptr<TBitmap> OverlayImage;   // a frame over a copy of the composition
    std::unique_ptr<TBitmap> UnderlayImage;  // what lay under the picture at the start
    const TBitmap* TargetDC = nullptr;       // the target's surface, for poCheckTargetDC
    bool HasShown = false;
    std::unique_ptr<TEvent> WakeEvent;
    TGIFPainter** OwnerSlot;
    TGIFPainterEvent OnPaintStart, OnPaintFrame, OnFramePainted, OnPaintLoop, OnPaintEnd;
    TGIFPainterEvent PendingHandler;
    // An error of the platform's classes that ended the painting.
    std::exception_ptr CaughtError;

protected:
    void Execute() override { Paint(); }

private:
    friend class TGIFImage;

    // The body, on the painter's thread or the caller's.
    void Paint();
    void Animate();
    void WaitBeforeFrame(int& delay, TFrameTimer& timer);
    void Fire(const TGIFPainterEvent& handler);
    // Runs call on the main thread (directly on the caller's thread) unless
    // the painter is terminated, checked again where the call runs.
    template <class F>
    void Call(F&& call);
    void DrawStep(int& delay, int& loopsLeft, int& restartFrame, bool& loopSeen);
    // Whether the painter still runs and the frame it draws still exists.
    bool Stays(const TGIFSubImage::TWatch& frame) const;
    void MakeMissingBuffers();
    void DrawPlain(TGIFSubImage& frame);
    void DrawBuffered(TGIFSubImage& frame, const TGIFSubImage::TWatch& watch);
    void EraseFrameArea(TGIFSubImage& frame);
    void MakeBuffers(TGIFImage& picture);

    TPainterClock& clock_;
    TColor background_ = clWhite;
    bool endHandled_ = false;
    static std::atomic<int> instances_;
};

}  // namespace tsk

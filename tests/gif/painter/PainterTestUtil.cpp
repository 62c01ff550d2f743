/*
 * Builds GIF89a test files frame by frame through GifBuilder and loads them, gives the painter a
 * RecordingClock whose time only moves when waits and sleeps ask it to, and helps tests serve
 * main-thread calls and read bitmap rows. The clock's counters and lists sit behind one mutex,
 * because the painter thread writes them while the test thread reads them.
 */
#include "PainterTestUtil.h"

#include <chrono>

namespace tsk::test {

Bytes AnimatedGif(int screenWidth, int screenHeight, const std::vector<FrameSpec>& frames) {
    constexpr int kCodeSize = 4;  // 16 entries
    GifBuilder gif;
    gif.Header(screenWidth, screenHeight, 16);
    for (const FrameSpec& f : frames) {
        // The loop count is written low byte first: 300 goes out as 44, then 1.
        if (f.LoopCount >= 0)
            gif.Raw({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, f.LoopCount & 0xFF,
                     f.LoopCount >> 8, 0});
        // Disposal goes into bits 2 to 4 of the packed byte and bit 0 flags transparency. Disposal
        // 2 with Transparent 1 packs to (2 << 2) | 1 = 9. With no transparency, index 0 is written
        // but the flag stays off.
        if (f.Disposal >= 0)
            gif.GraphicControl((f.Disposal << 2) | (f.Transparent >= 0 ? 1 : 0), f.Delay,
                               f.Transparent >= 0 ? f.Transparent : 0);
        // Pixels are emitted as literal codes at the 4-bit code size, so every index must stay
        // below 16.
        gif.Image(f.Left, f.Top, f.Width, f.Height, false, 0, ImageData(kCodeSize, LiteralCodes(f.Pixels, kCodeSize)));
    }
    gif.Trailer();
    return gif.Data();
}

void LoadAnimation(TGIFImage& image, int screenWidth, int screenHeight, const std::vector<FrameSpec>& frames) {
    LoadBytes(image, AnimatedGif(screenWidth, screenHeight, frames));
}

uint32_t RecordingClock::Tick() {
    std::lock_guard lock(mutex_);
    return now_;
}

// Finite waits only move virtual time and then poll the event without blocking. An INFINITE wait
// really blocks, so the lock is released first and Tick and Waits stay usable while it sleeps.
bool RecordingClock::Wait(TEvent& event, uint32_t ms) {
    {
        std::lock_guard lock(mutex_);
        waits_.push_back(ms);
        if (ms != INFINITE) now_ += ms;
    }
    return event.WaitFor(ms == INFINITE ? INFINITE : 0) == TWaitResult::wrSignaled;
}

void RecordingClock::Sleep(uint32_t ms) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(ms);
    now_ += ms;
}

// Returns a copy under the lock, because the painter thread may still be appending.
std::vector<uint32_t> RecordingClock::Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

std::vector<uint32_t> RecordingClock::Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

// done() is tested before the deadline, so a condition that already holds returns true without
// pumping. CheckSynchronize(5) serves queued main-thread calls between checks.
bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        CheckSynchronize(5);
    }
    return true;
}

std::vector<TColor> RowColors(const TBitmap& bitmap, int y) {
    std::vector<TColor> row;
    for (int x = 0; x < bitmap.Width(); ++x) row.push_back(bitmap.GetPixel(x, y));
    return row;
}

}  // namespace tsk::test

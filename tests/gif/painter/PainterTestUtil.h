// Helpers of the painter tests: animated GIFs described frame by frame, a
// clock that records every wait, pumping of main-thread calls, and pixels.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "GIFImage.h"
#include "GIFPainter.h"
#include "GifTestUtil.h"

namespace tsk::test {

// Grey levels: index i of the global table is (i, i, i).
inline TColor Grey(int i) { return RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)); }

struct FrameSpec {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    Bytes Pixels;       // Width x Height indices below 16
    int Disposal = -1;  // -1: no graphic control extension
    int Delay = 0;
    int Transparent = -1;  // the transparent index, -1: none
    int LoopCount = -1;    // a loop extension before the frame, -1: none
};

// A GIF89a file with a 16-entry grey global table.
Bytes AnimatedGif(int screenWidth, int screenHeight, const std::vector<FrameSpec>& frames);
void LoadAnimation(TGIFImage& image, int screenWidth, int screenHeight, const std::vector<FrameSpec>& frames);

// Virtual time: timed waits and sleeps advance it at once and are recorded; a
// wait without a time limit is recorded and then really waits for its signal.
class RecordingClock final : public TPainterClock {
public:
    uint32_t Tick() override;
    bool Wait(TEvent& event, uint32_t ms) override;
    void Sleep(uint32_t ms) override;
    void Yield() override {}
    std::vector<uint32_t> Waits() const;
    std::vector<uint32_t> Sleeps() const;

private:
    mutable std::mutex mutex_;
    uint32_t now_ = 1000;
    std::vector<uint32_t> waits_, sleeps_;
};

// Serves main-thread calls until done() holds or about ten seconds passed;
// returns done().
bool PumpUntil(const std::function<bool()>& done);

// The colours of a row of a bitmap, left to right.
std::vector<TColor> RowColors(const TBitmap& bitmap, int y);

}  // namespace tsk::test

// The painter's delay arithmetic, exactly: directly and as the waits a
// running painter asks its clock for.
#include <gtest/gtest.h>

#include "GIFExtensions.h"
#include "PainterTestUtil.h"

namespace tsk::test {
namespace {

TEST(GIFPainterTiming, FrameDelayUnits) {
    EXPECT_EQ(FrameDelayUnits(nullptr, true), FallbackDelayUnits);
    TGIFImage image;
    LoadAnimation(image, 1, 1, {{0, 0, 1, 1, {1}, 1, 0}});
    TGIFGraphicControlExtension& control = *image.Frame(0)->ControlExt;
    struct Case {
        int delay;
        bool threaded;
        int units;
    };
    for (const Case c :
         {Case{0, true, 10}, Case{0, false, 10}, Case{1, true, 3}, Case{2, false, 3}, Case{3, true, 3},
          Case{50, true, 50}, Case{1000, false, 1000}, Case{1001, false, 1000}, Case{5000, true, 5000}}) {
        control.SetDelay(c.delay);
        EXPECT_EQ(FrameDelayUnits(&control, c.threaded), c.units) << c.delay << " " << c.threaded;
    }
}

TEST(GIFPainterTiming, NextWaitTakesHalfTheLostTimeOff) {
    struct Case {
        int speed;
        bool threaded;
        int units;
        uint32_t spent;  // ms since the last computation
        int lag;         // the wait computed last time
        int wait;
    };
    const Case cases[] = {
        {100, true, 50, 0, 0, 600},      // 50 units of 12 ms
        {200, true, 50, 0, 0, 300},      // twice as fast
        {50, true, 50, 0, 0, 1200},      // half as fast
        {100, true, 3, 0, 0, 36},        // the floor, 3 units
        {100, true, 50, 610, 600, 595},  // 10 ms beyond the last wait: 5 ms off
        {200, true, 50, 310, 300, 298},  // (600 - 5) / 2, rounded
        {100, true, 50, 5, 0, 598},      // (600 - 2), the halving truncates
        {100, true, 1, 100, 0, -38},     // far behind: no wait
        {0, true, 50, 0, 0, TFrameTimer::kInfinite},
        {-1, true, 50, 0, 0, TFrameTimer::kInfinite},
        {0, false, 50, 0, 0, CeilingDelayUnits * MsPerDelayUnit},
    };
    for (const Case& c : cases) {
        // The tick wraps; differences must not care.
        TFrameTimer timer(c.speed, c.threaded, 0xFFFFFF00u);
        timer.Lag = c.lag;
        EXPECT_EQ(timer.NextWait(c.units, 0xFFFFFF00u + c.spent), c.wait) << c.speed << " " << c.units;
        EXPECT_EQ(timer.LastTick, 0xFFFFFF00u + c.spent);
        if (c.speed > 0) {
            EXPECT_EQ(timer.Lag, c.wait);
        }
    }
    TFrameTimer timer(100, true, 0);
    timer.Lag = 600;
    timer.Woken(42);
    EXPECT_EQ(timer.Lag, 0);
    EXPECT_EQ(timer.LastTick, 42u);
}

// Runs a threaded painter on the picture until it has painted frames frames,
// then stops it; returns the waits it asked for.
std::vector<uint32_t> ThreadedWaits(TGIFImage& image, int frames) {
    RecordingClock clock;
    TBitmap target(image.Width(), image.Height(), TPixelFormat::pf32bit);
    int painted = 0;
    image.OnFramePainted = [&](TGIFPainter* painter) {
        if (++painted == frames) painter->StopPainter();
    };
    TGIFPainter* slot = nullptr;
    image.StartPainter(image.CreatePainter(&slot, target.Canvas(), image.PaintOptions,
                                           Rect(0, 0, image.Width(), image.Height()), &clock));
    EXPECT_TRUE(PumpUntil([&] { return slot == nullptr; }));
    EXPECT_EQ(painted, frames);
    return clock.Waits();
}

TEST(GIFPainterTiming, ThreadedPainterWaitsEachFramesDelay) {
    struct Case {
        int speed;
        int delay0, delay1;  // -1: no graphic control extension
        std::vector<uint32_t> waits;
    };
    const Case cases[] = {
        {100, 50, 50, {600, 600, 600, 600}}, {200, 50, 50, {300, 300, 300, 300}}, {100, 1, 1, {36, 36, 36, 36}},
        {100, 0, 20, {120, 240, 120, 240}},  {100, -1, 20, {120, 240, 120, 240}},
    };
    for (const Case& c : cases) {
        TGIFImage image;
        // A loop extension of count 0: a threaded painter repeats without end.
        FrameSpec f0{0, 0, 1, 1, {1}, c.delay0 >= 0 ? 1 : -1, std::max(c.delay0, 0), -1, 0};
        FrameSpec f1{0, 0, 1, 1, {2}, 1, c.delay1};
        LoadAnimation(image, 1, 1, {f0, f1});
        image.PlaybackSpeed = c.speed;
        // The first frame is shown at once; each later one after the delay of
        // the frame before, the first again after the last.
        EXPECT_EQ(ThreadedWaits(image, 5), c.waits) << c.speed << " " << c.delay0 << " " << c.delay1;
    }
}

TEST(GIFPainterTiming, SpeedZeroShowsTheFirstFrameAndWaitsUntilStopped) {
    TGIFImage image;
    LoadAnimation(image, 1, 1, {{0, 0, 1, 1, {1}, 1, 50}, {0, 0, 1, 1, {2}, 1, 50}});
    image.PlaybackSpeed = 0;
    RecordingClock clock;
    TBitmap target(1, 1, TPixelFormat::pf32bit);
    int painted = 0, ended = 0;
    image.OnFramePainted = [&](TGIFPainter*) { ++painted; };
    image.OnPaintEnd = [&](TGIFPainter*) { ++ended; };
    TGIFPainter* slot = nullptr;
    image.StartPainter(image.CreatePainter(&slot, target.Canvas(), image.PaintOptions, Rect(0, 0, 1, 1), &clock));
    ASSERT_TRUE(PumpUntil([&] { return clock.Waits().size() == 1; }));
    EXPECT_EQ(clock.Waits(), std::vector<uint32_t>{INFINITE});
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(target.GetPixel(0, 0), Grey(1));
    ASSERT_NE(slot, nullptr);
    {
        auto list = image.PainterList.LockList();
        slot->StopPainter();
    }
    EXPECT_TRUE(PumpUntil([&] { return slot == nullptr; }));
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(ended, 0);  // stopped before its end: calls are skipped
}

TEST(GIFPainterTiming, NegativeSpeedPlaysWithoutWaiting) {
    TGIFImage image;
    LoadAnimation(image, 1, 1, {{0, 0, 1, 1, {1}, 1, 50, -1, 0}, {0, 0, 1, 1, {2}, 1, 50}});
    image.PlaybackSpeed = -1;
    EXPECT_TRUE(ThreadedWaits(image, 6).empty());
}

TEST(GIFPainterTiming, CallerThreadPainterSleepsInSlices) {
    TGIFImage image;
    LoadAnimation(image, 1, 1, {{0, 0, 1, 1, {1}, 1, 25}, {0, 0, 1, 1, {2}, 1, 2000}, {0, 0, 1, 1, {3}, 1, 1}});
    TGIFPaintOptions options = image.PaintOptions;
    options.Exclude(poThreaded);
    RecordingClock clock;
    TBitmap target(1, 1, TPixelFormat::pf32bit);
    TGIFPainter* slot = nullptr;
    EXPECT_EQ(image.CreatePainter(&slot, target.Canvas(), options, Rect(0, 0, 1, 1), &clock), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(clock.Waits().empty());
    // Before frame 0: 1 unit (12 ms); before frame 1: 25 units (300 ms);
    // before frame 2: 2000 units held to the ceiling of 1000 (12 s). No loop
    // extension: one pass.
    std::vector<uint32_t> expected{12, 100, 100, 100};
    for (int i = 0; i < 120; ++i) expected.push_back(100);
    EXPECT_EQ(clock.Sleeps(), expected);
}

}  // namespace
}  // namespace tsk::test

// The painter's frame walk (loops, events, FrameIndex, errors) and its life
// with the picture: the draw operation, stopping, replacing and destroying.
#include <gtest/gtest.h>

#include <memory>

#include "PainterTestUtil.h"
#include "Picture.h"

namespace tsk::test {
namespace {

// Frames of one pixel each, showing index i + 1; a loop extension of count
// loopCount before frame loopFrame (none when loopCount is -1).
std::vector<FrameSpec> Frames(int count, int loopFrame = 0, int loopCount = -1, int delay = 1) {
    std::vector<FrameSpec> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back({0, 0, 1, 1, {static_cast<uint8_t>(i + 1)}, 1, delay, -1, i == loopFrame ? loopCount : -1});
    return frames;
}

// What one painting reported through the picture's events, filled in by the handlers Listen
// installs.
struct Record {
    std::vector<int> Frames;  // FrameIndex at each OnFramePainted
    int Starts = 0, Loops = 0, Ends = 0;
    // Cleared by the first handler call made off the main thread, and never set back.
    bool AllOnMainThread = true;
};

void Listen(TGIFImage& image, Record& record, int maxFrames) {
    // Each handler captures record by reference, so the Record must outlive the painting;
    // PaintRecorded keeps it until the slot is cleared.
    auto note = [&record] { record.AllOnMainThread = record.AllOnMainThread && IsMainThread(); };
    image.OnPaintStart = [&record, note](TGIFPainter*) { note(), ++record.Starts; };
    image.OnPaintLoop = [&record, note](TGIFPainter*) { note(), ++record.Loops; };
    image.OnPaintEnd = [&record, note](TGIFPainter* p) {
        note(), ++record.Ends;
        // By the time OnPaintEnd runs, FrameIndex must already be -1.
        EXPECT_EQ(p->FrameIndex, -1);
    };
    image.OnFramePainted = [&record, note, maxFrames](TGIFPainter* p) {
        note();
        record.Frames.push_back(p->FrameIndex);
        // Stopping at the maxFrames-th frame caps endless loops. A stopped painter makes no
        // OnPaintEnd call, as the forever cases of LoopCounts expect zero ends.
        if (static_cast<int>(record.Frames.size()) == maxFrames) p->StopPainter();
    };
}

// Paints with the options (threaded or not) on a 1 x 1 target without
// waiting, stopping after maxFrames frames.
Record PaintRecorded(TGIFImage& image, TGIFPaintOptions options, int maxFrames = 100) {
    Record record;
    Listen(image, record, maxFrames);
    TBitmap target(1, 1, TPixelFormat::pf32bit);
    TGIFPainter* slot = nullptr;
    // The slot is cleared once the painter is gone, so pumping waits for that. Afterwards the
    // picture must list no painter.
    image.StartPainter(
        image.CreatePainter(&slot, target.Canvas(), options, Rect(0, 0, 1, 1), &ImmediatePainterClock()));
    EXPECT_TRUE(PumpUntil([&] { return slot == nullptr; }));
    EXPECT_TRUE(image.PainterList.LockList()->empty());
    return record;
}

// Like CallerThread in the disposal tests, but keeps poThreaded when threaded is true.
TGIFPaintOptions Options(bool threaded, std::initializer_list<TGIFPaintOption> add = {},
                         std::initializer_list<TGIFPaintOption> remove = {}) {
    TGIFPaintOptions options = GIFDefaultPaintOptions;
    if (!threaded) options.Exclude(poThreaded);
    for (TGIFPaintOption o : add) options.Include(o);
    for (TGIFPaintOption o : remove) options.Exclude(o);
    return options;
}

TEST(GIFPainter, LoopCounts) {
    struct Case {
        const char* name;
        int frameCount, loopFrame, loopCount;
        TGIFPaintOptions options;
        std::vector<int> frames;
        int loops, ends;
    };
    // Ten frames because LoopCounts stops every painting at ten. That is three full passes plus
    // frame 0, hence three OnPaintLoop calls and no end.
    const std::vector<int> forever{0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
    // Worked case, count 3 on frame 2: the first pass runs 0 1 2 3, then two more passes restart
    // at frame 2, giving 2 3 2 3. That is two loops and one end. A count of 0 loops endlessly only
    // when threaded.
    const Case cases[] = {
        {"no loop extension: once", 3, 0, -1, Options(true), {0, 1, 2}, 0, 1},
        {"count 3: three passes", 3, 0, 3, Options(true), {0, 1, 2, 0, 1, 2, 0, 1, 2}, 2, 1},
        {"count 3 on frame 2: passes restart there", 4, 2, 3, Options(true), {0, 1, 2, 3, 2, 3, 2, 3}, 2, 1},
        {"count 0, threaded: without end", 3, 0, 0, Options(true), forever, 3, 0},
        {"count 0 on the caller's thread: once", 3, 0, 0, Options(false), {0, 1, 2}, 0, 1},
        {"repeat forever overrides the count", 3, 0, 2, Options(true, {poRepeatForever}), forever, 3, 0},
        {"repeat forever without an extension", 3, 0, -1, Options(false, {poRepeatForever}), forever, 3, 0},
        {"no repeat: once", 3, 0, 3, Options(true, {}, {poRepeat}), {0, 1, 2}, 0, 1},
        {"no play frames: the first frame only", 3, 0, 3, Options(true, {}, {poPlayFrames}), {0}, 0, 1},
    };
    for (const Case& c : cases) {
        TGIFImage image;
        LoadAnimation(image, 1, 1, Frames(c.frameCount, c.loopFrame, c.loopCount));
        const Record r = PaintRecorded(image, c.options, 10);
        EXPECT_EQ(r.Frames, c.frames) << c.name;
        EXPECT_EQ(r.Starts, 1) << c.name;
        EXPECT_EQ(r.Loops, c.loops) << c.name;
        EXPECT_EQ(r.Ends, c.ends) << c.name;
        // Every handler, even for threaded painters, must have run on the main thread.
        EXPECT_TRUE(r.AllOnMainThread) << c.name;
    }
}

TEST(GIFPainter, FramePaintedHandlerChoosesTheNextFrame) {
    TGIFImage image;
    LoadAnimation(image, 1, 1, Frames(4));
    Record record;
    Listen(image, record, 100);
    // Replaces Listen's OnFramePainted. Writing FrameIndex here picks the walk's next frame:
    // setting 2 after frame 0 skips frame 1. The last frame drawn is 3, which shows index 4.
    image.OnFramePainted = [&](TGIFPainter* p) {
        record.Frames.push_back(p->FrameIndex);
        if (p->FrameIndex == 0) p->FrameIndex = 2;
    };
    TBitmap target(1, 1, TPixelFormat::pf32bit);
    TGIFPainter* slot = nullptr;
    image.StartPainter(
        image.CreatePainter(&slot, target.Canvas(), image.PaintOptions, Rect(0, 0, 1, 1), &ImmediatePainterClock()));
    ASSERT_TRUE(PumpUntil([&] { return slot == nullptr; }));
    EXPECT_EQ(record.Frames, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(target.GetPixel(0, 0), Grey(4));
}

TEST(GIFPainter, ErrorInTheBodyEndsPaintingQuietly) {
    for (const bool threaded : {true, false}) {
        TGIFImage image;
        LoadAnimation(image, 1, 1, Frames(3));
        std::vector<std::string> warnings;
        image.OnGIFWarning = [&](TGIFObject*, uint8_t, const std::string& m) { warnings.push_back(m); };
        int frames = 0;
        image.OnPaintFrame = [&](TGIFPainter*) {
            // The error is raised on the second frame's OnPaintFrame, and that frame is not drawn,
            // so the target keeps frame 0's Grey(1).
            if (++frames == 2) RaiseGIFError("Painting failed");
        };
        TBitmap target(1, 1, TPixelFormat::pf32bit);
        TGIFPainter* slot = nullptr;
        if (threaded) {
            // No caller to raise it to: the picture's warning handler hears of it.
            image.StartPainter(
                image.CreatePainter(&slot, target.Canvas(), Options(true), Rect(0, 0, 1, 1), &ImmediatePainterClock()));
            ASSERT_TRUE(PumpUntil([&] { return slot == nullptr; }));
            EXPECT_EQ(warnings, std::vector<std::string>{"Painting failed"});
        } else {
            // On the caller's thread the error leaves CreatePainter with its own message; the
            // catch checks it and rethrows it for EXPECT_THROW.
            EXPECT_THROW(
                {
                    try {
                        image.CreatePainter(&slot, target.Canvas(), Options(false), Rect(0, 0, 1, 1),
                                            &ImmediatePainterClock());
                    } catch (const GIFException& e) {
                        EXPECT_STREQ(e.what(), "Painting failed");
                        throw;
                    }
                },
                GIFException);
            // Even when CreatePainter throws, the slot is written with nullptr.
            EXPECT_EQ(slot, nullptr);
        }
        EXPECT_EQ(frames, 2) << threaded;
        EXPECT_EQ(target.GetPixel(0, 0), Grey(1)) << threaded;  // as last drawn
        EXPECT_TRUE(image.PainterList.LockList()->empty());
    }
}

TEST(GIFPainter, NothingToPaint) {
    TGIFImage empty;
    TBitmap target(1, 1, TPixelFormat::pf32bit);
    // The slot is preset to a non-null value so the test sees CreatePainter write nullptr into it.
    TGIFPainter* slot = reinterpret_cast<TGIFPainter*>(&target);
    EXPECT_EQ(empty.CreatePainter(&slot, target.Canvas(), Options(true), Rect(0, 0, 1, 1)), nullptr);
    EXPECT_EQ(slot, nullptr);
    TGIFImage image;
    LoadAnimation(image, 1, 1, Frames(2));
    // Zero width, zero height, and right left of left: each empty rectangle gets no painter.
    for (const TRect r : {Rect(0, 0, 0, 1), Rect(0, 0, 1, 0), Rect(1, 0, 0, 1)}) {
        slot = reinterpret_cast<TGIFPainter*>(&target);
        EXPECT_EQ(image.CreatePainter(&slot, target.Canvas(), Options(true), r), nullptr);
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_TRUE(image.PainterList.LockList()->empty());
}

// Even with poThreaded, a single-frame picture is painted during CreatePainter, which returns
// nullptr after one frame and one end.
TEST(GIFPainter, SingleFramePicturePaintsOnTheCallersThread) {
    TGIFImage image;
    LoadAnimation(image, 1, 1, Frames(1));
    Record record;
    Listen(image, record, 100);
    TBitmap target(1, 1, TPixelFormat::pf32bit);
    TGIFPainter* slot = nullptr;
    EXPECT_EQ(image.CreatePainter(&slot, target.Canvas(), Options(true), Rect(0, 0, 1, 1), &ImmediatePainterClock()),
              nullptr);
    EXPECT_EQ(record.Frames, std::vector<int>{0});
    EXPECT_EQ(record.Ends, 1);
    EXPECT_EQ(target.GetPixel(0, 0), Grey(1));
}

TEST(GIFPainter, OnTheCallersThreadTheApplicationStaysResponsive) {
    // The application's hooks: events delivered, and a quit asked for at the
    // slice given (0: never).
    int processed = 0, quitAt = 0;
    // The first hook counts event passes; the second asks the application to quit once that count
    // reaches quitAt.
    SetApplicationHooks({[&] { ++processed; }, [&] { return quitAt > 0 && processed >= quitAt; }});
    // Resets the hooks on every exit from the test, including a failed ASSERT that returns early.
    struct Unhook {
        ~Unhook() { SetApplicationHooks({}); }
    } unhook;

    for (const int quit : {0, 2}) {
        SCOPED_TRACE(quit);
        TGIFImage image;
        LoadAnimation(image, 1, 1, Frames(3, 0, -1, 50));
        Record record;
        Listen(image, record, 100);
        RecordingClock clock;
        processed = 0;
        quitAt = quit;
        TBitmap target(1, 1, TPixelFormat::pf32bit);
        TGIFPainter* slot = nullptr;
        // RecordingClock records the sleeps it is asked for, so the waits between 50-delay frames
        // can be checked.
        EXPECT_EQ(image.CreatePainter(&slot, target.Canvas(), Options(false), Rect(0, 0, 1, 1), &clock), nullptr);
        // Sleeps of at most 100 ms, the application's events after each.
        const std::vector<uint32_t> sleeps = clock.Sleeps();
        // One event pass follows each sleep, so the two counts match.
        EXPECT_EQ(static_cast<size_t>(processed), sleeps.size());
        for (const uint32_t ms : sleeps) EXPECT_LE(ms, 100u);
        if (quit == 0) {
            EXPECT_EQ(record.Frames, (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(record.Ends, 1);
        } else {
            // Asked to quit while waiting for frame 1: nothing more is painted.
            EXPECT_EQ(processed, quit);
            // Quitting on the second event pass falls in the wait before frame 1. Only frame 0 is
            // painted, and no OnPaintEnd follows.
            EXPECT_EQ(record.Frames, std::vector<int>{0});
            EXPECT_EQ(record.Ends, 0);
        }
    }
}

TEST(GIFPainter, InvalidTargetContextEndsThePainter) {
    for (const bool check : {true, false}) {
        TGIFImage image;
        // A disposal to the background makes the painting buffered.
        std::vector<FrameSpec> frames = Frames(3);
        // A disposal to the background makes the painting buffered.
        frames[2].Disposal = dpToBackground;
        LoadAnimation(image, 1, 1, frames);
        TBitmap target(1, 1, TPixelFormat::pf32bit);
        TCanvas& canvas = target.Canvas();
        Record record;
        Listen(image, record, 100);
        image.OnFramePainted = [&](TGIFPainter* p) {
            record.Frames.push_back(p->FrameIndex);
            // The canvas is detached after every frame. With poCheckTargetDC the painter ends
            // after frame 0 without OnPaintEnd; without it, all three frames are painted and the
            // painting ends normally.
            canvas.Detach();  // the target's surface is gone
        };
        TGIFPainter* slot = nullptr;
        TGIFPaintOptions options = Options(true);
        if (check) options.Include(poCheckTargetDC);
        image.StartPainter(image.CreatePainter(&slot, canvas, options, Rect(0, 0, 1, 1), &ImmediatePainterClock()));
        ASSERT_TRUE(PumpUntil([&] { return slot == nullptr; }));
        if (check) {
            EXPECT_EQ(record.Frames, std::vector<int>{0});
            EXPECT_EQ(record.Ends, 0);
        } else {
            EXPECT_EQ(record.Frames, (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(record.Ends, 1);
        }
    }
}

TEST(GIFPainter, DrawStartsOnePainterOnTheComposite) {
    TGIFImage image;
    // The first frame's loop count of 0 keeps this threaded painter running until StopAllPainters.
    LoadAnimation(image, 2, 1, {{0, 0, 2, 1, {1, 1}, 1, 1, -1, 0}, {1, 0, 1, 1, {2}, 1, 1}});
    int changes = 0;
    image.OnChange = [&](TGraphic* sender) {
        EXPECT_EQ(sender, &image);
        ++changes;
    };
    TBitmap surface(4, 2, TPixelFormat::pf32bit);
    const TRect rect = Rect(0, 0, 4, 2);
    image.DrawInto(surface.Canvas(), rect);
    // The first frame is on the composite and the surface when the draw returns.
    ASSERT_NE(image.CompositeBitmap, nullptr);
    // The 2-wide picture is stretched to 4, so frame 0's two Grey(1) pixels fill the row.
    EXPECT_EQ(RowColors(surface, 0), (std::vector<TColor>{Grey(1), Grey(1), Grey(1), Grey(1)}));
    TGIFPainter* painter = image.ActivePainter;
    ASSERT_NE(painter, nullptr);
    EXPECT_EQ(painter->TargetCanvas, &image.CompositeBitmap->Canvas());
    // A second draw into the same rectangle keeps the existing painter rather than adding one.
    image.DrawInto(surface.Canvas(), rect);
    EXPECT_EQ(image.ActivePainter, painter);
    EXPECT_EQ(image.PainterList.LockList()->size(), 1u);
    // Each frame drawn on the composite makes the picture report a change.
    changes = 0;
    ASSERT_TRUE(PumpUntil([&] { return changes > 0 && image.CompositeBitmap->GetPixel(1, 0) == Grey(2); }));
    image.DrawInto(surface.Canvas(), rect);
    // Frame 1 at x = 1, stretched, lands on surface pixels 2 and 3 of row 1.
    EXPECT_EQ(RowColors(surface, 1), (std::vector<TColor>{Grey(1), Grey(1), Grey(2), Grey(2)}));
    image.StopAllPainters();
    EXPECT_EQ(image.ActivePainter, nullptr);
    // Stopping every painter also drops the composite.
    EXPECT_EQ(image.CompositeBitmap, nullptr);
    EXPECT_TRUE(image.PainterList.LockList()->empty());
}

TEST(GIFPainter, DrawOnTargetElsewhereReplacesThePainter) {
    TBitmap surface(2, 1, TPixelFormat::pf32bit);  // outlives the picture's painters
    TGIFImage image;
    LoadAnimation(image, 1, 1, Frames(2, 0, 0, 50));
    // With poPaintOnTarget the painter draws on the surface itself, so no composite is made.
    image.PaintOptions.Include(poPaintOnTarget);
    image.DrawInto(surface.Canvas(), Rect(0, 0, 1, 1));
    TGIFPainter* first = image.ActivePainter;
    ASSERT_NE(first, nullptr);
    image.DrawInto(surface.Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(image.ActivePainter, first);
    // A different rectangle replaces the active painter, leaving still only one listed.
    image.DrawInto(surface.Canvas(), Rect(1, 0, 2, 1));
    ASSERT_NE(image.ActivePainter, nullptr);
    EXPECT_EQ(image.ActivePainter->TargetRect, Rect(1, 0, 2, 1));
    EXPECT_EQ(image.PainterList.LockList()->size(), 1u);
    EXPECT_EQ(image.CompositeBitmap, nullptr);
    // The replacement painter draws frame 0 at x = 1.
    ASSERT_TRUE(PumpUntil([&] { return surface.GetPixel(1, 0) == Grey(1); }));
}

TEST(GIFPainter, StoppingFromItsOwnHandlerDoesNotWaitForItself) {
    TBitmap surface(1, 1, TPixelFormat::pf32bit);
    TGIFImage image;
    LoadAnimation(image, 1, 1, Frames(3, 0, 0));
    image.PaintOptions.Include(poPaintOnTarget);
    int painted = 0;
    image.OnFramePainted = [&](TGIFPainter*) {
        // StopActivePainter is called from inside the painter's own handler and must return
        // without waiting for it. painted stays at 2.
        if (++painted == 2) image.StopActivePainter();
    };
    image.DrawInto(surface.Canvas(), Rect(0, 0, 1, 1));
    ASSERT_TRUE(PumpUntil([&] { return image.PainterList.LockList()->empty(); }));
    EXPECT_EQ(painted, 2);
    EXPECT_EQ(image.ActivePainter, nullptr);
}

TEST(GIFPainter, DestroyingThePictureStopsItsPainters) {
    auto image = std::make_unique<TGIFImage>();
    LoadAnimation(*image, 1, 1, Frames(2, 0, 0, 500));
    TBitmap a(1, 1, TPixelFormat::pf32bit), b(1, 1, TPixelFormat::pf32bit);
    // One painter of the draw operation, one made directly.
    image->DrawInto(a.Canvas(), Rect(0, 0, 1, 1));
    TGIFPainter* other = nullptr;
    image->StartPainter(image->CreatePainter(&other, b.Canvas(), image->PaintOptions, Rect(0, 0, 1, 1)));
    EXPECT_EQ(image->PainterList.LockList()->size(), 2u);
    // Destroying the picture clears the direct painter's slot at once; both painter objects are
    // gone after pumping.
    image.reset();
    EXPECT_EQ(other, nullptr);
    EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
}

TEST(GIFPainter, ClearingStopsEveryPainter) {
    TGIFImage image;
    LoadAnimation(image, 1, 1, Frames(2, 0, 0, 500));
    TBitmap surface(1, 1, TPixelFormat::pf32bit);
    image.DrawInto(surface.Canvas(), Rect(0, 0, 1, 1));
    ASSERT_NE(image.ActivePainter, nullptr);
    // MakeEmpty stops the draw operation's painter and empties the list before returning.
    image.MakeEmpty();
    EXPECT_EQ(image.ActivePainter, nullptr);
    EXPECT_TRUE(image.PainterList.LockList()->empty());
    EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
}

// Selecting one theme package after another: the holder's copy is drawn,
// which starts its painter, and replaced by the next package's picture.
TEST(GIFPainter, StressDrawAndReplace) {
    TGIFImage slow, quick;
    // slow's first frame has a loop count of 0 and a delay of 0; quick's three frames loop
    // endlessly with delay 1.
    LoadAnimation(slow, 2, 2, {{0, 0, 2, 2, {1, 2, 3, 4}, 2, 0, 1, 0}, {0, 0, 1, 1, {5}, 1, 0}});
    LoadAnimation(quick, 2, 2, Frames(3, 0, 0, 1));
    TPicture holder;
    TBitmap surface(4, 4, TPixelFormat::pf32bit);
    for (int i = 0; i < 1000; ++i) {
        holder.Assign(i % 2 == 0 ? &slow : &quick);
        auto& shown = static_cast<TGIFImage&>(*holder.Graphic());
        shown.DrawInto(surface.Canvas(), Rect(0, 0, 4, 4));
        const size_t painters = shown.PainterList.LockList()->size();
        // After each assign and draw, the shown picture must have exactly one painter, never one
        // left over from earlier iterations.
        ASSERT_EQ(painters, 1u) << i;
        if (i % 7 == 0) CheckSynchronize();  // let some painters draw further frames
    }
    // Dropping the shown picture must end its painters. The sources slow and quick are drawn by
    // nobody and list none.
    holder.Assign(nullptr);
    EXPECT_TRUE(slow.PainterList.LockList()->empty());
    EXPECT_TRUE(quick.PainterList.LockList()->empty());
    EXPECT_TRUE(PumpUntil([] { return TGIFPainter::InstanceCount() == 0; }));
}

}  // namespace
}  // namespace tsk::test

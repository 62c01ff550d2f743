// What the painter shows after each frame, pixel by pixel, for every disposal
// method, erasing on restart, tiling, and the composite of the draw operation.
#include <gtest/gtest.h>

#include "PainterTestUtil.h"

namespace tsk::test {
namespace {

// Pixels that read R afterwards were never drawn or were erased back to what lay under the
// picture; in these scenes pixel index n shows as Grey(n) wherever it is not transparent.
const TColor R = RGB(200, 0, 0);  // what lies under the picture
const TColor B = RGB(0, 0, 200);  // a background colour of the picture's own
const TColor G1 = Grey(1), G2 = Grey(2), G3 = Grey(3), G4 = Grey(4);
using Row = std::vector<TColor>;

// Starts from GIFDefaultPaintOptions without poThreaded, so CreatePainter paints the whole
// animation before it returns. The add list is applied before the remove list, so an option named
// in both ends up excluded.
TGIFPaintOptions CallerThread(std::initializer_list<TGIFPaintOption> add = {},
                              std::initializer_list<TGIFPaintOption> remove = {}) {
    TGIFPaintOptions options = GIFDefaultPaintOptions;
    options.Exclude(poThreaded);
    for (TGIFPaintOption o : add) options.Include(o);
    for (TGIFPaintOption o : remove) options.Exclude(o);
    return options;
}

// One case of ComposedScreens: frames on a screen screenWidth pixels wide and one pixel high,
// painted with options onto a target targetWidth wide. When targetWidth differs from screenWidth,
// the options decide whether the screen is tiled or stretched.
struct Scene {
    const char* name;
    int screenWidth;
    std::vector<FrameSpec> frames;
    TGIFPaintOptions options;
    int targetWidth;           // the target rectangle is targetWidth x 1
    std::vector<Row> screens;  // the target's row after each frame
    // Copied into PaintBackgroundColor; left at clNone, the last scene expects erasing to give
    // Grey(0) instead of a colour of the picture's own.
    TColor background = clNone;
};

// Paints the scene once on the caller's thread onto a target filled with R.
std::vector<Row> Paint(const Scene& s) {
    TGIFImage image;
    LoadAnimation(image, s.screenWidth, 1, s.frames);
    image.PaintBackgroundColor = s.background;
    TBitmap target(s.targetWidth, 1, TPixelFormat::pf32bit);
    target.Canvas().Brush.Color = R;
    target.Canvas().FillRect(Rect(0, 0, s.targetWidth, 1));
    std::vector<Row> screens;
    // Each OnFramePainted call copies the target's only row, so screens gets exactly one entry per
    // painted frame, in painting order.
    image.OnFramePainted = [&](TGIFPainter*) { screens.push_back(RowColors(target, 0)); };
    TGIFPainter* slot = nullptr;
    // Nothing is pumped and StartPainter is not called: on the caller's thread the painting is
    // finished when this returns, so screens is complete.
    image.CreatePainter(&slot, target.Canvas(), s.options, Rect(0, 0, s.targetWidth, 1), &ImmediatePainterClock());
    return screens;
}

TEST(GIFPainterDisposal, ComposedScreens) {
    const FrameSpec full{0, 0, 4, 1, {1, 1, 1, 1}, dpLeave};
    // Worked case, to previous after background: frame 0 is erased to what lay beneath, so frame 1
    // shows G2 G2 R R. Its to-previous disposal then restores that erased row, and frame 2 adds
    // G3, giving R R R G3. With tiling, frame 1 at x = 1 is drawn in both tiles and erased in
    // both, so columns 1 and 3 read R. When stretched from 2 to 4, frame 1 covers target pixels 2
    // and 3.
    const Scene scenes[] = {
        {"leave, painted plainly",
         4,
         {full, {1, 0, 2, 1, {2, 2}, dpLeave}},
         CallerThread(),
         4,
         {{G1, G1, G1, G1}, {G1, G2, G2, G1}}},
        {"leave, buffered",
         4,
         {full, {1, 0, 2, 1, {2, 2}, dpLeave}},
         CallerThread({poEraseOnRestart}),
         4,
         {{G1, G1, G1, G1}, {G1, G2, G2, G1}}},
        {"to background over a transparent first frame",
         4,
         {{0, 0, 4, 1, {0, 1, 1, 1}, dpToBackground, 0, 0}, {3, 0, 1, 1, {3}, dpLeave}},
         CallerThread(),
         4,
         {{R, G1, G1, G1}, {R, R, R, G3}}},
        {"to previous after leave: on the target only",
         4,
         {full, {0, 0, 2, 1, {2, 2}, dpToPrevious}, {3, 0, 1, 1, {3}, dpLeave}},
         CallerThread(),
         4,
         {{G1, G1, G1, G1}, {G2, G2, G1, G1}, {G1, G1, G1, G3}}},
        {"to previous after background",
         4,
         {{0, 0, 4, 1, {1, 1, 1, 1}, dpToBackground}, {0, 0, 2, 1, {2, 2}, dpToPrevious}, {3, 0, 1, 1, {3}, dpLeave}},
         CallerThread(),
         4,
         {{G1, G1, G1, G1}, {G2, G2, R, R}, {R, R, R, G3}}},
        {"to previous after previous",
         4,
         {{0, 0, 4, 1, {1, 1, 1, 1}, dpToBackground}, {0, 0, 1, 1, {2}, dpToPrevious}, {1, 0, 1, 1, {3}, dpToPrevious}},
         CallerThread(),
         4,
         {{G1, G1, G1, G1}, {G2, R, R, R}, {R, G3, R, R}}},
        {"tiles, erased as tiles",
         2,
         {{0, 0, 2, 1, {1, 2}, dpLeave}, {1, 0, 1, 1, {3}, dpToBackground}, {0, 0, 1, 1, {4}, dpLeave}},
         CallerThread({poTileFill}),
         4,
         {{G1, G2, G1, G2}, {G1, G3, G1, G3}, {G4, R, G4, R}}},
        {"scaled, erased where the frame was scaled to",
         2,
         {{0, 0, 2, 1, {1, 1}, dpToBackground}, {1, 0, 1, 1, {3}, dpLeave}},
         CallerThread(),
         4,
         {{G1, G1, G1, G1}, {R, R, G3, G3}}},
        {"without the mask: erased to the picture's background colour",
         4,
         {{0, 0, 4, 1, {0, 1, 1, 1}, dpToBackground, 0, 0}, {3, 0, 1, 1, {3}, dpLeave}},
         CallerThread({}, {poUseMask}),
         4,
         {{Grey(0), G1, G1, G1}, {B, B, B, G3}},
         B},
        {"without the mask or a colour: erased to the backdrop colour",
         4,
         {{0, 0, 4, 1, {0, 1, 1, 1}, dpToBackground, 0, 0}, {3, 0, 1, 1, {3}, dpLeave}},
         CallerThread({}, {poUseMask}),
         4,
         {{Grey(0), G1, G1, G1}, {Grey(0), Grey(0), Grey(0), G3}}},
    };
    // The scene's name in the failure message tells which scene's screens differed.
    for (const Scene& s : scenes) EXPECT_EQ(Paint(s), s.screens) << s.name;
}

TEST(GIFPainterDisposal, ValuesFourToSevenDrawNothing) {
    // Each of the values 4 to 7 is tried as frame 1's disposal. The expected rows show that frame
    // and the to-previous frame after it leaving G1 everywhere; only frame 3's G4 appears.
    for (int d = 4; d <= 7; ++d) {
        // The last frame's disposal to the background makes the painting buffered.
        const Scene s{"",
                      4,
                      {{0, 0, 4, 1, {1, 1, 1, 1}, dpLeave},
                       {0, 0, 2, 1, {2, 2}, d},
                       {0, 0, 1, 1, {3}, dpToPrevious},  // after such a frame: nowhere either
                       {3, 0, 1, 1, {4}, dpToBackground}},
                      CallerThread(),
                      4,
                      {}};
        EXPECT_EQ(Paint(s), (std::vector<Row>{{G1, G1, G1, G1}, {G1, G1, G1, G1}, {G1, G1, G1, G1}, {G1, G1, G1, G4}}))
            << d;
    }
}

TEST(GIFPainterDisposal, EraseOnRestart) {
    // A loop extension of count 2: two passes, also on the caller's thread.
    const std::vector<FrameSpec> frames{{0, 0, 2, 1, {0, 1}, dpLeave, 0, 0, 2}, {0, 0, 2, 1, {2, 2}, dpLeave}};
    // Frames are 2 wide on a 4-wide screen, so pixels 2 and 3 keep R. The first frame's index 0 is
    // transparent, so pixel 0 shows R on the first pass.
    const Row first{R, G1, R, R}, second{G2, G2, R, R};
    // Four rows: two frames times the two passes of the loop count. Erasing makes the second pass
    // repeat the first exactly.
    EXPECT_EQ(Paint({"erased", 4, frames, CallerThread({poEraseOnRestart}), 4, {}}),
              (std::vector<Row>{first, second, first, second}));
    // Without erasing, the first frame's transparent pixel shows the last frame.
    EXPECT_EQ(Paint({"kept", 4, frames, CallerThread(), 4, {}}),
              (std::vector<Row>{first, second, {G2, G1, R, R}, second}));
}

// The draw operation paints on CompositeBitmap, which is as wide as the picture (4), not as the
// surface (8).
TEST(GIFPainterDisposal, DrawOperationComposesOnTheComposite) {
    TGIFImage image;
    LoadAnimation(image, 4, 1, {{0, 0, 4, 1, {0, 1, 1, 1}, dpToBackground, 0, 0}, {3, 0, 1, 1, {3}, dpLeave}});
    image.PlaybackSpeed = -1;  // no waits
    // Rows are read from the composite, not the surface. The composite shows R where the picture
    // is transparent or erased, as the surface had beneath it.
    std::vector<Row> screens;
    image.OnFramePainted = [&](TGIFPainter*) { screens.push_back(RowColors(*image.CompositeBitmap, 0)); };
    bool ended = false;
    image.OnPaintEnd = [&](TGIFPainter*) { ended = true; };
    TBitmap surface(8, 1, TPixelFormat::pf32bit);
    surface.Canvas().Brush.Color = R;
    surface.Canvas().FillRect(Rect(0, 0, 8, 1));
    image.DrawInto(surface.Canvas(), Rect(0, 0, 8, 1));
    // Frames after the first arrive only while this thread pumps, until OnPaintEnd sets ended.
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    EXPECT_EQ(screens, (std::vector<Row>{{R, G1, G1, G1}, {R, R, R, G3}}));
    // After the painting has ended, drawing stretches the finished composite from 4 to 8 pixels,
    // two surface pixels per composite pixel. So R R R G3 becomes six R and two G3.
    image.DrawInto(surface.Canvas(), Rect(0, 0, 8, 1));
    EXPECT_EQ(RowColors(surface, 0), (Row{R, R, R, R, R, R, G3, G3}));
}

}  // namespace
}  // namespace tsk::test

// What a picture caches follows every change of the model made while one of
// its painters runs: the painter renders frames before and after the change,
// and what the picture then shows must equal what the same model shows when
// nothing was cached.
#include <gtest/gtest.h>

#include "ModelChanges.h"
#include "PainterTestUtil.h"

namespace tsk::test {
namespace {

TEST(Caches, FollowChangesMadeWhilePainted) {
    for (const bool globalTable : {true, false}) {
        for (const bool dither : {false, true}) {
            for (const bool firstCoversScreen : {false, true}) {
                for (const Operation& op : ModelOperations()) {
                    SCOPED_TRACE(std::string(op.name) + (dither ? ", dithered" : "") +
                                 (globalTable ? "" : ", no global table") +
                                 (firstCoversScreen ? ", first frame covers the screen" : ""));
                    auto image = Model(dither, globalTable, firstCoversScreen);
                    ASSERT_FALSE(Shown(*image, true).empty());
                    int painted = 0;
                    image->OnFramePainted = [&painted](TGIFPainter*) { ++painted; };
                    TGIFPaintOptions options = image->PaintOptions;
                    options.Include(poRepeatForever);
                    TBitmap target(kWidth, kHeight, TPixelFormat::pf32bit);
                    TGIFPainter* painter = nullptr;
                    image->StartPainter(image->CreatePainter(&painter, target.Canvas(), options,
                                                             Rect(0, 0, kWidth, kHeight), &ImmediatePainterClock()));
                    // The painter's calls run only while this thread serves
                    // them, so the change falls between two of its frames.
                    ASSERT_TRUE(PumpUntil([&] { return painted >= 2; }));
                    try {
                        op.apply(*image);
                    } catch (const GIFException&) {
                        // refused, perhaps half done: the caches follow all the same
                    }
                    const int paintedBefore = painted;
                    // A model it cannot paint any more ends the painter.
                    ASSERT_TRUE(PumpUntil([&] { return painter == nullptr || painted >= paintedBefore + 2; }));
                    EXPECT_EQ(Shown(*image), ShownAfresh(*image));
                    image->StopAllPainters();
                    EXPECT_EQ(painter, nullptr);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tsk::test

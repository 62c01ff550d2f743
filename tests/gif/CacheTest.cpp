// What a picture caches (frame bitmaps, masks, palettes, the composite)
// follows every change of the model: each operation that changes pixels,
// colour tables, transparency or placement runs between two draws, and the
// second draw must show what the same model shows when nothing was cached.
#include <gtest/gtest.h>

#include "ModelChanges.h"

namespace tsk::test {
namespace {

TEST(Caches, FollowEveryChangeOfTheModel) {
    for (const bool globalTable : {true, false}) {
        for (const bool dither : {false, true}) {
            for (const bool firstCoversScreen : {false, true}) {
                for (const Operation& op : ModelOperations()) {
                    SCOPED_TRACE(std::string(op.name) + (dither ? ", dithered" : "") +
                                 (globalTable ? "" : ", no global table") +
                                 (firstCoversScreen ? ", first frame covers the screen" : ""));
                    auto image = Model(dither, globalTable, firstCoversScreen);
                    // The whole-picture bitmap made first must not lend its
                    // colours to the frames without a table.
                    const std::vector<TColor> before = Shown(*image, true);
                    ASSERT_FALSE(before.empty());
                    ASSERT_EQ(before, ShownAfresh(*image));
                    try {
                        op.apply(*image);
                    } catch (const GIFException&) {
                        // refused, perhaps half done: the caches follow all the same
                    }
                    EXPECT_EQ(Shown(*image), ShownAfresh(*image));
                }
            }
        }
    }
}

}  // namespace
}  // namespace tsk::test

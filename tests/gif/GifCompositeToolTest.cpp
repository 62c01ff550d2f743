// tsktool's `decode --composite`: the screen as the animation shows it at a frame.
#include <gtest/gtest.h>

#include "GifTestUtil.h"
#include "Run.h"
#include "ScratchFolder.h"

namespace tsk::test {
namespace {

class GifCompositeTool : public testing::Test {
protected:
    void SetUp() override {
        // Screen 4 x 1 of 16 grey levels. Frame 0 covers it, its first pixel
        // transparent, and goes back to the background; frame 1 is the last pixel.
        const Bytes gif = GifBuilder()
                              .Header(4, 1, 16)
                              .GraphicControl((2 << 2) | 1, 10, 5)
                              .Image(0, 0, 4, 1, false, 0, ImageData(4, LiteralCodes({5, 9, 9, 9}, 4)))
                              .GraphicControl(1 << 2, 10, 0)
                              .Image(3, 0, 1, 1, false, 0, ImageData(4, LiteralCodes({12}, 4)))
                              .Trailer()
                              .Data();
        dir_.Write("a.gif", gif);
    }

    std::string Path(const std::string& name) const { return dir_ / name; }

    ScratchFolder dir_{"gifcomposite"};
};

TEST_F(GifCompositeTool, ScreenAfterEachFrameOnBlack) {
    const std::string header = "P7\nWIDTH 4\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const Bytes screens[] = {
        {0, 0, 0, 255, 9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255},     // black under the transparent pixel
        {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 12, 12, 12, 255},  // frame 0 gone back to black
    };
    for (int frame = 0; frame < 2; ++frame) {
        const RunResult r =
            RunTsktool({"decode", Path("a.gif"), "--composite", "--frame", std::to_string(frame), "-o", Path("s.pam")});
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes expected(header.begin(), header.end());
        expected.insert(expected.end(), screens[frame].begin(), screens[frame].end());
        EXPECT_EQ(ReadFile(Path("s.pam")), expected) << frame;
    }
    const RunResult missing = RunTsktool({"decode", Path("a.gif"), "--composite", "--frame", "2", "-o", Path("s.pam")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tsktool: " + Path("a.gif") + ": Frame 2 does not exist.\n");
}

}  // namespace
}  // namespace tsk::test

// tsktool's `decode --composite`: the screen as the animation shows it at a frame.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "GifTestUtil.h"

namespace tsk::test {
namespace {

class GifCompositeTool : public testing::Test {
protected:
    void SetUp() override {
#ifdef TSKTOOL_PATH
        if (std::filesystem::exists(TSKTOOL_PATH)) tool_ = TSKTOOL_PATH;
#endif
        if (tool_.empty()) GTEST_SKIP() << "tsktool is not built";
        char dir[] = "/tmp/gifcompositeXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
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
        std::ofstream(Path("a.gif"), std::ios::binary)
            .write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs tsktool with its output discarded; the exit code, stderr in err.
    int Run(const std::string& args, std::string& err) const {
        const int status = std::system((tool_ + " " + args + " >/dev/null 2>" + Path("err")).c_str());
        const Bytes e = ReadFile(Path("err"));
        err.assign(e.begin(), e.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string tool_, dir_;
};

TEST_F(GifCompositeTool, ScreenAfterEachFrameOnBlack) {
    const std::string header = "P7\nWIDTH 4\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const Bytes screens[] = {
        {0, 0, 0, 255, 9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255},     // black under the transparent pixel
        {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 12, 12, 12, 255},  // frame 0 gone back to black
    };
    for (int frame = 0; frame < 2; ++frame) {
        std::string err;
        ASSERT_EQ(
            Run("decode " + Path("a.gif") + " --composite --frame " + std::to_string(frame) + " -o " + Path("s.pam"),
                err),
            0)
            << err;
        Bytes expected(header.begin(), header.end());
        expected.insert(expected.end(), screens[frame].begin(), screens[frame].end());
        EXPECT_EQ(ReadFile(Path("s.pam")), expected) << frame;
    }
    std::string err;
    EXPECT_EQ(Run("decode " + Path("a.gif") + " --composite --frame 2 -o " + Path("s.pam"), err), 1);
    EXPECT_EQ(err, "Frame 2 does not exist.\n");
}

}  // namespace
}  // namespace tsk::test

// tsktool's `info` and `decode` on GIF files.
#include <gtest/gtest.h>

#include "GifTestUtil.h"
#include "Run.h"
#include "ScratchFolder.h"

namespace tsk::test {
namespace {

class GifTool : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ / name; }
    void Write(const std::string& name, const Bytes& bytes) const { dir_.Write(name, bytes); }

    ScratchFolder dir_{"giftool"};
};

// Two frames on a 4x2 screen with a 4-entry grey table: a looping application extension, a
// comment, a full-screen frame, then a graphic control with packed 0x09 (disposal 2, transparent
// flag set) before a 3x1 interlaced frame at left 1 that uses a 3-bit code size and index 7. The
// final byte 0x99 sits where the trailer belongs, so the reader reports an unknown block and a bad
// trailer.
Bytes Animation() {
    return GifBuilder()
        .Header(4, 2, 4)
        .Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 3, 0, 0})
        .Comment({"hi"})
        .Image(0, 0, 4, 2, false, 0, ImageData(2, LiteralCodes({0, 1, 2, 3, 3, 2, 1, 0}, 2)))
        .GraphicControl(0x09, 25, 1)
        .Image(1, 0, 3, 1, true, 0, ImageData(3, LiteralCodes({1, 7, 2}, 3)))
        .Raw({0x99})
        .Data();
}

TEST_F(GifTool, Info) {
    Write("a.gif", Animation());
    const RunResult r = RunTsktool({"info", Path("a.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* member :
         {"\"format\": \"GIF\"", "\"width\": 4", "\"height\": 2", "\"version\": \"89a\"", "\"backgroundIndex\": 0",
          "\"globalColors\": 4", "\"loopCount\": 3", "\"comments\": [\"hi\"]",
          "{\"left\": 1, \"top\": 0, \"width\": 3, \"height\": 1, \"empty\": false, \"interlaced\": true, "
          "\"localColors\": 0, \"delay\": 25, \"disposal\": 2, \"transparentIndex\": 1}",
          "\"warnings\": [\"Unknown GIF block type\", \"Invalid Image trailer\"]"})
        EXPECT_NE(r.out.find(member), std::string::npos) << member << "\n" << r.out;
}

TEST_F(GifTool, DecodeWritesTheFrameAsItsOwnRectangle) {
    Write("a.gif", Animation());
    // Without --composite, frame 1 is written alone at its own 3x1 size rather than placed on the
    // 4x2 screen.
    const RunResult r = RunTsktool({"decode", Path("a.gif"), "-o", Path("f.pam"), "--frame", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const Bytes pam = ReadFile(Path("f.pam"));
    ASSERT_EQ(std::string(pam.begin(), pam.begin() + static_cast<long>(header.size())), header);
    // Index 1 is transparent; index 7 lies past the 4-entry table: black.
    const Bytes pixels(pam.begin() + static_cast<long>(header.size()), pam.end());
    // The transparent pixel keeps its table colour (1,1,1) and gets only alpha 0.
    EXPECT_EQ(pixels, (Bytes{1, 1, 1, 0, 0, 0, 0, 255, 2, 2, 2, 255}));

    const RunResult missing = RunTsktool({"decode", Path("a.gif"), "-o", Path("g.pam"), "--frame", "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tsktool: " + Path("a.gif") + ": Frame 2 does not exist.\n");
}

TEST_F(GifTool, ErrorsAreTheViewersMessages) {
    // Extension label 0x02 is not one the reader knows, so info stops with status 1 and passes on
    // the reader's own message.
    Write("bad.gif", GifBuilder().Header(2, 2, 4).Raw({0x21, 0x02, 0}).Data());
    const RunResult r = RunTsktool({"info", Path("bad.gif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tsktool: " + Path("bad.gif") + ": Unknown extension type.\n");
}

}  // namespace
}  // namespace tsk::test

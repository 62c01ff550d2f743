// tsktool preview on what file managers hand it: packages without a
// Start-menu picture, members and chains no cabinet maker writes, pictures
// that claim more than a preview decodes, and an end by signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "RawCabinet.h"
#include "ThemeFixtures.h"
#include "ToolFixture.h"

extern char** environ;

using namespace tsk;
using namespace tsk::test;

namespace {

class Preview : public ToolTest {
protected:
    // Scratch folders go beside the viewer's, under $TEMP: the test's own,
    // gone with the test, so the tests after it get theirs back.
    void SetUp() override {
        ToolTest::SetUp();
        if (const char* temp = std::getenv("TEMP")) savedTemp_ = temp;
        ::setenv("TEMP", dir_.c_str(), 1);
    }
    void TearDown() override { savedTemp_ ? ::setenv("TEMP", savedTemp_->c_str(), 1) : ::unsetenv("TEMP"); }

    std::string Package(const std::string& name, const std::vector<RawMember>& members, const std::string& next = "") {
        return Write(name, RawCabinet(members, next));
    }

    std::optional<std::string> savedTemp_;

    // Entries of the test folder that a preview's scratch folder would leave.
    std::vector<std::string> ScratchLeft() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().filename().string().rfind("tskview-", 0) == 0) left.push_back(entry.path());
        return left;
    }
};

const Bytes kToday = PatternFile(TFormat::PNG, 40, 30);
const Bytes kStart = PatternFile(TFormat::BMP, 20, 10, 1);

Bytes CutJpeg() {
    Bytes jpeg = PatternFile(TFormat::JPEG, 240, 320);
    jpeg.resize(jpeg.size() * 3 / 4);  // into the scan data
    return jpeg;
}

TEST_F(Preview, WithoutAStartMenuPictureWarnsUnlessItIsShown) {
    const std::string pkg = Package("t.tsk", {{"tdywater.001", kToday}, {"readme.txt", {'x'}}});
    const RunResult plain = Tool("preview " + pkg + " -o " + Path("t.png"));
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "tsktool: warning: " + pkg + ": no member 0stwater.002.\n");
    EXPECT_TRUE(std::filesystem::exists(Path("t.png")));

    const RunResult start = Tool("preview --start " + pkg + " -o " + Path("s.png"));
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.err, "tsktool: " + pkg + ": no member 0stwater.002.\n");
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(Preview, MessagesNameThePackageAndMember) {
    const struct {
        std::vector<RawMember> members;
        std::string args, err;
        int code;
    } cases[] = {
        {{{"0stwater.002", kStart}}, "", "no member tdywater.001.\n", 1},
        {{{"tdywater.001", {'G', 'I', 'F'}}, {"0stwater.002", kStart}}, "", "tdywater.001: Stream read error.\n", 1},
        {{{"tdywater.001", kToday}, {"0stwater.002", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
         "",
         "tsktool: warning: {}: 0stwater.002: Bitmap image is not valid.\n",
         0},
        {{{"tdywater.001", kToday}, {"0stwater.002", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
         "--start ",
         "0stwater.002: Bitmap image is not valid.\n",
         1},
        // JPEG data cut short is an error where it is shown, and only there.
        {{{"tdywater.001", CutJpeg()}, {"0stwater.002", kStart}}, "", "tdywater.001: Premature end of JPEG file.\n", 1},
        {{{"tdywater.001", kToday}, {"0stwater.002", CutJpeg()}}, "", "", 0},
        {{{"tdywater.001", kToday}, {"0stwater.002", CutJpeg()}},
         "--start ",
         "0stwater.002: Premature end of JPEG file.\n",
         1},
        // A picture in no known format (or data unpacked to junk) would be a
        // black thumbnail passing for the package's picture.
        {{{"tdywater.001", Bytes(40, 'j')}, {"0stwater.002", kStart}},
         "",
         "tdywater.001: Unknown picture format.\n",
         1},
        {{{"tdywater.001", kToday}, {"0stwater.002", Bytes(40, 'j')}},
         "",
         "tsktool: warning: {}: 0stwater.002: Unknown picture format.\n",
         0},
        {{{"tdywater.001", kToday}, {"0stwater.002", Bytes(40, 'j')}},
         "--start ",
         "0stwater.002: Unknown picture format.\n",
         1},
    };
    for (const auto& c : cases) {
        const std::string pkg = Package("m.tsk", c.members);
        const RunResult r = Tool("preview " + c.args + pkg + " -o " + Path("m.png"));
        std::string err = c.err;
        if (const size_t at = err.find("{}"); at != std::string::npos)
            err.replace(at, 2, pkg);
        else if (!err.empty())
            err = "tsktool: " + pkg + ": " + err;
        EXPECT_EQ(r.status, c.code) << c.err;
        EXPECT_EQ(r.err, err);
        // Nothing stands for the package when it fails.
        EXPECT_EQ(std::filesystem::exists(Path("m.png")), c.code == 0) << c.err;
        std::filesystem::remove(Path("m.png"));
    }
}

// Members the preview does not show cannot stop it, whatever their names, and
// neither can a successor it does not need.
TEST_F(Preview, UnpacksOnlyThePicturesItShows) {
    const std::string plain = Package("plain.tsk", {{"tdywater.001", kToday}, {"0stwater.002", kStart}});
    ASSERT_EQ(Tool("preview --start " + plain + " -o " + Path("plain.png")).status, 0);
    const Bytes expected = ReadFile(Path("plain.png"));
    Write("notes.txt", Bytes(100, 'n'));
    std::vector<RawMember> many;
    for (int i = 0; i < 300; ++i) many.push_back({"m" + std::to_string(i), {static_cast<uint8_t>(i)}});
    many.push_back({"TDYWATER.001", kToday});  // found in any letter case
    many.push_back({"\\0stWater.002", kStart});
    const struct {
        const char* what;
        std::vector<RawMember> members;
        std::string next;
    } cases[] = {
        {"a member named .", {{"tdywater.001", kToday}, {".", {1}}, {"0stwater.002", kStart}}, ""},
        {"a file, then a folder of its name",
         {{"sub", {1}}, {"sub\\inner", {2}}, {"tdywater.001", kToday}, {"0stwater.002", kStart}},
         ""},
        {"a member inside a picture's name",
         {{"tdywater.001\\junk", {1}}, {"tdywater.001", kToday}, {"0stwater.002", kStart}},
         ""},
        {"a successor that is no cabinet", {{"tdywater.001", kToday}, {"0stwater.002", kStart}}, "notes.txt"},
        {"a successor that is a folder", {{"tdywater.001", kToday}, {"0stwater.002", kStart}}, "."},
        {"many members", many, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pkg = Package("odd.tsk", c.members, c.next);
        const RunResult r = Tool("preview --start " + pkg + " -o " + Path("odd.png"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(Path("odd.png")), expected);
    }
    EXPECT_TRUE(ScratchLeft().empty());
}

// Headers that claim far more than any theme picture, with almost no data,
// and less than the readers' own limits: 7000 x 7000 (49 M pixels), or 3
// frames of 4000 x 4000 (48 M). Refused before anything is decoded.
Bytes HugeClaim(TFormat format) {
    Bytes b = PatternFile(format, 16, 16);
    const auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    switch (format) {
    case TFormat::PNG:  // IHDR width and height; the reader would stop at its checksum
        be32(16, 7000);
        be32(20, 7000);
        break;
    case TFormat::BMP: b[18] = 0x58, b[19] = 0x1B, b[22] = 0x58, b[23] = 0x1B; break;
    case TFormat::JPEG:
        for (size_t i = 0; i + 8 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // SOF0: height, then width
                b[i + 5] = 0x1B, b[i + 6] = 0x58, b[i + 7] = 0x1B, b[i + 8] = 0x58;
                break;
            }
        break;
    case TFormat::GIF: {
        // Frames without data.
        Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xA0, 0x0F, 0xA0, 0x0F, 0, 0, 0};
        for (int i = 0; i < 3; ++i) gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 2, 0});
        gif.push_back(0x3B);
        return gif;
    }
    }
    return b;
}

TEST_F(Preview, RefusesWhatItCannotShowWithinItsMemoryBudget) {
    for (const TFormat format : kFormats) {
        SCOPED_TRACE(FormatName(format));
        const std::string pkg = Package("big.tsk", {{"tdywater.001", HugeClaim(format)}, {"0stwater.002", kStart}});
        const RunResult r = Tool("preview " + pkg + " -o " + Path("big.png"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("tsktool: " + pkg + ": tdywater.001: Too large to preview: ", 0), 0u) << r.err;
        // A Start-menu picture that is not shown only warns.
        const std::string start =
            Package("bigstart.tsk", {{"tdywater.001", kToday}, {"0stwater.002", HugeClaim(format)}});
        const RunResult warned = Tool("preview " + start + " -o " + Path("big.png"));
        EXPECT_EQ(warned.status, 0);
        EXPECT_EQ(warned.err.rfind("tsktool: warning: " + start + ": 0stwater.002: Too large to preview: ", 0), 0u)
            << warned.err;
    }
}

// The signal comes while the preview runs: stopped as soon as its scratch
// folder exists, given something to remove, then ended.
TEST_F(Preview, ScratchFolderGoesWhenASignalEndsThePreview) {
    // Large enough that unpacking is still going on when the folder is seen.
    Bytes big(8u << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const std::string pkg = Package("slow.tsk", {{"tdywater.001", big}, {"0stwater.002", kStart}});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::string tool = TSKTOOL_PATH, command = "preview", out = "-o", png = Path("slow.png");
        char* argv[] = {tool.data(), command.data(), const_cast<char*>(pkg.c_str()), out.data(), png.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(::posix_spawn(&pid, TSKTOOL_PATH, nullptr, nullptr, argv, environ), 0);
        std::vector<std::string> scratch;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((scratch = ScratchLeft()).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        if (!WIFSTOPPED(status)) GTEST_SKIP() << "the preview ended before it could be stopped";
        ASSERT_EQ(scratch.size(), 1u);
        std::filesystem::create_directories(scratch[0] + "/sub/deeper");
        WriteFile(scratch[0] + "/sub/deeper/file", {1});
        ::kill(pid, signal);
        ::kill(pid, SIGCONT);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(ScratchLeft(), std::vector<std::string>{});
    }
}

}  // namespace

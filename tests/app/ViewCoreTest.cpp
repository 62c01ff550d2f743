// What the viewer does without a window: the private temporary folder,
// recognising and loading members, the Save As chains, and tsktool's preview
// and convert, which run the same code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "OS.h"
#include "Run.h"
#include "SaveAs.h"
#include "ScratchFolder.h"
#include "ThemeFixtures.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"

using namespace tsk;
using namespace tsk::test;
using namespace std::string_literals;

namespace {

// Each test runs with TEMP pointing at a scratch folder of its own, and TEMP and TMPDIR are put
// back as they were afterwards.
class ViewCore : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TEMP", "TMPDIR"}) {
            const char* value = std::getenv(name);
            // An unset variable is stored as nullopt, so TearDown can tell it apart from a
            // variable set to an empty value.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("TEMP", dir_.c_str(), 1);
    }
    void TearDown() override {
        // Variables that were unset before the test are unset again rather than left empty.
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // scratch_ must be declared before dir_, because dir_ is initialised from scratch_.Path().
    const ScratchFolder scratch_{"viewcore"};
    const std::string dir_ = scratch_.Path();
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Copies as much of text as fits into a signature; the remaining bytes stay zero and longer text
// is cut off.
TSignature Head(const std::string& text) {
    TSignature head{};
    std::memcpy(head.data(), text.data(), std::min(text.size(), head.size()));
    return head;
}

// Relies on ReadSignature rewinding the stream, so LoadFromStream reads the picture from its first
// byte; throws when no format matches.
std::unique_ptr<TBitmap> LoadBitmapOf(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    std::unique_ptr<TGraphic> picture = NewPicture(RecognisePicture(ReadSignature(file)));
    if (!picture) throw std::runtime_error("unknown format: " + path);
    picture->LoadFromStream(file);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->CopyFrom(picture.get());
    return bitmap;
}

// The two mixed heads show that GIF is tried before JPEG and JPEG before BMP, and that JFIF in
// bytes 6 to 9 is enough for JPEG; letter case counts.
TEST_F(ViewCore, SignaturesAreTriedInTheirFixedOrderOnTenBytes) {
    const struct {
        std::string head;
        TPictureKind kind;
    } cases[] = {
        {"GIF89a", TPictureKind::GIF},
        {"GIFxxxJFIF", TPictureKind::GIF},  // the first match wins
        {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, TPictureKind::JPEG},
        {"BMxxxxJFIF", TPictureKind::JPEG},
        {"BM", TPictureKind::BMP},
        {"\x89PNG\r\n\x1A\n", TPictureKind::PNG},
        {"xPNG", TPictureKind::PNG},  // bytes 1 to 3 alone
        {"\xFF\xD8\xFF\xE1\x00\x10"
         "Exif"s,
         TPictureKind::None},
        {"gif89a", TPictureKind::None},
        {"", TPictureKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(RecognisePicture(Head(c.head)), c.kind) << c.head;
}

// Nine bytes are too few and raise EReadError; with enough bytes the stream is left where it
// started.
TEST_F(ViewCore, ReadingTheSignatureNeedsTenBytesAndRewinds) {
    TMemoryStream nine(Bytes(9, 'G'));
    try {
        ReadSignature(nine);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    TMemoryStream ten(Bytes(12, 'B'));
    ten.SetPosition(0);
    ReadSignature(ten);
    EXPECT_EQ(ten.Position(), 0);
}

// TEMP comes first; an empty TEMP counts as unset and falls through to TMPDIR, whose trailing
// slash adds no second slash; with neither set, /tmp is used.
TEST_F(ViewCore, ThemeFolderFollowsTempThenTmpdirThenTmp) {
    const std::string uid = std::to_string(::getuid());
    EXPECT_EQ(ThemeFolderPath(), dir_ + "/tskview-" + uid);
    ::setenv("TEMP", "", 1);
    ::setenv("TMPDIR", (dir_ + "/").c_str(), 1);
    EXPECT_EQ(ThemeFolderPath(), dir_ + "/tskview-" + uid);
    ::unsetenv("TEMP");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(ThemeFolderPath(), "/tmp/tskview-" + uid);
}

// ThemeFolder creates the folder with mode 0700 and returns the same path again when called a
// second time.
TEST_F(ViewCore, ThemeFolderIsMadePrivateAndRefusedWhenItIsNot) {
    const std::string folder = ThemeFolder();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ThemeFolder(), folder);  // an existing private folder is kept

    // Each refusal must name both the folder and the reason, and TViewerFolder must refuse in the
    // same case.
    const auto refused = [&](const char* why) {
        try {
            ThemeFolder();
            ADD_FAILURE() << "accepted: " << why;
        } catch (const ETempFolder& e) {
            EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
        EXPECT_THROW(TViewerFolder(), ETempFolder) << why;
    };
    // The folder is then replaced in turn by an open folder, a symbolic link and a plain file, and
    // each one is cleaned up before the next.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    refused("open to other users");
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), folder.c_str()), 0);
    refused("symbolic link");
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    WriteFile(folder, {1});
    refused("not a folder");
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    // Only root may hand a folder to another owner, so that case is tested only when running as
    // root.
    if (::getuid() == 0) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
        refused("another user");
    }
    // Missing parents are made, private as the folder.
    ::setenv("TEMP", Path("missing/deeper").c_str(), 1);
    EXPECT_EQ(ThemeFolder(), Path("missing/deeper/tskview-" + std::to_string(::getuid())));
    for (const char* made : {"missing", "missing/deeper"}) {
        ASSERT_EQ(::lstat(Path(made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    // A TEMP path that runs through a file cannot be created, and ThemeFolder says so.
    WriteFile(Path("file"), {1});
    ::setenv("TEMP", Path("file/deeper").c_str(), 1);
    try {
        ThemeFolder();
        ADD_FAILURE() << "a folder in a file";
    } catch (const ETempFolder& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be created"), std::string::npos) << e.what();
    }
}

// A scratch folder is made under TEMP with the same prefix, passes the privacy check, and is
// removed with all its contents when it goes out of scope.
TEST_F(ViewCore, ScratchFolderIsPrivateAndGoesWithItsContents) {
    std::string path;
    {
        TScratchFolder scratch;
        path = scratch.Path();
        EXPECT_EQ(path.rfind(dir_ + "/tskview-", 0), 0u) << path;
        EXPECT_NO_THROW(CheckPrivateFolder(path));
        std::filesystem::create_directories(path + "/sub");
        WriteFile(path + "/sub/member", {1, 2});
        ASSERT_EQ(::symlink(dir_.c_str(), (path + "/link").c_str()), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // A link inside the folder is removed as a link; its target, the test folder, is left in
    // place.
    EXPECT_TRUE(std::filesystem::exists(dir_));  // the link was not followed
}

// MemberPath returns the exact name when it exists, then a match in any letter case, and otherwise
// the name it was asked for, joined to the folder.
TEST_F(ViewCore, MembersAreFoundInAnyLetterCase) {
    for (const char* name : {"TDYWATER.001", "tdywater.001"}) WriteFile(Path(name), {1});
    EXPECT_EQ(MemberPath(dir_, "tdywater.001"), Path("tdywater.001"));  // the exact name first
    std::filesystem::remove(Path("tdywater.001"));
    EXPECT_EQ(MemberPath(dir_, "tdywater.001"), Path("TDYWATER.001"));
    EXPECT_EQ(MemberPath(dir_, "0stwater.002"), Path("0stwater.002"));  // missing: the name looked for
}

// Only GIF is shown after saving. The extension lookup ignores a leading dot and letter case,
// takes "jpeg" for JPEG, and returns null for an unknown or empty extension.
TEST_F(ViewCore, SaveAsTargetsAndTheirExtensions) {
    const struct {
        TSaveAsFormat format;
        const char* filter;
        const char* ext;
    } cases[] = {
        {TSaveAsFormat::JPEG, "JPEG Picture|*.jpg;*.jpeg", "jpg"},
        {TSaveAsFormat::GIF, "GIF Image|*.gif", "gif"},
        {TSaveAsFormat::BMP, "Bitmap Image|*.bmp", "bmp"},
        {TSaveAsFormat::PNG, "Portable Network Graphics|*.png", "png"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(SaveAsTarget(c.format).Filter, c.filter);
        EXPECT_STREQ(SaveAsTarget(c.format).DefaultExt, c.ext);
        EXPECT_EQ(SaveAsTarget(c.format).ShowsSaved, c.format == TSaveAsFormat::GIF);
    }
    EXPECT_EQ(SaveAsTargetOfExtension(".JPEG"), &SaveAsTarget(TSaveAsFormat::JPEG));
    EXPECT_EQ(SaveAsTargetOfExtension("Png"), &SaveAsTarget(TSaveAsFormat::PNG));
    EXPECT_EQ(SaveAsTargetOfExtension("tiff"), nullptr);
    EXPECT_EQ(SaveAsTargetOfExtension(""), nullptr);
}

// With no picture shown, JPEG and BMP still write a file, but one of zero bytes.
TEST_F(ViewCore, SaveAsWithNothingShown) {
    for (const TSaveAsFormat format : {TSaveAsFormat::JPEG, TSaveAsFormat::BMP}) {
        const std::string path = Path(std::string("empty.") + SaveAsTarget(format).DefaultExt);
        SaveShownPicture(nullptr, SaveAsTarget(format), path);
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), 0u) << path;
    }
    // A PNG needs a header to write: the failed save leaves no file.
    EXPECT_ANY_THROW(SaveShownPicture(nullptr, SaveAsTarget(TSaveAsFormat::PNG), Path("empty.png")));
    EXPECT_FALSE(std::filesystem::exists(Path("empty.png")));
}

// A run-length BMP is saved byte for byte unchanged; a PNG saved from it holds the decoded pixels.
TEST_F(ViewCore, SaveAsBitmapKeepsAnUnchangedRunLengthFile) {
    const Bytes rle = RleBMP(5);
    TMemoryStream stream(rle);
    TBitmap shown;
    shown.LoadFromStream(stream);
    SaveShownPicture(&shown, SaveAsTarget(TSaveAsFormat::BMP), Path("copy.bmp"));
    EXPECT_EQ(ReadFile(Path("copy.bmp")), rle);
    // Through PNG the pixels survive: red runs of 1 and 2 over blue.
    SaveShownPicture(&shown, SaveAsTarget(TSaveAsFormat::PNG), Path("copy.png"));
    const std::unique_ptr<TBitmap> back = LoadBitmapOf(Path("copy.png"));
    EXPECT_EQ(back->GetPixel(0, 1), RGB(255, 0, 0));
    EXPECT_EQ(back->GetPixel(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(back->GetPixel(1, 0), RGB(255, 0, 0));
    EXPECT_EQ(back->GetPixel(2, 0), RGB(0, 0, 255));
}

TEST_F(ViewCore, ToolPreviewDrawsTheTodayPictureCentredAndClippedInEachFormat) {
    // Previews need a packed package, so these tests are skipped where gcab is missing.
    if (!HaveGcab()) GTEST_SKIP() << "gcab is not installed";
    for (const TFormat format : kFormats) {
        SCOPED_TRACE(FormatName(format));
        // 300 x 401 overhangs by 60 x 81: the offset truncates to -30, -40.
        for (const auto& [w, h] : {std::pair{96, 64}, std::pair{300, 401}}) {
            // Each package holds the Today picture, a Start picture with pattern 1, and a member
            // that is not a picture.
            MakePackage(Path("t.tsk"), {{"tdywater.001", PatternFile(format, w, h)},
                                        {"0stwater.002", PatternFile(format, 160, 300, 1)},
                                        {"readme.txt", {'x'}}});
            const RunResult plain = RunTsktool({"preview", Path("t.tsk"), "-o", Path("plain.png")});
            ASSERT_EQ(plain.status, 0) << plain.err;
            const std::unique_ptr<TBitmap> shown = LoadBitmapOf(Path("plain.png"));
            ASSERT_EQ(shown->Width(), 240);
            ASSERT_EQ(shown->Height(), 320);
            const bool lossy = format == TFormat::JPEG;
            // The picture is centred on the 240 x 320 screen: 96 x 64 starts at (72, 128).
            const int left = (240 - w) / 2, top = (320 - h) / 2;
            const TDistance today = PatternDistance(*shown, left, top, w, h, 0);
            EXPECT_TRUE(today.Within(lossy)) << today;
            // The black border can only be checked when the picture is narrower than the screen.
            if (w < 240) {
                EXPECT_EQ(shown->GetPixel(left - 1, top), clBlack);
                EXPECT_EQ(shown->GetPixel(left + w, top + h), clBlack);
            }

            ASSERT_EQ(RunTsktool({"preview", "--start", Path("t.tsk"), "-o", Path("start.png")}).status, 0);
            const std::unique_ptr<TBitmap> over = LoadBitmapOf(Path("start.png"));
            // The Start overlay is drawn at (0, 26) with the second pattern and clipped to
            // kStartMenuRect.
            const TDistance start = PatternDistance(*over, 0, 26, 160, 300, 1, kStartMenuRect);
            EXPECT_TRUE(start.Within(lossy)) << start;
            // Outside the overlay's 152 x 287 the Today picture shows.
            for (const TPoint p : {TPoint{152, 100}, TPoint{10, 313}, TPoint{10, 25}})
                EXPECT_EQ(over->GetPixel(p.x, p.y), shown->GetPixel(p.x, p.y)) << p.x << "," << p.y;
        }
    }
    // Each run unpacks into a folder of its own and removes it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().rfind("tskview-", 0), std::string::npos) << entry.path();
}

// Only the first frame of an animation is drawn, so the centre pixel is red, not blue.
TEST_F(ViewCore, ToolPreviewOfAnAnimationShowsTheFirstFrame) {
    if (!HaveGcab()) GTEST_SKIP() << "gcab is not installed";
    MakePackage(Path("a.tsk"), {{"TDYWATER.001", AnimatedGIF(40, 30, {RGB(255, 0, 0), RGB(0, 0, 255)}, 5)},
                                {"0STWATER.002", PatternFile(TFormat::BMP, 8, 8)}});
    const RunResult r = RunTsktool({"preview", Path("a.tsk"), "-o", Path("a.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LoadBitmapOf(Path("a.png"))->GetPixel(120, 160), RGB(255, 0, 0));
}

// Each failure must end with its exit code, and stderr must begin with the given message: 1 for a
// file that is not a cabinet, 2 for arguments missing -o.
TEST_F(ViewCore, ToolPreviewFailsAsTheViewerDoes) {
    if (!HaveGcab()) GTEST_SKIP() << "gcab is not installed";
    // Members that are missing or refused: tests/tools/PreviewTest.cpp.
    WriteFile(Path("junk.tsk"), Bytes(100, 'x'));
    MakePackage(Path("nostart.tsk"), {{"tdywater.001", PatternFile(TFormat::PNG, 8, 8)}});
    const struct {
        std::vector<std::string> args;
        std::string message;
        int code;
    } cases[] = {
        {{"preview", Path("junk.tsk"), "-o", Path("x.png")},
         "tsktool: " + Path("junk.tsk") + ": Cabinet file does not have the correct format [0x0002].\n",
         1},
        {{"preview", Path("nostart.tsk")}, "tsktool: preview needs PACKAGE and -o OUT.png\n", 2},
    };
    for (const auto& c : cases) {
        const RunResult r = RunTsktool(c.args);
        EXPECT_EQ(r.status, c.code) << c.args[1];
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
}

// Every input format is converted to each of the four extensions. The comparison allows JPEG loss
// when either end is JPEG, and an unknown extension such as tiff gives exit code 2.
TEST_F(ViewCore, ToolConvertRunsTheSaveAsChainOnEveryFormat) {
    for (const TFormat from : kFormats) {
        WriteFile(Path("in"), PatternFile(from, 48, 32));
        for (const char* ext : {"gif", "bmp", "png", "jpeg"}) {
            SCOPED_TRACE(std::string(FormatName(from)) + " to " + ext);
            const std::string out = Path(std::string("out.") + ext);
            const RunResult r = RunTsktool({"convert", Path("in"), out});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::unique_ptr<TBitmap> back = LoadBitmapOf(out);
            ASSERT_EQ(back->Width(), 48);
            const bool lossy = from == TFormat::JPEG || std::string(ext) == "jpeg";
            const TDistance d = PatternDistance(*back, 0, 0, 48, 32, 0, Rect(0, 0, 48, 32));
            EXPECT_TRUE(d.Within(lossy)) << d;
        }
    }
    EXPECT_EQ(RunTsktool({"convert", Path("in"), Path("out.tiff")}).status, 2);
}

}  // namespace

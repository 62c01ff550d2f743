// tsktool pack: the packages it makes unpack to the very source bytes with our
// reader and with cabextract and preview as their pictures do; what it
// refuses leaves no package behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "ThemeFixtures.h"
#include "ThemePackage.h"
#include "ToolFixture.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// lstat does not follow links, so anything at the path counts as present, including a link that
// points nowhere or a device node; the refusal tests use it to show that no package was left
// behind.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class Pack : public ToolTest {};

// GIF ignores the seed and is always a 90 x 70 animation in red and blue; the other formats grow
// with the seed, so seed 0 gives 200 x 150, seed 1 gives 210 x 170 and seed 2 gives 220 x 190.
Bytes Picture(TFormat format, int seed) {
    if (format == TFormat::GIF) return AnimatedGIF(90, 70, {RGB(255, 0, 0), RGB(0, 0, 255)}, 10);
    return PatternFile(format, 200 + 10 * seed, 150 + 20 * seed, seed);
}

// What the viewer shows for the two pictures, loaded from their files.
std::unique_ptr<TBitmap> PreviewOf(const std::string& today, const std::string& start) {
    // Both files load into one shared TThemePictures, and the Start-menu holder is passed to
    // RenderPreview. This mirrors `preview --start`, so the tool's output can be compared with it
    // pixel by pixel.
    TThemePictures pictures;
    TPicture todayHolder, startHolder;
    LoadMember(today, todayHolder, pictures, {});
    LoadMember(start, startHolder, pictures, {});
    return RenderPreview(todayHolder, &startHolder);
}

std::unique_ptr<TBitmap> LoadPng(const std::string& path) {
    TPNGObject png;
    png.LoadFromFile(path);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->CopyFrom(&png);
    return bitmap;
}

}  // namespace

TEST_F(Pack, EachFormatInEachMemberUnpacksToItsSourceAndPreviewsAsIt) {
    if (std::system("cabextract --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "cabextract is not installed";
    // Each format once as the Today and once as the Start-menu picture;
    // stored and MSZIP alternate; further members include an empty one.
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        // The Start-menu format is the next one in kFormats, wrapping round, so the last format's
        // Start picture is the first format and every format appears once in each role.
        const TFormat todayFormat = kFormats[i], startFormat = kFormats[(i + 1) % std::size(kFormats)];
        // Even cases use MSZIP and odd ones are stored, so case 0, the one with extra members, is
        // compressed.
        const bool stored = i % 2 == 1;
        SCOPED_TRACE(std::string(FormatName(todayFormat)) + " + " + FormatName(startFormat) +
                     (stored ? ", stored" : ", MSZIP"));
        // Each case gets its own folder (c0, c1, ...), so the unpacked files and previews of one
        // case cannot satisfy the next.
        const std::string case_ = "c" + std::to_string(i);
        ASSERT_EQ(std::system(("mkdir -p '" + Path(case_) + "'").c_str()), 0);
        const std::string today = Write(case_ + "/today.pic", Picture(todayFormat, 1));
        const std::string start = Write(case_ + "/start.pic", Picture(startFormat, 2));
        std::vector<std::pair<std::string, Bytes>> members = {{TodayMember, ReadFile(today)},
                                                              {StartMenuMember, ReadFile(start)}};
        std::string extras;
        if (i == 0) {
            // The 70000 bytes of repeated 12-byte text span more than two 32 KiB MSZIP blocks. The
            // empty member checks that a zero-length file survives both readers.
            Bytes text(70000);
            for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<uint8_t>("theme notes\n"[k % 12]);
            for (const auto& [name, bytes] : {std::pair{std::string("readme.txt"), text}, {"empty", Bytes{}}}) {
                extras += " '" + Write(case_ + "/" + name, bytes) + "'";
                members.emplace_back(name, bytes);
            }
        }
        const std::string package = Path(case_ + "/theme.tsk");
        // Tool runs its arguments through the shell, which is why every path is wrapped in single
        // quotes.
        const RunResult r = Tool("pack '" + package + "' --today '" + today + "' --start '" + start + "'" +
                                 (stored ? " --stored" : "") + extras);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");

        // Members in order, compressed as asked.
        const RunResult info = Tool("info '" + package + "'");
        ASSERT_EQ(info.status, 0) << info.err;
        // at carries over from one search to the next, so each name must appear after the one
        // before it; this checks member order, not only presence.
        size_t at = 0;
        for (const auto& member : members) {
            at = info.out.find("\"name\": \"" + member.first + "\"", at);
            EXPECT_NE(at, std::string::npos) << member.first << " in " << info.out;
        }
        EXPECT_NE(info.out.find(stored ? "\"compression\": \"none\"" : "\"compression\": \"MSZIP\""), std::string::npos)
            << info.out;

        const std::string ours = Path(case_ + "/ours"), theirs = Path(case_ + "/theirs");
        ASSERT_EQ(std::system(("mkdir -p '" + ours + "'").c_str()), 0);
        // Our reader and cabextract are independent, and both must give back the exact source
        // bytes of every member, including the empty one.
        UnpackPackage(package, ours);
        ASSERT_EQ(std::system(("cabextract -q -d '" + theirs + "' '" + package + "'").c_str()), 0);
        for (const auto& [name, bytes] : members) {
            EXPECT_EQ(ReadFile(ours + "/" + name), bytes) << name;
            EXPECT_EQ(ReadFile(theirs + "/" + name), bytes) << name;
        }

        const RunResult preview = Tool("preview '" + package + "' --start -o '" + Path(case_ + "/p.png") + "'");
        ASSERT_EQ(preview.status, 0) << preview.err;
        const std::unique_ptr<TBitmap> got = LoadPng(Path(case_ + "/p.png"));
        const std::unique_ptr<TBitmap> want = PreviewOf(today, start);
        // The preview is always 240 x 320 whatever the source sizes, so the check does not depend
        // on the pictures' own dimensions.
        ASSERT_EQ(got->Width(), 240);
        ASSERT_EQ(got->Height(), 320);
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 240; ++x) ASSERT_EQ(got->GetPixel(x, y), want->GetPixel(x, y)) << x << "," << y;
    }
}

TEST_F(Pack, RefusalsExitOneNamingTheFileAndLeaveNoPackage) {
    const std::string gif = Write("a.gif", Picture(TFormat::GIF, 0));
    const std::string png = Write("b.png", Picture(TFormat::PNG, 0));
    const std::string text = Write("notes.txt", Bytes(40, 'x'));
    // Bytes 6..9 "Exif": a camera JPEG, which the viewer does not recognise.
    const std::string exif = Write("camera.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'E', 'x', 'i', 'f', 0, 0});
    const std::string shortGif = Write("short.gif", {'G', 'I', 'F', '8', '9'});
    ASSERT_EQ(std::system(("mkdir -p '" + Path("d1") + "' '" + Path("d2") + "' '" + Path("dir") + "'").c_str()), 0);
    // The names differ only in letter case, so they collide. The message reports the clash as
    // "data.bin", the name that was packed first.
    const std::string one = Write("d1/data.bin", Bytes(5, 1)), other = Write("d2/DATA.Bin", Bytes(5, 2));
    // A further member whose name matches the Today picture's name in any letter case would be
    // read by the viewer as that picture.
    const std::string fixed = Write("TdyWater.001", Bytes(5, 3));
    // Cabinet member names use the backslash as their folder separator.
    const std::string backslash = Write("a\\b", Bytes(5, 4));
    const std::string pictures = " --today '" + gif + "' --start '" + png + "'";
    const std::string kind =
        "the viewer shows only GIF (\"GIF\" at byte 0), JPEG (\"JFIF\" at byte 6), BMP "
        "(\"BM\" at byte 0) and PNG (\"PNG\" at byte 1) files";
    const struct {
        std::string args, message;
    } cases[] = {
        {" --today '" + text + "' --start '" + png + "'", "Cannot pack " + text + " as the Today picture: " + kind},
        {" --today '" + gif + "' --start '" + exif + "'",
         "Cannot pack " + exif + " as the Start-menu picture: " + kind},
        {" --today '" + shortGif + "' --start '" + png + "'", "Cannot pack " + shortGif + " as the Today picture"},
        {pictures + " '" + one + "' '" + other + "'",
         "Cannot pack " + other + ": the package already has a member named \"data.bin\""},
        {pictures + " '" + fixed + "'", "Cannot pack " + fixed +
                                            " as a further member: the viewer reads "
                                            "\"tdywater.001\" as its own picture; give it with --today"},
        {pictures + " '" + backslash + "'", "Cannot pack " + backslash + ": a member name may not hold \"\\\""},
        {pictures + " '" + Path("missing.bin") + "'", "Cannot open file " + Path("missing.bin") + "."},
        {" --today '" + Path("none.gif") + "' --start '" + png + "'", "Cannot open file " + Path("none.gif") + "."},
        {pictures + " '" + Path("dir") + "'", "Cannot pack " + Path("dir") + ": it is not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Every case writes to the same out.tsk, and it is checked after each run, so a case that
        // left a file would fail there and not in a later one.
        const RunResult r = Tool("pack '" + Path("out.tsk") + "'" + c.args);
        EXPECT_EQ(r.status, 1);
        // This is a prefix check because some messages, such as the short GIF's, carry the
        // reader's own text after them.
        EXPECT_EQ(r.err.rfind("tsktool: " + c.message, 0), 0u) << r.err;
        EXPECT_FALSE(Exists(Path("out.tsk")));
    }

    // A package in a folder that does not exist, or whose folder is a file.
    for (const std::string& folder : {Path("nowhere"), gif}) {
        const std::string unwritable = folder + "/out.tsk";
        const RunResult r = Tool("pack '" + unwritable + "'" + pictures);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tsktool: Cannot pack into " + unwritable + ": there is no folder " + folder + ".\n");
        EXPECT_FALSE(Exists(unwritable));
    }

    // Packing into one of the sources would destroy it.
    const Bytes before = ReadFile(gif);
    // The output is the Today picture, so a package written there would overwrite one of its own
    // sources.
    const RunResult self = Tool("pack '" + gif + "'" + pictures);
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.err, "tsktool: Cannot pack into " + gif + ": it is one of the files to pack.\n");
    EXPECT_EQ(ReadFile(gif), before);
}

// The package is written beside OUT and renamed over it when complete: a
// write that fails midway (here the file size limit, which the members' data
// fits under but the finished cabinet, with its headers, does not) keeps the
// previous OUT, and no partial file stays.
TEST_F(Pack, AFailedWriteKeepsThePreviousPackage) {
    // A 10-byte GIF head is all pack reads of a picture.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    gif.resize(300, 0);
    const std::string today = Write("a.gif", gif), start = Write("b.gif", gif);
    const std::string extra = Write("extra.bin", Bytes(350, 'x'));
    const std::string out = Write("out.tsk", {'o', 'l', 'd'});
    const std::string args =
        "pack '" + out + "' --stored --today '" + today + "' --start '" + start + "' '" + extra + "'";

    // With SIGXFSZ ignored, the write past the limit fails with an error instead of killing the
    // process; both the limit and the ignored signal carry across exec. Standard error goes to
    // err.txt in the test folder, which is why that name is allowed below.
    const std::string limited = "bash -c \"trap '' XFSZ; ulimit -f 1; exec " + std::string(TSKTOOL_PATH) + " " + args +
                                "\" 2>'" + Path("err.txt") + "'";
    EXPECT_NE(std::system(limited.c_str()), 0);
    EXPECT_EQ(ReadFile(out), (Bytes{'o', 'l', 'd'}));
    std::set<std::string> left;
    // The listing must hold only the inputs, the old package and err.txt, proving that no
    // temporary file was left beside OUT.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"a.gif", "b.gif", "extra.bin", "out.tsk", "err.txt"}));

    // The same arguments with no limit succeed, so the earlier failure came only from the size
    // limit.
    EXPECT_EQ(Tool(args).status, 0);
    EXPECT_GT(ReadFile(out).size(), 1024u);  // what the limit refused
}

// A device named as OUT is written into, never replaced by a file: as root,
// `pack /dev/null ...` would otherwise replace the system's own.
TEST_F(Pack, ADeviceAsOutIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string device = Path("null");
    // These are the device numbers of /dev/null, so the test can write to the node without effect.
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
    const std::string gif = Write("a.gif", Picture(TFormat::GIF, 0));
    const RunResult r = Tool("pack '" + device + "' --today '" + gif + "' --start '" + gif + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // lstat shows the node is still a character device with the same numbers. A package renamed
    // over it would appear here as a regular file.
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    // The directory must hold only the node and the source, so no temporary file was made beside
    // the device.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "null" || entry.path().filename() == "a.gif") << entry.path();
}

TEST_F(Pack, UsageErrorsExitTwo) {
    const std::string gif = Write("a.gif", Picture(TFormat::GIF, 0));
    // The cases are: no arguments, no --start, no --today, no OUT, and the unknown option --zip.
    for (const std::string& args :
         {std::string("pack"), "pack '" + Path("o.tsk") + "' --today '" + gif + "'",
          "pack '" + Path("o.tsk") + "' --start '" + gif + "'", "pack --today '" + gif + "' --start '" + gif + "'",
          "pack '" + Path("o.tsk") + "' --today '" + gif + "' --start '" + gif + "' --zip"}) {
        SCOPED_TRACE(args);
        const RunResult r = Tool(args);
        EXPECT_EQ(r.status, 2);
        // This only checks that the hint line is present; the one-line problem text that comes
        // before it is left to the CLI tests.
        EXPECT_NE(r.err.find("\nTry 'tsktool --help'.\n"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(Path("o.tsk")));
    }
    // The help must show pack's full synopsis, options included.
    EXPECT_NE(Tool("--help").out.find("tsktool pack OUT.tsk --today FILE --start FILE [--stored] [FILE...]"),
              std::string::npos);
}

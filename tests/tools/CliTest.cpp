// tsktool's command line as the usual tools have it: "tsktool: FILE: message"
// with the viewer's text kept, one-line usage errors, a usage per command,
// "-" for standard output, standard output's write errors reported, names
// escaped wherever they are printed, and thumbnails at the size asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "RawCabinet.h"
#include "ThemeFixtures.h"
#include "ToolFixture.h"

using namespace tsk;
using namespace tsk::test;
using namespace std::string_literals;

namespace {

class Cli : public ToolTest {
protected:
    std::string Package(const std::string& name, const std::vector<RawMember>& members) {
        return Write(name, RawCabinet(members));
    }
};

const Bytes kToday = PatternFile(TFormat::PNG, 40, 30);
const Bytes kStart = PatternFile(TFormat::BMP, 20, 10, 1);

std::unique_ptr<TBitmap> LoadPng(const std::string& path) {
    TPNGObject png;
    png.LoadFromFile(path);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->CopyFrom(&png);
    return bitmap;
}

}  // namespace

// Each runtime error: the program's name, the file (unless the message names
// it already), the viewer's own text with the error box's full stop, on one
// line.
TEST_F(Cli, ErrorsNameTheProgramAndTheFileAndKeepTheViewersText) {
    Write("short.bmp", {'B', 'M', 1});
    Write("junk.bin", Bytes(20, 'x'));
    const std::string missing = Path("nope.tsk");
    const struct {
        std::string args, err;
    } cases[] = {
        {"extract " + missing + " " + Path("d"),
         "tsktool: " + missing + ": Cabinet not found [0x0001]. No such file or directory [0x0002].\n"},
        {"info " + missing, "tsktool: Cannot open file " + missing + ".\n"},
        {"info " + Path("short.bmp"), "tsktool: " + Path("short.bmp") + ": Stream read error.\n"},
        {"info " + Path("junk.bin"), "tsktool: " + Path("junk.bin") + ": Unknown picture format.\n"},
        {"extract " + Path("junk.bin") + " " + Path("d"),
         "tsktool: " + Path("junk.bin") + ": Cabinet file does not have the correct format [0x0002].\n"},
        {"decode " + Path("short.bmp") + " -o " + Path("x.pam"),
         "tsktool: " + Path("short.bmp") + ": Stream read error.\n"},
        {"convert " + Path("junk.bin") + " " + Path("x.gif"),
         "tsktool: " + Path("junk.bin") + ": Unknown picture format.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, UsageErrorsNameTheProblemInOneLine) {
    const struct {
        const char* args;
        std::string problem;
    } cases[] = {
        {"", "a COMMAND is needed"},
        {"frobnicate", "unknown command \"frobnicate\""},
        {"decode a.bmp", "decode needs FILE and -o OUT.pam"},
        {"decode a.bmp -o", "option -o needs a value"},
        {"decode a.bmp -o x --frame z", "option --frame needs a number"},
        {"info --bogus a", "unknown option --bogus"},
        {"convert a.bmp out.xyz", "convert cannot write \".xyz\" files"},
        {"preview a.tsk -o x.png --size 0", "option --size needs a number from 1"},
        // An output whose extension names another format than the one written.
        {"preview a.tsk -o x.jpg", "preview writes PNG, but \"x.jpg\" names another format"},
        {"decode a.bmp -o x.PNG", "decode writes PAM, but \"x.PNG\" names another format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Tool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tsktool: " + c.problem + "\nTry 'tsktool --help'.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, HelpForTheProgramAndForEachCommand) {
    const RunResult help = Tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Run 'man tsktool'"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("docs/"), std::string::npos) << help.out;
    for (const char* command : {"info", "decode", "convert", "extract", "preview", "pack"}) {
        SCOPED_TRACE(command);
        const RunResult r = Tool(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string synopsis = "  tsktool " + std::string(command) + " ";
        const size_t at = help.out.find(synopsis);
        ASSERT_NE(at, std::string::npos);
        const std::string line = help.out.substr(at + 2, help.out.find('\n', at) - at - 2);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "usage: " + line);
    }
}

TEST_F(Cli, DashWritesToStandardOutput) {
    // From the scratch folder, where a file named "-" would be made.
    const auto here = [this](const std::string& args) {
        return RunProgram({"/bin/sh", "-c", "cd '" + dir_ + "' && " TSKTOOL_PATH " " + args});
    };
    const std::string bmp = Write("p.bmp", PatternFile(TFormat::BMP, 7, 5));
    ASSERT_EQ(Tool("decode " + bmp + " -o " + Path("p.pam")).status, 0);
    const RunResult pam = here("decode " + bmp + " -o -");
    ASSERT_EQ(pam.status, 0) << pam.err;
    EXPECT_EQ(Bytes(pam.out.begin(), pam.out.end()), ReadFile(Path("p.pam")));

    const std::string pkg = Package("t.tsk", {{"tdywater.001", kToday}, {"0stwater.002", kStart}});
    ASSERT_EQ(Tool("preview " + pkg + " -o " + Path("t.png")).status, 0);
    const RunResult png = here("preview " + pkg + " -o -");
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(Bytes(png.out.begin(), png.out.end()), ReadFile(Path("t.png")));
    EXPECT_FALSE(std::filesystem::exists(Path("-")));
}

// As coreutils: output that could not be written is an error, also when only
// the final flush finds it.
TEST_F(Cli, StandardOutputWriteErrorsFail) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string bmp = Write("p.bmp", PatternFile(TFormat::BMP, 7, 5));
    const std::string pkg = Package("t.tsk", {{"tdywater.001", kToday}, {"0stwater.002", kStart}});
    for (const std::string& args : {"info " + bmp, "info " + pkg, "extract " + pkg + " " + Path("out"), "--help"s,
                                    "--version"s, "decode " + bmp + " -o -", "preview " + pkg + " -o -"}) {
        SCOPED_TRACE(args);
        const RunResult r = Tool(args + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tsktool: write error: No space left on device\n");
    }
}

// Names that are not UTF-8 by the full rules are shown as Latin-1, in JSON
// that parses, and a file name's controls never reach the terminal.
TEST_F(Cli, NamesAreEscapedInJsonAndMessages) {
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
    const struct {
        std::string stored, shown;
    } cases[] = {
        {"surrogate\xED\xA0\x80", "surrogate\xC3\xAD\xC2\xA0\\u0080"},
        {"beyond\xF4\x90\x80\x80", "beyond\xC3\xB4\\u0090\\u0080\\u0080"},
        {"overlong\xC0\xAF", "overlong\xC3\x80\xC2\xAF"},
        {"valid\xF0\x9F\x98\x80", "valid\xF0\x9F\x98\x80"},
    };
    std::vector<RawMember> members;
    for (const auto& c : cases) members.push_back({c.stored, {1}});
    const std::string pkg = Package("names.tsk", members);
    const RunResult json = Tool("info " + pkg +
                                " | python3 -c 'import json, sys; print(\"\\n\".join(m[\"name\"] for m in "
                                "json.load(sys.stdin)[\"members\"]))'");
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string decoded[] = {"surrogate\xC3\xAD\xC2\xA0\xC2\x80", "beyond\xC3\xB4\xC2\x90\xC2\x80\xC2\x80",
                                   "overlong\xC3\x80\xC2\xAF", "valid\xF0\x9F\x98\x80"};
    EXPECT_EQ(json.out, decoded[0] + "\n" + decoded[1] + "\n" + decoded[2] + "\n" + decoded[3] + "\n");
    const RunResult extract = Tool("extract " + pkg + " " + Path("out"));
    ASSERT_EQ(extract.status, 0) << extract.err;
    for (const auto& c : cases) EXPECT_NE(extract.out.find("/out/" + c.shown + "\n"), std::string::npos) << c.shown;

    // A package whose name holds ESC and BEL, in an error and in a warning.
    const std::string odd = Write("e\x1B[2J\a.tsk", Bytes(20, 'x'));
    const std::string shown = Path("e\\u001b[2J\\u0007.tsk");
    const RunResult error = Tool("extract '" + odd + "' " + Path("d"));
    EXPECT_EQ(error.err, "tsktool: " + shown + ": Cabinet file does not have the correct format [0x0002].\n");
    const RunResult missing = Tool("info '" + Path("gone\x1B.bmp") + "'");
    EXPECT_EQ(missing.err, "tsktool: Cannot open file " + Path("gone\\u001b.bmp") + ".\n");
    const std::string pkgOdd = Write("w\x1B.tsk", RawCabinet({{"tdywater.001", kToday}}));
    const RunResult warning = Tool("preview '" + pkgOdd + "' -o " + Path("w.png"));
    EXPECT_EQ(warning.status, 0);
    EXPECT_EQ(warning.err, "tsktool: warning: " + Path("w\\u001b.tsk") + ": no member 0stwater.002.\n");
}

// The freedesktop sizes: normal 128, large 256, x-large 512 (more than the
// preview, which is never enlarged), and one between.
TEST_F(Cli, PreviewFitsTheSizeAskedFor) {
    const std::string pkg =
        Package("t.tsk", {{"tdywater.001", PatternFile(TFormat::BMP, 240, 320)}, {"0stwater.002", kStart}});
    const struct {
        int size, width, height;
    } cases[] = {{128, 96, 128}, {256, 192, 256}, {300, 225, 300}, {320, 240, 320}, {512, 240, 320}, {1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const RunResult r = Tool("preview " + pkg + " --size " + std::to_string(c.size) + " -o " + Path("s.png"));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::unique_ptr<TBitmap> thumbnail = LoadPng(Path("s.png"));
        EXPECT_EQ(thumbnail->Width(), c.width);
        EXPECT_EQ(thumbnail->Height(), c.height);
    }
}

// Columns of black and white, one pixel each, halved: picking pixels would
// give one of the two; averaging gives their mean, and the pattern's colours
// keep their places.
TEST_F(Cli, ThumbnailsAverageTheAreaTheyCover) {
    TBitmap stripes(240, 320, TPixelFormat::pf24bit);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x) stripes.SetPixel(x, y, x % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0));
    TPNGObject png;
    png.CopyFrom(&stripes);
    const std::string grey = Package("grey.tsk", {{"tdywater.001", Encode(png)}, {"0stwater.002", kStart}});
    ASSERT_EQ(Tool("preview " + grey + " --size 160 -o " + Path("g.png")).status, 0);
    const std::unique_ptr<TBitmap> halved = LoadPng(Path("g.png"));
    ASSERT_EQ(halved->Width(), 120);
    for (const auto& [x, y] : {std::pair{0, 0}, {59, 80}, {119, 159}})
        EXPECT_EQ(halved->GetPixel(x, y), RGB(128, 128, 128)) << x << "," << y;

    // 16 x 16 blocks of one colour become 8 x 8 blocks of that colour.
    const std::string blocks =
        Package("b.tsk", {{"tdywater.001", PatternFile(TFormat::BMP, 240, 320)}, {"0stwater.002", kStart}});
    ASSERT_EQ(Tool("preview " + blocks + " --size 160 -o " + Path("b.png")).status, 0);
    const std::unique_ptr<TBitmap> small = LoadPng(Path("b.png"));
    for (int y = 0; y < 160; y += 5)
        for (int x = 0; x < 120; x += 5) ASSERT_EQ(small->GetPixel(x, y), Pattern(2 * x, 2 * y)) << x << "," << y;
}

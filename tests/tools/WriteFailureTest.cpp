// Every writer, with its writes failing: past a file size limit (EFBIG, the
// full disk of a user without root) and through a link to /dev/full
// (ENOSPC). It must fail, leave no file cut short under the name and no new
// file beside it, and keep a file that stood there byte for byte and a link
// a link.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "Child.h"
#include "JpegFiles.h"
#include "RawCabinet.h"
#include "SaveAs.h"
#include "ThemeFixtures.h"
#include "ToolFixture.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// Noise: no format compresses it, so every output is much larger than the
// picture it comes from, and a limit can lie between the two.
Bytes NoiseJpeg(int width, int height) {
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.quality = 50;
    spec.sample = [](int x, int y, int c) {
        uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                     static_cast<uint32_t>(c) * 83492791u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return static_cast<uint8_t>(v ^ (v >> 15));
    };
    return EncodeWithLibjpeg(spec);
}

// For a child body: tsktool in place of the child.
[[noreturn]] void ExecTsktool(std::vector<std::string> args, const std::string& out) {
    std::vector<char*> argv = {const_cast<char*>(TSKTOOL_PATH)};
    for (std::string& a : args) {
        if (a == "OUT") a = out;
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class WriteFailure : public ToolTest {};

}  // namespace

TEST_F(WriteFailure, NoWriterLeavesAFileCutShortOrLosesTheOneThatStoodThere) {
    const std::string jpeg = Write("noise.jpg", NoiseJpeg(200, 200));
    const std::string start = Write("start.gif", PatternFile(TFormat::GIF, 16, 16));
    const std::string package = Path("theme.tsk");
    ASSERT_EQ(Tool("pack '" + package + "' --stored --today '" + jpeg + "' --start '" + start + "'").status, 0);
    TJPEGImage shown;
    shown.LoadFromFile(jpeg);
    TBitmap bitmap;
    bitmap.CopyFrom(&shown);
    TGIFImage gif;
    gif.CopyFrom(&bitmap);
    TPNGObject png;
    png.CopyFrom(&bitmap);
    TMemoryStream memory(ReadFile(jpeg));

    using Writer = std::function<void(const std::string& out)>;
    const auto saveAs = [&](TSaveAsFormat format) -> Writer {
        return [&, format](const std::string& out) { SaveShownPicture(&shown, SaveAsTarget(format), out); };
    };
    const auto tool = [](std::vector<std::string> args) -> Writer {
        return [args](const std::string& out) { ExecTsktool(args, out); };
    };
    const struct {
        const char* name;
        const char* ext;
        Writer write;
    } writers[] = {
        {"Save As JPEG", "jpg", saveAs(TSaveAsFormat::JPEG)},
        {"Save As GIF", "gif", saveAs(TSaveAsFormat::GIF)},
        {"Save As BMP", "bmp", saveAs(TSaveAsFormat::BMP)},
        {"Save As PNG", "png", saveAs(TSaveAsFormat::PNG)},
        {"convert", "jpg", tool({"convert", jpeg, "OUT"})},
        {"decode", "pam", tool({"decode", jpeg, "-o", "OUT"})},
        {"preview", "png", tool({"preview", package, "-o", "OUT"})},
        {"pack", "tsk", tool({"pack", "OUT", "--today", jpeg, "--start", start})},
        {"GIF SaveToFilePath", "gif", [&](const std::string& out) { gif.SaveToFilePath(out); }},
        {"PNG SaveToFilePath", "png", [&](const std::string& out) { png.SaveToFilePath(out); }},
        {"TMemoryStream::SaveToFile", "bin", [&](const std::string& out) { memory.SaveToFile(out); }},
    };
    int index = 0;
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string folder = Path("w" + std::to_string(index++));
        std::filesystem::create_directory(folder);
        const std::string out = folder + "/out." + w.ext;

        // Unhindered, the output is written whole, and a limit of half its
        // size stops it midway.
        const ChildResult whole = RunInChild([&] { w.write(out); });
        ASSERT_EQ(whole.status, 0) << whole.err;
        const rlim_t limit = std::filesystem::file_size(out) / 2;
        std::filesystem::remove(out);

        for (const bool existing : {false, true}) {
            SCOPED_TRACE(existing ? "over an existing file" : "a new file");
            if (existing) Write(out.substr(dir_.size() + 1), {'o', 'l', 'd'});
            const ChildResult r = RunInChild([&] {
                SetLimit(RLIMIT_FSIZE, limit);
                w.write(out);
            });
            EXPECT_EQ(r.status, 1) << r.err;
            if (existing)
                EXPECT_EQ(ReadFile(out), (Bytes{'o', 'l', 'd'}));
            else
                EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_EQ(Entries(folder),
                      existing ? std::vector<std::string>{"out." + std::string(w.ext)} : std::vector<std::string>{});
        }

        std::filesystem::remove(out);
        std::filesystem::create_symlink("/dev/full", out);
        const ChildResult full = RunInChild([&] { w.write(out); });
        EXPECT_EQ(full.status, 1) << full.err;
        EXPECT_TRUE(std::filesystem::is_symlink(out));
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"out." + std::string(w.ext)});
    }
}

// With SIGXFSZ as a shell leaves it (ending the program), a write past the
// file size limit is still an ordinary failed write: exit 1, and nothing
// left beside the target.
TEST_F(WriteFailure, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProgram) {
    const std::string jpeg = Write("noise.jpg", NoiseJpeg(200, 200));
    const std::string start = Write("start.gif", PatternFile(TFormat::GIF, 16, 16));
    const std::string package = Path("theme.tsk");
    ASSERT_EQ(Tool("pack '" + package + "' --stored --today '" + jpeg + "' --start '" + start + "'").status, 0);
    constexpr rlim_t kLimit = 4096;  // below every output but the tiny GIF member
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"extract", {"extract", package, "OUT"}},
        {"convert", {"convert", jpeg, "OUT/out.png"}},
        {"decode", {"decode", jpeg, "-o", "OUT/out.pam"}},
        {"preview", {"preview", package, "-o", "OUT/out.png"}},
        {"pack", {"pack", "OUT/out.tsk", "--today", jpeg, "--start", start}},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = Path("s" + std::to_string(index++));
        std::filesystem::create_directory(folder);
        std::vector<std::string> args = row.args;
        for (std::string& a : args)
            if (a.rfind("OUT", 0) == 0) a = folder + a.substr(3);
        const ChildResult r = RunInChild([&] {
            std::signal(SIGXFSZ, SIG_DFL);
            SetLimit(RLIMIT_FSIZE, kLimit);
            ExecTsktool(args, folder);
        });
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& name : Entries(folder)) {
            EXPECT_NE(name.rfind("out", 0), 0u) << name;
            EXPECT_NE(name[0], '.') << name;
        }
    }
}

// A read-only file is not replaced: its member is skipped with a message
// naming it, the others are extracted, and the exit status is 1.
TEST_F(WriteFailure, ExtractSkipsAReadOnlyFile) {
    const std::string package =
        Write("theme.tsk", RawCabinet({{"tdywater.001", Bytes(100, 't')}, {"0stwater.002", Bytes(100, 's')}}));
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    const std::string kept = Write("out/tdywater.001", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
    const RunResult r = RunTsktool({"extract", package, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(kept), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ReadFile(out + "/0stwater.002"), Bytes(100, 's'));
    EXPECT_EQ(r.out, out + "/0stwater.002\n");
}

// Where the file system has no unnamed files, the new file stands under a
// hidden name beside the target until complete, and goes when the write
// fails.
TEST_F(WriteFailure, WithoutUnnamedFilesAHiddenNameServesAndGoes) {
    const std::string jpeg = Write("noise.jpg", NoiseJpeg(200, 200));
    const std::string package =
        Write("theme.tsk", RawCabinet({{"tdywater.001", ReadFile(jpeg)}, {"0stwater.002", Bytes(100, 's')}}));
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    Write("out/tdywater.001", {'o', 'l', 'd'});
    Write("out/c.jpg", {'o', 'l', 'd'});
    const auto run = [&](std::vector<std::string> args, rlim_t limit) {
        return RunInChild([&] {
            ::setenv("LD_PRELOAD", NO_UNNAMED_FILES_PATH, 1);
            // Under AddressSanitizer the shim comes before its runtime.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
            if (limit != RLIM_INFINITY) SetLimit(RLIMIT_FSIZE, limit);
            ExecTsktool(std::move(args), out);
        });
    };
    for (const rlim_t limit : {rlim_t{4096}, RLIM_INFINITY}) {
        SCOPED_TRACE(limit == RLIM_INFINITY ? "complete" : "cut short");
        const ChildResult extracted = run({"extract", package, out}, limit);
        const ChildResult converted = run({"convert", jpeg, out + "/c.jpg"}, limit);
        const bool complete = limit == RLIM_INFINITY;
        EXPECT_EQ(extracted.status, complete ? 0 : 1) << extracted.err;
        EXPECT_EQ(converted.status, complete ? 0 : 1) << converted.err;
        EXPECT_EQ(ReadFile(out + "/tdywater.001"), complete ? ReadFile(jpeg) : (Bytes{'o', 'l', 'd'}));
        if (!complete) EXPECT_EQ(ReadFile(out + "/c.jpg"), (Bytes{'o', 'l', 'd'}));
        // The first member fails before the second is reached.
        const std::vector<std::string> left = complete
                                                  ? std::vector<std::string>{"0stwater.002", "c.jpg", "tdywater.001"}
                                                  : std::vector<std::string>{"c.jpg", "tdywater.001"};
        EXPECT_EQ(Entries(out), left);
    }
}

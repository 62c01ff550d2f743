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
#include <filesystem>
#include <functional>

#include "Child.h"
#include "JpegFiles.h"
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

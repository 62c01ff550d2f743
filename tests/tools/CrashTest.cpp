// A power cut right after a writer exits: every name it wrote holds its old
// bytes or the complete new ones. Simulated on loop-mounted ext4 and XFS
// images: the writers replace files that stood there, another program's
// fsync commits the journal (and with it whatever the writers left
// unflushed), the file system is shut down without flushing its log, and
// mounted again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "RawCabinet.h"
#include "Run.h"
#include "ThemeFixtures.h"
#include "ToolFixture.h"

using namespace tsk;
using namespace tsk::test;

namespace {

class CrashTest : public ToolTest {
protected:
    // Every writer's run: the arguments, with OUT for the folder it writes in.
    struct Writer {
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // below OUT
    };

    static std::vector<std::string> In(std::vector<std::string> args, const std::string& out) {
        for (std::string& a : args)
            if (a.rfind("OUT", 0) == 0) a = out + a.substr(3);
        return args;
    }

    static void Mount(const std::string& image, const std::string& at) {
        ASSERT_EQ(RunQuietly({"mount", "-o", "loop", image, at}), 0) << image;
    }
};

}  // namespace

TEST_F(CrashTest, EveryNameHoldsItsOldOrItsCompleteNewBytes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop mounts";
    if (!HaveProgram("xfs_io")) GTEST_SKIP() << "needs xfs_io (xfsprogs)";
    const Bytes today = PatternFile(TFormat::BMP, 300, 200), start = PatternFile(TFormat::BMP, 150, 280, 1);
    const std::string todayFile = Write("today.bmp", today), startFile = Write("start.bmp", start);
    const std::string package = Write("theme.tsk", RawCabinet({{"tdywater.001", today}, {"0stwater.002", start}}));
    const Writer writers[] = {
        {{"extract", package, "OUT/members"}, {"members/tdywater.001", "members/0stwater.002"}},
        {{"convert", todayFile, "OUT/converted.png"}, {"converted.png"}},
        {{"decode", todayFile, "-o", "OUT/decoded.pam"}, {"decoded.pam"}},
        {{"preview", package, "-o", "OUT/preview.png"}, {"preview.png"}},
        {{"pack", "OUT/packed.tsk", "--today", todayFile, "--start", startFile}, {"packed.tsk"}},
    };
    // The complete new bytes, written where nothing is cut.
    const std::string reference = Path("reference");
    std::filesystem::create_directories(reference + "/members");
    std::map<std::string, Bytes> complete;
    for (const Writer& w : writers) {
        const RunResult r = RunTsktool(In(w.args, reference));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& o : w.outputs) complete[o] = ReadFile(reference + "/" + o);
    }
    const Bytes old(5000, 'o');

    for (const auto& [fs, mkfs] : {std::pair<std::string, std::string>{"ext4", "mkfs.ext4"}, {"xfs", "mkfs.xfs"}}) {
        SCOPED_TRACE(fs);
        if (!HaveProgram(mkfs)) {
            std::cout << "[ SKIPPED  ] " << fs << ": no " << mkfs << "\n";
            continue;
        }
        const std::string image = Path(fs + ".img"), mnt = Path(fs);
        std::filesystem::create_directory(mnt);
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 320 << 20);  // XFS's least size
        ASSERT_EQ(RunQuietly({mkfs, fs == "xfs" ? "-q" : "-qF", image}), 0);
        Mount(image, mnt);
        struct Unmount {
            std::string at;
            ~Unmount() { RunQuietly({"umount", at}); }
        } unmount{mnt};

        // The old files, made durable before the writers start.
        std::filesystem::create_directory(mnt + "/members");
        for (const auto& [name, bytes] : complete) Write(fs + "/" + name, old);
        const int root = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::syncfs(root), 0);
        ::close(root);
        for (const Writer& w : writers) {
            const RunResult r = RunTsktool(In(w.args, mnt));
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // Another program commits the journal with its own fsync.
        const int other = ::open((mnt + "/other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::write(other, "x", 1), 1);
        ASSERT_EQ(::fsync(other), 0);
        ::close(other);
        ASSERT_EQ(RunQuietly({"xfs_io", "-x", "-c", "shutdown", mnt}), 0);
        ASSERT_EQ(RunQuietly({"umount", mnt}), 0);
        Mount(image, mnt);

        for (const auto& [name, bytes] : complete) {
            SCOPED_TRACE(name);
            const Bytes now = ReadFile(mnt + "/" + name);
            EXPECT_TRUE(now == old || now == bytes) << now.size() << " bytes, neither the old nor the new ones";
        }
    }
}

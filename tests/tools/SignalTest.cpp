// tsktool ended by SIGINT, SIGTERM or SIGHUP in the middle of writing a file
// leaves neither the unfinished file nor its scratch folder, and ends by the
// signal. A preloaded shim raises the signal at the first write to the file,
// so the moment is exact.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "RawCabinet.h"
#include "ThemeFixtures.h"
#include "ToolFixture.h"

extern char** environ;

using namespace tsk;
using namespace tsk::test;

namespace {

namespace fs = std::filesystem;

class EndingSignal : public ToolTest {
protected:
    // The wait status of tsktool run with args and the variables set (the
    // shim's TSK_RAISE_PREFIX or TSK_RAISE_FOLDER among them), signal raised
    // at the first write they choose; TEMP is the test's folder.
    int RunRaising(const std::vector<std::string>& args, const std::vector<std::string>& set, int signal) const {
        const auto overridden = [&](const char* entry) {
            if (std::strncmp(entry, "TEMP=", 5) == 0 || std::strncmp(entry, "ASAN_OPTIONS=", 13) == 0) return true;
            for (const std::string& s : set)
                if (std::strncmp(entry, s.c_str(), s.find('=') + 1) == 0) return true;
            return false;
        };
        std::vector<std::string> env(set);
        for (char** e = environ; *e; ++e)
            if (!overridden(*e)) env.push_back(*e);
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The shim comes before the sanitizer's runtime.
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
        env.push_back("TEMP=" + dir_);
        env.push_back("LD_PRELOAD=" RAISE_ON_WRITE_PATH);
        env.push_back("TSK_RAISE_SIGNAL=" + std::to_string(signal));
        std::vector<std::string> argv = {TSKTOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());

        std::vector<char*> argp, envp;
        for (std::string& a : argv) argp.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // A test run in the background may have the signals ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid;
        const int rc = ::posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        int status = -1;
        if (rc == 0) ::waitpid(pid, &status, 0);
        return status;
    }

    // Entries of folder whose names start with prefix.
    static std::vector<std::string> Left(const std::string& folder, const std::string& prefix) {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) left.push_back(entry.path());
        return left;
    }
};

TEST_F(EndingSignal, LeavesNoUnfinishedFile) {
    const Bytes today = PatternFile(TFormat::BMP, 40, 30), start = PatternFile(TFormat::BMP, 20, 10, 1);
    const std::string package = Write("theme.tsk", RawCabinet({{"tdywater.001", today}, {"0stwater.002", start}}));
    const std::string todayFile = Write("today.bmp", today), startFile = Write("start.bmp", start);
    const std::string out = Path("out"), packed = Path("packed.tsk");
    struct Row {
        const char* command;
        std::vector<std::string> args;
        std::string prefix;  // of the file being written ("#": an unnamed one)
        std::string folder;  // where it, or the scratch folder holding it, stands
        std::string left;    // what must not be left there
    };
    const Row rows[] = {
        {"extract", {"extract", package, out}, "#", out, ".tsk"},
        {"pack", {"pack", packed, "--today", todayFile, "--start", startFile}, "#", dir_, ".tsk"},
        {"convert", {"convert", todayFile, Path("c.png")}, "#", dir_, ".tsk"},
        {"preview", {"preview", package, "-o", Path("p.png")}, "#", dir_, "tskview-"},
    };
    for (const Row& row : rows) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(row.command) + " " + sigabbrev_np(signal));
            fs::create_directories(out);
            const int status = RunRaising(row.args, {"TSK_RAISE_PREFIX=" + row.prefix}, signal);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
            EXPECT_EQ(Left(row.folder, row.left), std::vector<std::string>{});
        }
    }
}

// pack's working file in TMPDIR, ended while the members' data fills it.
TEST_F(EndingSignal, PackLeavesNoWorkingFile) {
    const std::string today = Write("today.bmp", PatternFile(TFormat::BMP, 40, 30));
    const std::string start = Write("start.bmp", PatternFile(TFormat::BMP, 20, 10, 1));
    const std::string work = Path("work");
    fs::create_directories(work);
    // As the shim sees it through /proc.
    const std::string seen = fs::canonical(work);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        const int status = RunRaising({"pack", Path("packed.tsk"), "--today", today, "--start", start},
                                      {"TMPDIR=" + work, "TSK_RAISE_FOLDER=" + seen}, signal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(Left(work, ""), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(Path("packed.tsk")));
    }
}

}  // namespace

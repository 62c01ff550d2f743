// The folder a package is unpacked into: empty for every package, one per
// viewer, reached through descriptors, and gone when a signal ends the
// viewer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "CabSTComps.h"
#include "CabWriter.h"
#include "ScratchFolder.h"
#include "ThemeFixtures.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"

using namespace tsk;
using namespace tsk::test;

namespace {

namespace fs = std::filesystem;

class PrivateFolder : public ::testing::Test {
protected:
    // The viewer's folders go under the test's own TEMP.
    void SetUp() override {
        fs::create_directories(folder_);
        const char* temp = std::getenv("TEMP");
        if (temp) savedTemp_ = temp;
        ::setenv("TEMP", root_.c_str(), 1);
    }
    void TearDown() override { savedTemp_ ? ::setenv("TEMP", savedTemp_->c_str(), 1) : ::unsetenv("TEMP"); }

    // A package of the members (name as stored, '\\' between folders) with
    // the given contents, made with the cabinet writer.
    std::string Package(const std::string& name, const std::vector<std::pair<std::string, Bytes>>& members) {
        const std::string package = root_ + "/" + name;
        TSTCabWriter writer(package, {.Compression = TCabCompression::Stored});
        for (size_t i = 0; i < members.size(); ++i) {
            const std::string source = root_ + "/member" + std::to_string(i);
            WriteFile(source, members[i].second);
            writer.AddFile(source, members[i].first);
        }
        writer.Finish();
        return package;
    }

    std::set<std::string> Entries(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }
    std::set<std::string> Entries() const { return Entries(folder_); }

    void Open(const std::string& package) {
        OpenThemePackage(package, folder_, {.Today = &today_, .StartMenu = &startMenu_});
    }
    void Open(const std::string& package, const TViewerFolder& viewer) {
        OpenThemePackage(package, viewer, {.Today = &today_, .StartMenu = &startMenu_});
    }

    const ScratchFolder scratch_{"privatefolder"};
    const std::string root_ = scratch_.Path(), folder_ = root_ + "/folder";
    std::optional<std::string> savedTemp_;
    TPicture today_, startMenu_;
};

// A child that runs body and exits with its result.
template <typename Body>
pid_t Start(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

template <typename Body>
int InChild(Body body) {
    return Wait(Start(body));
}

TEST_F(PrivateFolder, EveryPackageStartsFromAnEmptyFolder) {
    const Bytes picture = PatternFile(TFormat::BMP, 8, 8);
    // A member below "tdywater.001" makes it a folder; the package fails.
    const std::string junk = Package("junk.tsk", {{"tdywater.001\\junk", {1}}, {"extra.txt", {2}}});
    EXPECT_ANY_THROW(Open(junk));
    EXPECT_EQ(Entries(), (std::set<std::string>{"tdywater.001", "extra.txt"}));
    // Links are removed, never followed.
    fs::create_directories(root_ + "/outside");
    WriteFile(root_ + "/outside/keep.txt", {3});
    fs::create_directory_symlink(root_ + "/outside", folder_ + "/link");

    const std::string sound = Package("sound.tsk", {{"tdywater.001", picture}, {"0stwater.002", picture}});
    Open(sound);
    EXPECT_EQ(today_.Width(), 8);
    EXPECT_EQ(Entries(), (std::set<std::string>{"tdywater.001", "0stwater.002"}));
    EXPECT_EQ(ReadFile(root_ + "/outside/keep.txt"), Bytes{3});
}

int gEndingSignal = 0;

// The viewer ended while it writes a member: the first write past a one-byte
// file size limit raises SIGXFSZ, whose handler sends the ending signal.
TEST_F(PrivateFolder, ASignalWhileUnpackingLeavesNothingBehind) {
    const Bytes picture = PatternFile(TFormat::BMP, 8, 8);
    const std::string package = Package("theme.tsk", {{"tdywater.001", picture}, {"0stwater.002", picture}});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        gEndingSignal = signal;
        const int status = InChild([&] {
            // A test run in the background may have it ignored.
            struct sigaction now {};
            ::sigaction(signal, nullptr, &now);
            if (now.sa_handler == SIG_IGN) ::signal(signal, SIG_DFL);
            ::signal(SIGXFSZ, [](int) { ::raise(gEndingSignal); });
            const TViewerFolder viewer;
            const rlimit limit{1, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                Open(package, viewer);
            } catch (...) {}
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(Entries(ThemeFolderPath()), std::set<std::string>{});
    }
}

// Each viewer empties and fills a folder of its own: two of them side by side
// never delete the members the other is opening.
TEST_F(PrivateFolder, TwoViewersNeverEmptyEachOthersMembers) {
    const std::string packages[] = {
        Package("a.tsk", {{"tdywater.001", PatternFile(TFormat::BMP, 64, 64)},
                          {"0stwater.002", PatternFile(TFormat::GIF, 32, 32)}}),
        Package("b.tsk", {{"tdywater.001", PatternFile(TFormat::PNG, 48, 40)},
                          {"0stwater.002", PatternFile(TFormat::BMP, 16, 16)}}),
    };
    constexpr int kOpens = 60;
    const auto viewer = [&](int first) {
        return Start([&] {
            const TViewerFolder folder;
            TPicture today, startMenu;
            int failures = 0;
            for (int i = 0; i < kOpens; ++i) {
                try {
                    OpenThemePackage(packages[(first + i) % 2], folder, {.Today = &today, .StartMenu = &startMenu});
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    ++failures;
                }
            }
            return failures;
        });
    };
    const pid_t first = viewer(0), second = viewer(1);
    for (const pid_t pid : {first, second}) {
        const int status = Wait(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(Entries(ThemeFolderPath()), std::set<std::string>{});  // each removed its own
}

// A folder is stale when no live process holds it, whatever pid its name
// holds: a viewer's in the private folder, and a scratch folder in TEMP.
TEST_F(PrivateFolder, FoldersNobodyHoldsGoWhenOneIsMade) {
    const std::string uid = std::to_string(::getuid());
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    struct Row {
        const char* kind;
        std::string base;
        std::string stale, held, other;  // named as its kind's folders, but other is not one
    };
    const std::string self = std::to_string(::getpid());
    const Row rows[] = {
        {"viewer", ThemeFolder(), self + "-abcdef", std::to_string(ended) + "-ghijkl",
         std::to_string(ended) + "-notes"},
        {"scratch", root_, "tskview-" + uid + "-abcdef", "tskview-" + uid + "-ghijkl", "tskview-" + uid + "-notes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        for (const std::string& name : {row.stale, row.held, row.other}) {
            fs::create_directories(row.base + "/" + name + "/sub");
            WriteFile(row.base + "/" + name + "/sub/member", {1});
        }
        // Held as its maker holds it, by another open of the folder.
        const int holder = ::open((row.base + "/" + row.held).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_SH), 0);
        std::string own;
        if (row.kind == std::string("viewer")) {
            const TViewerFolder viewer;
            own = fs::path(viewer.Path()).filename();
            EXPECT_EQ(viewer.Path(), row.base + "/" + own);
            EXPECT_EQ(own.rfind(self + "-", 0), 0u) << own;
            struct stat st {};
            ASSERT_EQ(::fstat(viewer.Handle(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(Entries(row.base), (std::set<std::string>{row.held, own, row.other}));
        } else {
            const TScratchFolder scratch;
            own = fs::path(scratch.Path()).filename();
            EXPECT_FALSE(fs::exists(row.base + "/" + row.stale));
            EXPECT_TRUE(fs::exists(row.base + "/" + row.held + "/sub/member"));
            EXPECT_TRUE(fs::exists(row.base + "/" + row.other + "/sub/member"));
        }
        EXPECT_FALSE(fs::exists(row.base + "/" + own));
        ::close(holder);
    }
}

// A member far below the folder: gone when a signal ends the viewer, and
// after a kill, when the next viewer starts.
TEST_F(PrivateFolder, DeepMembersGoWithTheirFolder) {
    const Bytes picture = PatternFile(TFormat::BMP, 8, 8);
    std::string deep, deepPath;  // as stored, and as unpacked
    for (int i = 0; i < 40; ++i) {
        deep += "d\\";
        deepPath += "d/";
    }
    const std::string package =
        Package("deep.tsk", {{"tdywater.001", picture}, {"0stwater.002", picture}, {deep + "member", {1}}});
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        const int status = InChild([&] {
            struct sigaction now {};
            ::sigaction(signal, nullptr, &now);
            if (now.sa_handler == SIG_IGN) ::signal(signal, SIG_DFL);
            const TViewerFolder viewer;
            Open(package, viewer);
            if (!fs::exists(viewer.Path() + "/" + deepPath + "member")) return 2;
            ::raise(signal);
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        if (signal != SIGKILL) {
            EXPECT_EQ(Entries(ThemeFolderPath()), std::set<std::string>{});
        }
        const TViewerFolder next;
        EXPECT_EQ(Entries(ThemeFolderPath()), std::set<std::string>{fs::path(next.Path()).filename()});
    }
}

// body run as the first process of a new PID namespace, for at most ten
// seconds; the wait status of the process between, which exits with its
// status (128 + signal when a signal ended it).
template <typename Body>
std::optional<int> InNewPidNamespace(Body body) {
    int ready[2];
    if (::pipe(ready) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const bool made = ::unshare(CLONE_NEWPID) == 0;
        const char answer = made ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        if (!made) ::_exit(0);
        const pid_t first = Start(body);
        // One that hangs is ended, and reported as timeout(1) reports it.
        int status = 0;
        for (int waited = 0; ::waitpid(first, &status, WNOHANG) == 0; ++waited) {
            if (waited == 1000) {
                ::kill(first, SIGKILL);
                ::waitpid(first, &status, 0);
                ::_exit(124);
            }
            ::usleep(10000);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(ready[1]);
    char answer = 'n';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    const int status = Wait(child);
    if (answer != 'y') return std::nullopt;
    return status;
}

// A viewer in another PID namespace sees no pid of this one: a running
// viewer's folder is still left to it.
TEST_F(PrivateFolder, AViewerInAnotherPidNamespaceLeavesRunningViewersFolders) {
    const TViewerFolder running;
    const std::optional<int> status = InNewPidNamespace([] {
        const TViewerFolder second;
        return 0;
    });
    if (!status) GTEST_SKIP() << "a new PID namespace needs root";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(fs::is_directory(running.Path()));
    EXPECT_EQ(Entries(ThemeFolderPath()), std::set<std::string>{fs::path(running.Path()).filename()});
}

// The first process of a namespace is not ended by a signal's default
// action; a viewer there still ends when told to, its folder removed.
TEST_F(PrivateFolder, AViewerThatIsPidOneEndsBySIGTERM) {
    const std::optional<int> status = InNewPidNamespace([] {
        const TViewerFolder viewer;
        ::raise(SIGTERM);
        return 0;
    });
    if (!status) GTEST_SKIP() << "a new PID namespace needs root";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << *status;
    EXPECT_EQ(Entries(ThemeFolderPath()), std::set<std::string>{});
}

// The reader writes through the folder it is handed, whatever its path names
// by then.
TEST_F(PrivateFolder, TheReaderUnpacksThroughTheFolderHandle) {
    const std::string package = Package("theme.tsk", {{"sub\\member", {1, 2}}, {"top", {3}}});
    fs::create_directories(root_ + "/elsewhere");
    const int handle = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(handle, 0);
    TSTCabReader reader;
    reader.DestFolderHandle = handle;
    reader.ExtractCabinet(package, root_ + "/elsewhere");
    ::close(handle);
    EXPECT_EQ(Entries(), (std::set<std::string>{"sub", "top"}));
    EXPECT_EQ(ReadFile(folder_ + "/sub/member"), (Bytes{1, 2}));
    EXPECT_EQ(Entries(root_ + "/elsewhere"), std::set<std::string>{});
}

// Without a handle the destination is opened once, at the first member: a
// destination swapped for a link midway (as tsktool extract might see it)
// leads no later member elsewhere.
TEST_F(PrivateFolder, TheReaderOpensItsDestinationOnce) {
    const std::string package = Package("theme.tsk", {{"first", {1}}, {"second", {2}}});
    const std::string victim = root_ + "/victim", aside = folder_ + ".aside";
    fs::create_directories(victim);
    TSTCabReader reader;
    reader.OnCopyFile = [&](TSTCabReader*, const std::string& src, int32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                            std::string&, bool&) {
        if (src != "second") return;
        fs::rename(folder_, aside);
        fs::create_directory_symlink(victim, folder_);
    };
    reader.ExtractCabinet(package, folder_);
    EXPECT_EQ(Entries(victim), std::set<std::string>{});
    EXPECT_EQ(Entries(aside), (std::set<std::string>{"first", "second"}));
}

// Another process of the user swaps the private folder for a link to a
// folder elsewhere, again and again, while packages are opened: what the
// link leads to is never touched. Opens may fail meanwhile (members are read
// by path); nothing is written or deleted there.
TEST_F(PrivateFolder, ASwappedPrivateFolderRedirectsNothing) {
    const std::string package =
        Package("theme.tsk", {{"tdywater.001", PatternFile(TFormat::BMP, 8, 8)}, {"0stwater.002", {1, 2, 3}}});
    const std::string victim = root_ + "/victim", link = root_ + "/link";
    fs::create_directories(victim + "/sub");
    WriteFile(victim + "/keep", {4});
    WriteFile(victim + "/sub/keep", {5});
    fs::create_directory_symlink(victim, link);
    const TViewerFolder viewer;
    // The same layout on the other side of the swap, so that a write by path
    // would find its folder.
    fs::create_directories(victim + "/" + fs::path(viewer.Path()).filename().string());

    const std::string base = ThemeFolderPath();
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop)
            if (::renameat2(AT_FDCWD, base.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    for (int i = 0; i < 100; ++i) {
        try {
            Open(package, viewer);
        } catch (const std::exception&) {}
    }
    stop = true;
    swapper.join();
    if (swaps % 2 != 0) {
        ASSERT_EQ(::renameat2(AT_FDCWD, base.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(Entries(victim), (std::set<std::string>{"keep", "sub", fs::path(viewer.Path()).filename().string()}));
    EXPECT_EQ(Entries(victim + "/" + fs::path(viewer.Path()).filename().string()), std::set<std::string>{});
    EXPECT_EQ(ReadFile(victim + "/keep"), Bytes{4});
    EXPECT_EQ(ReadFile(victim + "/sub/keep"), Bytes{5});
}

}  // namespace

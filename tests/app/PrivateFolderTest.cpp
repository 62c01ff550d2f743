// The folder a package is unpacked into starts empty for every package, so
// that nothing one package leaves there can stop the next.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "CabWriter.h"
#include "ScratchFolder.h"
#include "ThemeFixtures.h"
#include "ThemePackage.h"

using namespace tsk;
using namespace tsk::test;

namespace {

namespace fs = std::filesystem;

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }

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

    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
        return names;
    }

    void Open(const std::string& package) {
        OpenThemePackage(package, folder_, {.Today = &today_, .StartMenu = &startMenu_});
    }

    const ScratchFolder scratch_{"privatefolder"};
    const std::string root_ = scratch_.Path(), folder_ = root_ + "/folder";
    TPicture today_, startMenu_;
};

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
TEST_F(PrivateFolder, ASignalWhileUnpackingLeavesNoHiddenFile) {
    const Bytes picture = PatternFile(TFormat::BMP, 8, 8);
    const std::string package = Package("theme.tsk", {{"tdywater.001", picture}, {"0stwater.002", picture}});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        gEndingSignal = signal;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A test run in the background may have it ignored.
            struct sigaction now {};
            ::sigaction(signal, nullptr, &now);
            if (now.sa_handler == SIG_IGN) ::signal(signal, SIG_DFL);
            ::signal(SIGXFSZ, [](int) { ::raise(gEndingSignal); });
            const rlimit limit{1, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                Open(package);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        for (const std::string& name : Entries()) EXPECT_NE(name.rfind(".tskcab-", 0), 0u) << name;
    }
}

}  // namespace

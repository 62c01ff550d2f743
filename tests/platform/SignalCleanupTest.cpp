// What a process registers is gone when an ending signal ends it, and the
// process still ends by that signal. Each case runs in a forked child that
// raises the signal itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "SignalCleanup.h"

using namespace tsk;

namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// A test run in the background may inherit the signal ignored.
void Unignore(int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) ::signal(signal, SIG_DFL);
}

// The child's wait status after body ran in it.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class SignalCleanup : public ::testing::TestWithParam<int> {
protected:
    const test::ScratchFolder scratch_{"signalcleanup"};
    const std::string dir_ = scratch_.Path();
};

TEST_P(SignalCleanup, RemovesWhatIsRegisteredAndEndsByTheSignal) {
    const int signal = GetParam();
    fs::create_directories(dir_ + "/outside");
    Touch(dir_ + "/outside/keep");
    for (const char* name : {".new-1", ".new-2", "released", "unregistered"}) Touch(dir_ + "/" + name);
    fs::create_directories(dir_ + "/scratch/sub");
    Touch(dir_ + "/scratch/sub/member");
    fs::create_directory_symlink(dir_ + "/outside", dir_ + "/scratch/link");

    const int status = InChild([&] {
        Unignore(signal);
        const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        const TCleanupOnSignal file = TCleanupOnSignal::File(dir, ".new-1");
        const TCleanupOnSignal byPath = TCleanupOnSignal::File(dir_ + "/.new-2");
        const TCleanupOnSignal folder = TCleanupOnSignal::Folder(dir, "scratch");
        TCleanupOnSignal released = TCleanupOnSignal::File(dir, "released");
        released.Release();
        { const TCleanupOnSignal gone = TCleanupOnSignal::File(dir, "unregistered"); }
        if (!file.Registered() || !byPath.Registered() || !folder.Registered()) ::_exit(3);
        ::raise(signal);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists(dir_ + "/.new-1"));
    EXPECT_FALSE(fs::exists(dir_ + "/.new-2"));
    EXPECT_FALSE(fs::exists(dir_ + "/scratch"));
    EXPECT_TRUE(fs::exists(dir_ + "/released"));
    EXPECT_TRUE(fs::exists(dir_ + "/unregistered"));
    EXPECT_TRUE(fs::exists(dir_ + "/outside/keep"));  // the link was not followed
}

TEST_P(SignalCleanup, AnIgnoredSignalStaysIgnored) {
    const int signal = GetParam();
    Touch(dir_ + "/.new");
    const int status = InChild([&] {
        ::signal(signal, SIG_IGN);
        const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        const TCleanupOnSignal file = TCleanupOnSignal::File(dir, ".new");
        ::raise(signal);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_TRUE(fs::exists(dir_ + "/.new"));
}

TEST_P(SignalCleanup, ASignalDuringAHoldWaitsForItsEnd) {
    const int signal = GetParam();
    const int status = InChild([&] {
        Unignore(signal);
        const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        TCleanupOnSignal file;
        {
            const TSignalsHeld held;
            ::raise(signal);  // held back: the file below is made and registered first
            Touch(dir_ + "/.made");
            file = TCleanupOnSignal::File(dir, ".made");
        }
        ::_exit(4);  // not reached: the held signal ends the process
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists(dir_ + "/.made"));
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, SignalCleanup, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace

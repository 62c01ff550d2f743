#include "SignalCleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <utility>

#include "OS.h"

namespace tsk {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A handful of members are open at once; a fixed table keeps the handler
// free of allocation.
constexpr int kSlots = 64;

enum SlotState : int { kFree, kTaken, kReady };
enum class Kind : int { File, Folder };

struct Slot {
    std::atomic<int> State{kFree};
    Kind What = Kind::File;
    int Dir = -1;
    pid_t Owner = 0;  // a forked child must not remove its parent's files
    char Name[NAME_MAX + 1] = {};
};

Slot gSlots[kSlots];
struct sigaction gPrevious[std::size(kEndingSignals)];
std::once_flag gInstalled;
// Edits in progress on any thread, and a handler at work: each side waits
// for the other, so the handler never sees half an edit and no edit starts
// once cleaning has begun.
std::atomic<int> gBusy{0};
std::atomic<bool> gEnding{false};
// Holds of this thread: only the outermost one counts as an edit, so that a
// nested hold cannot wait for a handler that waits for the outer one.
thread_local int tHeld = 0;

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kEndingSignals) sigaddset(&set, s);
    return set;
}

void Nap() {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
}

// Only system calls from here to the handler's end: it may have interrupted
// anything.
void RemoveRegistered() {
    const pid_t self = ::getpid();
    // Files first: a registered file may lie in a registered folder.
    for (const Kind kind : {Kind::File, Kind::Folder}) {
        for (Slot& slot : gSlots) {
            if (slot.State.load() != kReady || slot.What != kind || slot.Owner != self) continue;
            if (kind == Kind::File) {
                ::unlinkat(slot.Dir, slot.Name, 0);
                continue;
            }
            RemoveFolderAt(slot.Dir, slot.Name);
        }
    }
}

void OnEndingSignal(int number, siginfo_t* info, void* context) {
    const int saved = errno;
    gEnding.store(true);
    while (gBusy.load() != 0) Nap();
    RemoveRegistered();
    errno = saved;
    size_t i = 0;
    while (kEndingSignals[i] != number) ++i;
    const struct sigaction& previous = gPrevious[i];
    if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) {
        // Someone else's handler decides; should the process go on, so do
        // the edits waiting for this one.
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(number, info, context);
        else
            previous.sa_handler(number);
        gEnding.store(false);
        return;
    }
    // Ended by the signal, as without the handler, delivered as soon as it
    // is let through here.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, number);
    ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    // Still here: the kernel drops a signal's default action for the first
    // process of a PID namespace (a container's), which would run on with
    // its files gone. It ends as a shell reports a signal's end.
    ::_exit(128 + number);
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_mask = EndingSignals();
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], nullptr, &gPrevious[i]);
        if (!(gPrevious[i].sa_flags & SA_SIGINFO) && gPrevious[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kEndingSignals[i], &action, nullptr);
    }
}

int Register(Kind kind, int dir, const std::string& name) {
    if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string::npos) return -1;
    const TSignalsHeld held;
    std::call_once(gInstalled, Install);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = gSlots[i];
        int expected = kFree;
        if (!slot.State.compare_exchange_strong(expected, kTaken)) continue;
        slot.What = kind;
        slot.Dir = dir;
        slot.Owner = ::getpid();
        std::memcpy(slot.Name, name.c_str(), name.size() + 1);
        slot.State.store(kReady);
        return i;
    }
    return -1;
}

}  // namespace

TCleanupOnSignal TCleanupOnSignal::File(int dir, const std::string& name) {
    return TCleanupOnSignal(Register(Kind::File, dir, name));
}

TCleanupOnSignal TCleanupOnSignal::File(const std::string& path) {
    const std::string folder = ExtractFilePath(path);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return {};
    const int slot = Register(Kind::File, dir, ExtractFileName(path));
    if (slot < 0) ::close(dir);
    return TCleanupOnSignal(slot, slot < 0 ? -1 : dir);
}

TCleanupOnSignal TCleanupOnSignal::Folder(int dir, const std::string& name) {
    return TCleanupOnSignal(Register(Kind::Folder, dir, name));
}

TCleanupOnSignal::TCleanupOnSignal(TCleanupOnSignal&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)), ownedDir_(std::exchange(other.ownedDir_, -1)) {}

TCleanupOnSignal& TCleanupOnSignal::operator=(TCleanupOnSignal&& other) noexcept {
    if (this != &other) {
        Release();
        slot_ = std::exchange(other.slot_, -1);
        ownedDir_ = std::exchange(other.ownedDir_, -1);
    }
    return *this;
}

TCleanupOnSignal::~TCleanupOnSignal() { Release(); }

void TCleanupOnSignal::Release() {
    if (slot_ < 0) return;
    {
        const TSignalsHeld held;
        gSlots[slot_].State.store(kFree);
        slot_ = -1;
    }
    if (ownedDir_ >= 0) ::close(std::exchange(ownedDir_, -1));
}

TSignalsHeld::TSignalsHeld() {
    if (tHeld++ > 0) return;
    const sigset_t set = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
    for (;;) {
        gBusy.fetch_add(1);
        if (!gEnding.load()) return;
        // Cleaning has begun on another thread: the process is ending.
        gBusy.fetch_sub(1);
        while (gEnding.load()) Nap();
    }
}

TSignalsHeld::~TSignalsHeld() {
    if (--tHeld > 0) return;
    gBusy.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace tsk

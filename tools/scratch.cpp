// The scratch folder of a command, removed on every return and also when a
// signal ends the process: a file manager that gives up on a slow thumbnail
// must not leave a folder behind per package.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Tool.h"

namespace tsk::tool {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Deeper folders are left; a preview unpacks top-level members only.
constexpr int kMaxRemovedDepth = 32;

// The folder the handler removes; set before the handler is installed.
char gScratchPath[4096];
struct sigaction gPrevious[std::size(kEndingSignals)];

// Only system calls, no allocation: safe in a signal handler, which may have
// interrupted anything.
void RemoveContents(int dir, int depth) {
    char buffer[2048];
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(dir, 0, SEEK_SET);
        ssize_t n;
        while ((n = ::getdents64(dir, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (::unlinkat(dir, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR || depth >= kMaxRemovedDepth) continue;
                const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                RemoveContents(sub, depth + 1);
                ::close(sub);
                if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
}

void RemoveScratchAndEnd(int number) {
    const int saved = errno;
    const int dir = ::open(gScratchPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        RemoveContents(dir, 0);
        ::close(dir);
        ::rmdir(gScratchPath);
    }
    errno = saved;
    // Ended by the signal, as without the handler: blocked until this returns.
    ::signal(number, SIG_DFL);
    ::raise(number);
}

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kEndingSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

// The signals wait from before the folder is made until the handler is in
// place, so that none can end the process between the two.
ScratchFolder::ScratchFolder() {
    const sigset_t set = EndingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &set, &before);
    try {
        folder_ = std::make_unique<TScratchFolder>();
    } catch (...) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    const std::string& path = folder_->Path();
    if (path.size() < sizeof gScratchPath) {  // mkdtemp's names are far shorter
        std::memcpy(gScratchPath, path.c_str(), path.size() + 1);
        struct sigaction action {};
        action.sa_handler = RemoveScratchAndEnd;
        action.sa_mask = set;
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
            ::sigaction(kEndingSignals[i], nullptr, &gPrevious[i]);
            // An ignored signal (nohup) stays ignored.
            if (gPrevious[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
        }
        installed_ = true;
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

ScratchFolder::~ScratchFolder() {
    if (!installed_) return;
    // A signal that comes now waits until the folder is gone, then ends the
    // process as it would have.
    const sigset_t set = EndingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &set, &before);
    folder_.reset();
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace tsk::tool

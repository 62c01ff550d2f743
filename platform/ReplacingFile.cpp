#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

#include "Exceptions.h"
#include "OS.h"

namespace tsk {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a special file";
}

[[noreturn]] void RefuseNonRegular(const std::string& path, mode_t mode) {
    throw EFOpenError(Format(SFOpenError, path.c_str()) + Format(": it is %s, not a regular file", KindOf(mode)));
}

// The path a chain of links ends at; the path itself when it is no link
// (or does not exist). Empty with errno ELOOP when the chain does not end.
std::string FinalTarget(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<size_t>(n) == sizeof link) return p;
        const std::string to(link, static_cast<size_t>(n));
        p = to[0] == '/' ? to : ExtractFilePath(p) + to;
    }
    errno = ELOOP;
    return {};
}

}  // namespace

int OpenRegularFile(const std::string& path, int access) {
    // Refused by its name first, so that a device is not even opened; the
    // check on the descriptor closes the gap to the open, which cannot block
    // on a pipe or a device's open routine.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) RefuseNonRegular(path, st.st_mode);
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        RefuseNonRegular(path, st.st_mode);
    }
    // Regular files ignore the flag; cleared so that nothing depends on it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

TReplacingFile::TReplacingFile(const std::string& path) : path_(path) {
    target_ = FinalTarget(path);
    if (target_.empty()) {
        error_ = errno;
        return;
    }
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) error_ = errno;
        return;
    }
    // Replacing a file its owner made read-only would go round the refusal
    // that writing into it meets.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        error_ = errno;
        return;
    }
    // Unique within the process by the counter and among processes by the
    // pid; a name someone planted is passed over, never written through.
    static std::atomic<unsigned> counter{0};
    constexpr int kAttempts = 100;
    const std::string folder = ExtractFilePath(target_);
    const TSignalsHeld held;
    for (int i = 0; i < kAttempts && fd_ < 0; ++i) {
        newPath_ = folder + ".tsknew-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd_ = ::open(newPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        newPath_.clear();
        return;
    }
    cleanup_ = TCleanupOnSignal::File(newPath_);
    // The replacement keeps the permissions of the file it replaces.
    if (exists) ::fchmod(fd_, st.st_mode & 0777);
}

TReplacingFile::~TReplacingFile() { Discard(); }

void TReplacingFile::Commit() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        Discard();
        throw EWriteError(SWriteError);
    }
    if (newPath_.empty()) return;
    const TSignalsHeld held;
    if (::rename(newPath_.c_str(), target_.c_str()) != 0) {
        Discard();
        throw EFCreateError(Format(SFCreateError, path_.c_str()));
    }
    newPath_.clear();
    cleanup_.Release();
}

void TReplacingFile::Discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    const TSignalsHeld held;
    if (!newPath_.empty()) ::unlink(std::exchange(newPath_, {}).c_str());
    cleanup_.Release();
}

}  // namespace tsk

#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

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

// Unique within the process by the counter and among processes by the pid;
// a name someone planted is passed over, never written through.
// The pid is taken once: a forked child that uses its parent's meets only
// names that exist already, and passes over them.
std::string HiddenName() {
    static std::atomic<unsigned> counter{0};
    static const std::string prefix = ".tsknew-" + std::to_string(::getpid()) + "-";
    return prefix + std::to_string(counter++);
}

// Kept off the standard descriptors, where a closed stdout's next user would
// catch the program's own output.
int AboveStdio(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

int CloseKeepingErrno(int fd) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return -1;
}

// Refusals that writing in place goes round: the folder takes no new file or
// no rename over this one (sticky), the name is a mount point.
bool RefusesReplacing(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

// An unnamed file has its name given through /proc where the kernel keeps
// AT_EMPTY_PATH for privileged callers.
bool LinkUnnamed(int fd, int dir, const char* name) {
    static std::atomic<bool> viaProc{false};
    if (!viaProc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        viaProc.store(true, std::memory_order_relaxed);
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

bool CopyBytes(int from, int to, off_t length) {
    off_t in = 0, out = 0;
    while (in < length) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(length - in), 0);
        if (n > 0) continue;
        if (n == 0) {
            errno = EIO;  // the new file is shorter than it was a moment ago
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        // Across file systems (a memory file) on older kernels: by hand.
        std::vector<char> buf(1 << 16);
        while (in < length) {
            const ssize_t r =
                ::pread(from, buf.data(), std::min<size_t>(buf.size(), static_cast<size_t>(length - in)), in);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = EIO;
                return false;
            }
            for (ssize_t done = 0; done < r;) {
                const ssize_t w = ::pwrite(to, buf.data() + done, static_cast<size_t>(r - done), out);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += w;
                out += w;
            }
            in += r;
        }
    }
    return true;
}

// Extended attributes (ACL entries among them) of the file leaf in dir, onto
// fd. False when any cannot be read or given.
bool CopyAttributes(int dir, const std::string& leaf, int fd) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d/", dir);
    const std::string path = proc + leaf;
    std::vector<char> names;
    for (;;) {
        const ssize_t n = ::llistxattr(path.c_str(), nullptr, 0);
        if (n < 0) return errno == ENOTSUP;
        if (n == 0) return true;
        names.resize(static_cast<size_t>(n));
        const ssize_t m = ::llistxattr(path.c_str(), names.data(), names.size());
        if (m >= 0) {
            names.resize(static_cast<size_t>(m));
            break;
        }
        if (errno != ERANGE) return false;  // grew meanwhile: asked again
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t n = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (n < 0) return false;
        value.resize(static_cast<size_t>(n));
        n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (n < 0 || ::fsetxattr(fd, name, value.data(), static_cast<size_t>(n), 0) != 0) return false;
    }
    return true;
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
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

TNewFile::~TNewFile() { Discard(); }

TNewFile::TNewFile(TNewFile&& other) noexcept { *this = std::move(other); }

TNewFile& TNewFile::operator=(TNewFile&& other) noexcept {
    if (this == &other) return *this;
    Discard();
    dir_ = std::exchange(other.dir_, -1);
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::exchange(other.target_, -1);
    leaf_ = std::move(other.leaf_);
    hidden_ = std::exchange(other.hidden_, {});
    old_ = other.old_;
    replaces_ = other.replaces_;
    mayWriteOver_ = other.mayWriteOver_;
    inPlace_ = other.inPlace_;
    flush_ = other.flush_;
    mode_ = other.mode_;
    madeWith_ = other.madeWith_;
    stampTime_ = other.stampTime_;
    time_ = other.time_;
    ownerWritable_ = other.ownerWritable_;
    namingFailed_ = other.namingFailed_;
    cleanup_ = std::move(other.cleanup_);
    other.Reset();
    return *this;
}

bool TNewFile::Open(int dir, const std::string& leaf, const struct stat* old, bool flush, bool shareLinks,
                    mode_t mode) {
    Discard();
    dir_ = dir;
    leaf_ = leaf;
    flush_ = flush;
    replaces_ = old && S_ISREG(old->st_mode);
    if (replaces_) old_ = *old;
    // Other names would keep the old bytes; an empty file holds nothing to
    // lose, and a thumbnail client reads its output through the descriptor
    // of the empty file it made.
    mayWriteOver_ = replaces_ && (shareLinks || old_.st_nlink == 1);
    inPlace_ = mayWriteOver_ && (old_.st_nlink > 1 || old_.st_size == 0);

    // Nobody reaches an unnamed file by name: it may have the old file's
    // permissions from the start. A hidden name is for our eyes only.
    madeWith_ = replaces_ ? (old_.st_mode & 0777) : mode;
    fd_ = AboveStdio(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, madeWith_));
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a hidden name, removed should a signal end us.
        const TSignalsHeld held;
        if (replaces_) madeWith_ = 0600;
        constexpr int kAttempts = 100;
        for (int i = 0; i < kAttempts && fd_ < 0; ++i) {
            hidden_ = HiddenName();
            fd_ = AboveStdio(
                ::openat(dir, hidden_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, madeWith_));
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ >= 0)
            cleanup_ = TCleanupOnSignal::File(dir, hidden_);
        else
            hidden_.clear();
    }
    if (fd_ < 0 && mayWriteOver_ && RefusesReplacing(errno)) {
        // The folder takes no new file: the bytes are gathered aside and then
        // written over the old ones.
        inPlace_ = true;
        fd_ = AboveStdio(::memfd_create("tsknew", MFD_CLOEXEC));
    }
    if (fd_ < 0) {
        Reset();
        return false;
    }
    // What cannot be given to a new file is kept by writing over the old one.
    if (!inPlace_ && replaces_ && !CarryIdentity() && mayWriteOver_) inPlace_ = true;
    if (inPlace_) {
        // Opened now, so that a file we may not write is refused before any
        // byte is made for it.
        target_ = AboveStdio(::openat(dir, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (target_ < 0 || ::fstat(target_, &st) != 0) {
            CloseKeepingErrno(std::exchange(target_, -1));
            Discard();
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            Discard();
            errno = EINVAL;
            return false;
        }
        old_ = st;
        mode_ = st.st_mode & 07777;
    }
    return true;
}

// Owner and group first: giving them clears the set-id bits, which the mode
// then puts back. Every part is tried; false (errno) when any could not be
// given.
bool TNewFile::CarryIdentity() {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return false;
    bool same = true;
    int error = 0;
    const auto fail = [&] {
        same = false;
        error = errno;
    };
    if ((now.st_uid != old_.st_uid || now.st_gid != old_.st_gid) && ::fchown(fd_, old_.st_uid, old_.st_gid) != 0)
        fail();
    if (!CopyAttributes(dir_, leaf_, fd_)) fail();
    if ((now.st_mode & 07777) != (old_.st_mode & 07777) && ::fchmod(fd_, old_.st_mode & 07777) != 0)
        fail();
    else
        mode_ = old_.st_mode & 07777;
    errno = error;
    return same;
}

void TNewFile::SetModificationTime(const timespec& when) {
    stampTime_ = true;
    time_ = when;
}

void TNewFile::SetOwnerWritable(bool writable) { ownerWritable_ = writable ? 1 : 0; }

bool TNewFile::Stamp(int fd) {
    if (stampTime_ && !SetFileModificationTime(fd, time_)) return false;
    if (ownerWritable_ < 0) return true;
    // Made as asked: the umask alone may have taken more away.
    if (mode_ == 0 && !replaces_ && ownerWritable_ == ((madeWith_ & S_IWUSR) != 0)) return true;
    if (mode_ == 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        mode_ = st.st_mode & 07777;
    }
    const mode_t wanted = ownerWritable_ ? (mode_ | S_IWUSR) : (mode_ & ~S_IWUSR);
    if (wanted != mode_ && ::fchmod(fd, wanted) != 0) return false;
    mode_ = wanted;
    return true;
}

bool TNewFile::Place(bool dataFlushed) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (inPlace_) return WriteInPlace();
    if (!Stamp(fd_) || (flush_ && !dataFlushed && ::fdatasync(fd_) != 0)) return false;
    if (!LinkOver()) {
        namingFailed_ = true;
        if (!mayWriteOver_ || !RefusesReplacing(errno)) return false;
        // A sticky folder or a mount point refuses the rename: written in
        // place, the same file stays.
        target_ = AboveStdio(::openat(dir_, leaf_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (target_ < 0) return false;
        namingFailed_ = false;
        mode_ = old_.st_mode & 07777;
        return WriteInPlace();
    }
    const bool closed = ::close(std::exchange(fd_, -1)) == 0;
    Reset();
    return closed;
}

bool TNewFile::LinkOver() {
    if (!hidden_.empty()) {
        const TSignalsHeld held;
        if (::renameat(dir_, hidden_.c_str(), dir_, leaf_.c_str()) != 0) return false;
        hidden_.clear();
        cleanup_.Release();
        return true;
    }
    if (!replaces_) {
        if (LinkUnnamed(fd_, dir_, leaf_.c_str())) return true;
        // Made meanwhile by someone else: replaced as any file that stood there.
        if (errno != EEXIST) return false;
    }
    // A link cannot replace a name: the file takes a hidden one first, for as
    // short a time as the two calls take; a signal waits meanwhile.
    const TSignalsHeld held;
    std::string hidden;
    constexpr int kAttempts = 100;
    for (int i = 0;; ++i) {
        hidden = HiddenName();
        if (LinkUnnamed(fd_, dir_, hidden.c_str())) break;
        if (errno != EEXIST || i + 1 == kAttempts) return false;
    }
    if (::renameat(dir_, hidden.c_str(), dir_, leaf_.c_str()) == 0) return true;
    const int error = errno;
    ::unlinkat(dir_, hidden.c_str(), 0);
    errno = error;
    return false;
}

// The new bytes are complete in fd_: their room is taken first, so that a
// full disk refuses them before any old byte is overwritten.
bool TNewFile::WriteInPlace() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    const off_t length = st.st_size;
    if (length > 0 && ::fallocate(target_, 0, 0, length) != 0 && errno != EOPNOTSUPP) return false;
    if (!CopyBytes(fd_, target_, length) || ::ftruncate(target_, length) != 0 || !Stamp(target_) ||
        (flush_ && ::fdatasync(target_) != 0))
        return false;
    const bool closed = ::close(std::exchange(target_, -1)) == 0;
    Discard();
    return closed;
}

void TNewFile::Discard() noexcept {
    const int error = errno;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    errno = error;
    DiscardClosed();
}

void TNewFile::DiscardClosed() noexcept {
    const int error = errno;
    fd_ = -1;
    if (target_ >= 0) ::close(std::exchange(target_, -1));
    if (!hidden_.empty()) {
        const TSignalsHeld held;
        ::unlinkat(dir_, hidden_.c_str(), 0);
        cleanup_.Release();
    }
    Reset();
    errno = error;
}

void TNewFile::Reset() noexcept {
    dir_ = fd_ = target_ = -1;
    leaf_.clear();
    hidden_.clear();
    cleanup_.Release();
    replaces_ = mayWriteOver_ = inPlace_ = stampTime_ = namingFailed_ = false;
    mode_ = madeWith_ = 0;
    ownerWritable_ = -1;
}

bool FlushFolder(int dir) { return ::fsync(dir) == 0; }

TReplacingFile::TReplacingFile(const std::string& path) : path_(path) {
    const std::string target = FinalTarget(path);
    if (target.empty()) {
        error_ = errno;
        return;
    }
    const std::string folder = ExtractFilePath(target), leaf = ExtractFileName(target);
    dir_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    const bool exists = ::fstatat(dir_, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        direct_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (direct_ < 0) error_ = errno;
        return;
    }
    // Replacing a file its owner made read-only would go round the refusal
    // that writing into it meets.
    if (exists && ::faccessat(dir_, leaf.c_str(), W_OK, AT_EACCESS) != 0) {
        error_ = errno;
        return;
    }
    if (!file_.Open(dir_, leaf, exists ? &st : nullptr, true)) error_ = errno;
}

TReplacingFile::~TReplacingFile() {
    Discard();
    if (dir_ >= 0) ::close(dir_);
}

void TReplacingFile::Commit() {
    if (direct_ >= 0) {
        if (::close(std::exchange(direct_, -1)) != 0) throw EWriteError(SWriteError);
        return;
    }
    if (file_.Handle() < 0) throw EFCreateError(Format(SFCreateError, path_.c_str()));
    if (!file_.Place()) {
        const bool naming = file_.NamingFailed();
        Discard();
        if (naming) throw EFCreateError(Format(SFCreateError, path_.c_str()));
        throw EWriteError(SWriteError);
    }
    if (!FlushFolder(dir_)) throw EWriteError(SWriteError);
}

void TReplacingFile::Discard() noexcept {
    if (direct_ >= 0) ::close(std::exchange(direct_, -1));
    file_.Discard();
}

}  // namespace tsk

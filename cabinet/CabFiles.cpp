#include "CabFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "OS.h"
#include "library/fdi_fci.h"

extern char** environ;

namespace tsk::cabfiles {

namespace {

// Closes fd without losing the errno of the failure being reported.
int CloseKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

int AccessMode(int oflag) {
    switch (oflag & CAB_O_ACCMODE) {
    case CAB_O_RDONLY: return O_RDONLY;
    case CAB_O_WRONLY: return O_WRONLY;
    default: return O_RDWR;
    }
}

int CreationMode(int oflag) {
    const bool create = oflag & CAB_O_CREAT;
    if (create && (oflag & CAB_O_EXCL)) return O_CREAT | O_EXCL;
    if (create && (oflag & CAB_O_TRUNC)) return O_CREAT | O_TRUNC;
    if (oflag & CAB_O_TRUNC) return O_TRUNC;
    if (create) return O_CREAT;
    return 0;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int OpenFolder(const std::string& path) {
    if (!path.empty() && !DirectoryExists(path)) ForceDirectories(path);
    return ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

intptr_t OpenMapped(int dirfd, const char* path, int oflag) {
    // Non-blocking so that a FIFO or device named by a cabinet cannot hang
    // the open; it is refused just below, and regular files ignore the flag.
    int flags = AccessMode(oflag) | CreationMode(oflag) | O_CLOEXEC | O_NONBLOCK;
    if (oflag & CAB_O_CREAT) flags |= O_NOFOLLOW;
    // The library's permission mode is ignored: new files get the usual mode.
    int fd = ::openat(dirfd, path, flags, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CloseKeepingErrno(fd);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return CloseKeepingErrno(fd);
    }
    if (fd == 0) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        ::close(fd);
        if (moved < 0) return -1;
        fd = moved;
    }
    if (oflag & CAB_O_RANDOM) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (oflag & CAB_O_SEQUENTIAL) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Delete-on-close: the name goes now, the data when the handle closes.
    if ((oflag & CAB_O_TEMPORARY) && (oflag & CAB_O_CREAT)) ::unlinkat(dirfd, path, 0);
    if ((oflag & CAB_O_APPEND) && ::lseek(fd, 0, SEEK_END) < 0) return CloseKeepingErrno(fd);
    // Read sharing and the short-lived attribute have no POSIX counterpart.
    return fd;
}

std::string ResolveFileName(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    const std::string folder = ExtractFilePath(path);
    const std::string name = ExtractFileName(path);
    if (name.empty()) return {};
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        // The smallest of several case variants, so that the choice does not
        // depend on the folder's listing order.
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    ::closedir(dir);
    return best.empty() ? std::string() : folder + best;
}

int OpenDestinationFolder(const std::string& dst, const std::string& destFolder, int& destDir, std::string& leaf) {
    std::string rel;
    int dir;
    if (!destFolder.empty() && dst.compare(0, destFolder.size(), destFolder) == 0) {
        rel = dst.substr(destFolder.size());
        if (destDir < 0) destDir = OpenFolder(destFolder);
        dir = destDir < 0 ? -1 : ::fcntl(destDir, F_DUPFD_CLOEXEC, 0);
    } else {
        rel = ExtractFileName(dst);
        dir = OpenFolder(ExtractFilePath(dst));
    }
    if (dir < 0) return -1;

    size_t start = 0;
    for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string part = rel.substr(start, slash - start);
        if (part.empty() || part == ".") continue;
        if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) return CloseKeepingErrno(dir);
        // A link planted where a folder is expected must not lead elsewhere.
        const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return CloseKeepingErrno(dir);
        ::close(dir);
        dir = next;
    }
    leaf = rel.substr(start);
    return dir;
}

bool FatDateTimeToTime(uint16_t date, uint16_t time, timespec& out) {
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    const int year = 1980 + (date >> 9);
    const int second = (time & 0x1F) * 2;
    const int minute = (time >> 5) & 0x3F;
    const int hour = time >> 11;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    // mktime looks at the time zone file on every call, and the members of a
    // package mostly share their hour: the hour's start is worked out once
    // (offsets change on the hour).
    thread_local uint16_t lastDate = 0;
    thread_local int lastHour = -1;
    thread_local time_t hourStart = 0;
    if (date != lastDate || hour != lastHour) {
        tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_isdst = -1;
        const time_t t = ::mktime(&local);
        if (t == static_cast<time_t>(-1)) return false;
        lastDate = date;
        lastHour = hour;
        hourStart = t;
    }
    out.tv_sec = hourStart + minute * 60 + second;
    out.tv_nsec = 0;
    return true;
}

void OpenWithDefaultHandler(const std::string& path) {
    // Absolute, so that the handler cannot take a name for an option.
    std::string target = ExpandFileName(path);
    char program[] = "xdg-open";
    char* argv[] = {program, target.data(), nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
    // Reaped in the background: the handler may run for as long as it likes.
    try {
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {}
}

}  // namespace tsk::cabfiles

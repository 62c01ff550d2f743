/*
 * Wraps POSIX calls for the platform's file helpers: environment lookup, errno as the last OS
 * error, existence and attribute tests, string handling of paths, wildcard matching and folder
 * listing. EmptyFolderAt empties a folder given by descriptor, depth first and without recursion.
 * TWalkLevels keeps one TWalkLevel per folder on the way down, in pages mapped with mmap,
 * recording the folder's identity, where its listing resumes and which child it went into. Besides
 * the caller's descriptor, the walk keeps one folder open between steps, and the way back up goes
 * through ".." and is checked against the recorded device and inode.
 */
#include "OS.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Exceptions.h"

namespace tsk {

// An unset variable gives nullopt, which differs from a variable set to the empty string.
std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// errno belongs to each thread, so these read and set the calling thread's last error.
int GetLastOSError() { return errno; }
void SetLastOSError(int code) { errno = code; }

std::string SysErrorMessage(int code) {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be in buffer.
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

void RaiseLastOSError() {
    // The code is read before the message is built, since strerror_r and the string allocation may
    // change errno.
    const int code = GetLastOSError();
    throw EOSError(code, SysErrorMessage(code));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a file counts and a dangling link does not; anything that
    // is not a folder counts as a file.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a name, not a folder; false on failure, with errno set.
bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string ExpandFileName(const std::string& path) {
    std::error_code ec;
    // An empty path means the current folder; if no absolute path can be formed, the input comes
    // back unchanged.
    std::filesystem::path p = std::filesystem::absolute(path.empty() ? "." : path, ec);
    if (ec) return path;
    // Normalizing is textual: "/a/b/../c" becomes "/a/c" without looking at the disk.
    return p.lexically_normal().string();
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // The error code is ignored and success means a folder now exists there, so an existing folder
    // counts and an existing file of that name does not.
    std::filesystem::create_directories(path, ec);
    return DirectoryExists(path);
}

std::string ExtractFilePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The trailing slash is kept: "/x/y.txt" gives "/x/", and a name with no slash gives an empty
    // string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
    const std::string name = ExtractFileName(path);
    // Only the last component is searched, and the dot is included: "a.tar.gz" gives ".gz",
    // "dir.d/file" gives "".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string JoinPath(std::initializer_list<std::string> parts) {
    std::string path;
    for (const std::string& part : parts) {
        // Empty parts are skipped, and each join ends with exactly one slash when both sides had
        // one or neither did: {"a/", "/b"} and {"a", "b"} both give "a/b".
        if (part.empty()) continue;
        if (path.empty()) {
            path = part;
        } else if (path.back() == '/' && part.front() == '/') {
            // append(part, 1) skips part's leading slash.
            path.append(part, 1);
        } else if (path.back() != '/' && part.front() != '/') {
            path += '/';
            path += part;
        } else {
            path += part;
        }
    }
    return path;
}

void EmptyFolder(const std::string& folder) {
    // The listing finishes before anything is removed, so removals do not disturb the iterator;
    // every error is ignored, and the folder itself stays.
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // remove_all takes a link itself, not what it points to.
    for (const std::filesystem::path& entry : entries) std::filesystem::remove_all(entry, ec);
}

namespace {

// A folder on the way down, and where its listing resumes after the entry
// being walked below it.
struct TWalkLevel {
    // Dev and Ino identify the folder, so the way back up can check that ".." leads to it.
    dev_t Dev;
    ino_t Ino;
    // Listing offset (a d_off value) to seek back to; 0 starts over.
    off_t Resume;
    // Something went during this listing: it is listed again at its end, as
    // removing while reading may skip entries.
    bool Removed;
    // Name of the child folder being walked, removed once the walk comes back from it; NAME_MAX +
    // 1 holds any single name with its terminator.
    char Child[NAME_MAX + 1];
};

// The levels walked, in pages of their own rather than on the heap or the
// stack: a signal handler may walk, and only memory bounds the depth.
class TWalkLevels {
public:
    TWalkLevels() = default;
    TWalkLevels(const TWalkLevels&) = delete;
    TWalkLevels& operator=(const TWalkLevels&) = delete;
    ~TWalkLevels() {
        if (levels_) ::munmap(levels_, bytes_);
    }

    // Invalidates references to the levels; nullptr when memory runs out.
    TWalkLevel* Push() {
        // The mapping grows before a push would pass its end.
        if ((size_ + 1) * sizeof(TWalkLevel) > bytes_ && !Grow()) return nullptr;
        return &levels_[size_++];
    }
    void Pop() { --size_; }
    size_t Size() const { return size_; }
    TWalkLevel& Top() { return levels_[size_ - 1]; }

private:
    bool Grow() {
        // The first mapping is one page, then the size doubles, so n pushes need only about log n
        // remaps.
        const size_t more = bytes_ == 0 ? static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : bytes_ * 2;
        // mremap may move the mapping, which is why Push invalidates references.
        void* grown = levels_ ? ::mremap(levels_, bytes_, more, MREMAP_MAYMOVE)
                              : ::mmap(nullptr, more, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED) return false;
        levels_ = static_cast<TWalkLevel*>(grown);
        bytes_ = more;
        return true;
    }

    TWalkLevel* levels_ = nullptr;
    size_t bytes_ = 0, size_ = 0;
};

// Compares the descriptor's folder with the identity Enter recorded for the level.
bool SameFolder(int fd, const TWalkLevel& level) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == level.Dev && st.st_ino == level.Ino;
}

bool Enter(TWalkLevels& levels, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    TWalkLevel* level = levels.Push();
    if (!level) return false;
    *level = {st.st_dev, st.st_ino, 0, false, {}};
    return true;
}

}  // namespace

// Iterative, one descriptor at a time: down by name without following links,
// back up through "..", checked to be the folder it came from, so that a
// package's depth costs neither stack nor descriptors.
void EmptyFolderAt(int dir) {
    TWalkLevels levels;
    // If the folder cannot be examined or no page can be mapped, nothing is removed.
    if (!Enter(levels, dir)) return;
    // current is the folder being listed; dir belongs to the caller and is never closed here.
    int current = dir;
    char buffer[2048];
    for (;;) {
        int sub = -1;
        {
            TWalkLevel& here = levels.Top();
            ::lseek(current, here.Resume, SEEK_SET);
            ssize_t n;
            // Reading stops at the first child folder to enter; 0 bytes ends the listing and -1
            // ends it the same way.
            while (sub < 0 && (n = ::getdents64(current, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < n;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                    at += entry->d_reclen;
                    const char* name = entry->d_name;
                    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                    // Each entry is first unlinked as a file; EISDIR leads to a folder removal,
                    // which succeeds only for an empty folder.
                    if (::unlinkat(current, name, 0) == 0 ||
                        (errno == EISDIR && ::unlinkat(current, name, AT_REMOVEDIR) == 0)) {
                        here.Removed = true;
                        continue;
                    }
                    // ENOTEMPTY or EEXIST means a folder with contents; any other failure skips
                    // the entry.
                    if (errno != ENOTEMPTY && errno != EEXIST) continue;
                    // O_NOFOLLOW keeps a link that took the folder's place from being entered.
                    sub = ::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub < 0) continue;
                    // d_off points past this entry, so on the way back the listing resumes with
                    // the next one.
                    here.Resume = entry->d_off;
                    std::strcpy(here.Child, name);
                    break;
                }
            }
            // A listing that removed something runs again from the start, since removing while
            // reading may skip entries; it stops after a full pass removes nothing.
            if (sub < 0 && here.Removed) {
                here.Removed = false;
                here.Resume = 0;
                continue;
            }
        }
        if (sub >= 0) {
            // Without room to go down, the folder is passed over.
            if (!Enter(levels, sub)) {
                ::close(sub);
                continue;
            }
            // The parent's descriptor is closed once the child is entered; its level keeps the
            // identity and resume point.
            if (current != dir) ::close(current);
            current = sub;
            continue;
        }
        // Back at the caller's folder with nothing left to enter, the walk is done.
        if (levels.Size() == 1) return;
        levels.Pop();
        TWalkLevel& parent = levels.Top();
        // Going back to the first level reuses dir instead of opening "..".
        const int up = levels.Size() == 1 ? dir : ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        // Moved meanwhile: what lies above now is not ours to empty.
        if (up < 0) return;
        // up is dir only at the first level, which needs no check; any other parent must match the
        // recorded device and inode.
        if (up != dir && !SameFolder(up, parent)) {
            ::close(up);
            return;
        }
        current = up;
        // The child just emptied is removed, and success marks the parent for another pass.
        if (::unlinkat(current, parent.Child, AT_REMOVEDIR) == 0) parent.Removed = true;
    }
}

bool RemoveFolderAt(int dir, const char* name) {
    // O_NOFOLLOW makes a link with this name fail to open, so only a real folder is emptied.
    const int folder = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    EmptyFolderAt(folder);
    ::close(folder);
    // True only when the folder itself was removed; anything left inside keeps it.
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

bool IsReadOnly(const std::string& path) {
    struct stat st {};
    // Only the owner's write bit counts; a path stat cannot reach counts as not read-only.
    return ::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Only the owner write bit changes, so 0644 becomes 0444 and back; 07777 drops the file-type
    // bits of st_mode.
    const mode_t mode = readOnly ? (st.st_mode & ~static_cast<mode_t>(S_IWUSR)) : (st.st_mode | S_IWUSR);
    return ::chmod(path.c_str(), mode & 07777) == 0;
}

bool SetFileModificationTime(int fd, const timespec& time) {
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = time;
    return ::futimens(fd, times) == 0;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
    // Iterative wildcard match with one backtrack point for the last '*'.
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    // Letters compare case-insensitively, one byte at a time.
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        // '?' matches any single character.
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Records the star and the name position from which it starts absorbing, first
            // nothing.
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            // On a mismatch after a star, the star takes one more character and matching resumes
            // right after it. With "ab.txt" and "*.txt" the star absorbs "a", then "ab", and then
            // ".txt" matches.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match an empty rest, so "abc" matches "abc*"; an empty pattern matches only
    // an empty name.
    return p == pattern.size();
}

std::vector<TSearchRec> FindFiles(const std::string& folder, const std::string& pattern) {
    std::vector<TSearchRec> found;
    const std::string dirPath = folder.empty() ? "." : folder;
    DIR* dir = ::opendir(dirPath.c_str());
    // A folder that cannot be opened gives an empty list; entries come in readdir order.
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Names are matched before stat, so entries that do not match cost no stat.
        if (name == "." || name == ".." || !MatchesMask(name, pattern)) continue;
        TSearchRec rec;
        rec.Name = name;
        struct stat st {};
        // A link reports what it points to; a dangling one reports itself.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 &&
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) rec.Attr |= faDirectory;
        if (!(st.st_mode & S_IWUSR)) rec.Attr |= faReadOnly;
        // A leading dot marks a hidden name.
        if (name[0] == '.') rec.Attr |= faHidden;
        // Folders report size 0.
        rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
        rec.Time = st.st_mtim;
        found.push_back(std::move(rec));
    }
    ::closedir(dir);
    return found;
}

}  // namespace tsk

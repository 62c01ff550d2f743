#include "OS.h"

#include <dirent.h>
#include <fcntl.h>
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

std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

int GetLastOSError() { return errno; }
void SetLastOSError(int code) { errno = code; }

std::string SysErrorMessage(int code) {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be in buffer.
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

void RaiseLastOSError() {
    const int code = GetLastOSError();
    throw EOSError(code, SysErrorMessage(code));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string ExpandFileName(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path.empty() ? "." : path, ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return DirectoryExists(path);
}

std::string ExtractFilePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
    const std::string name = ExtractFileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string JoinPath(std::initializer_list<std::string> parts) {
    std::string path;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (path.empty()) {
            path = part;
        } else if (path.back() == '/' && part.front() == '/') {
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
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // remove_all takes a link itself, not what it points to.
    for (const std::filesystem::path& entry : entries) std::filesystem::remove_all(entry, ec);
}

namespace {

// Deeper folders are left: ours hold what one package names.
constexpr int kMaxRemovedDepth = 32;

void EmptyFolderAt(int dir, int depth) {
    char buffer[2048];
    // Listed again after each pass that removed something: removing while
    // reading may skip entries.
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
                EmptyFolderAt(sub, depth + 1);
                ::close(sub);
                if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
}

}  // namespace

void EmptyFolderAt(int dir) { EmptyFolderAt(dir, 0); }

bool RemoveFolderAt(int dir, const char* name) {
    const int folder = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    EmptyFolderAt(folder);
    ::close(folder);
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

bool IsReadOnly(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const mode_t mode = readOnly ? (st.st_mode & ~static_cast<mode_t>(S_IWUSR)) : (st.st_mode | S_IWUSR);
    return ::chmod(path.c_str(), mode & 07777) == 0;
}

bool SetFileModificationTime(int fd, const timespec& time) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = time;
    return ::futimens(fd, times) == 0;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
    // Iterative wildcard match with one backtrack point for the last '*'.
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<TSearchRec> FindFiles(const std::string& folder, const std::string& pattern) {
    std::vector<TSearchRec> found;
    const std::string dirPath = folder.empty() ? "." : folder;
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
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
        if (name[0] == '.') rec.Attr |= faHidden;
        rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
        rec.Time = st.st_mtim;
        found.push_back(std::move(rec));
    }
    ::closedir(dir);
    return found;
}

}  // namespace tsk

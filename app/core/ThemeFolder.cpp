#include "ThemeFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "OS.h"

namespace tsk {

namespace {

std::string BaseFolder() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const std::optional<std::string> value = GetEnvironmentVariable(name);
        if (value && !value->empty()) return *value;
    }
    return "/tmp";
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw ETempFolder("The temporary folder \"" + path + "\" " + why + "; nothing was unpacked");
}

[[noreturn]] void RefuseWithError(const std::string& path, const char* what, int error) {
    Refuse(path, std::string(what) + ": " + std::strerror(error));
}

// Opens path, never through a link at its end, and checks the folder on the
// descriptor itself: what is checked is what is used.
int OpenPrivate(int at, const std::string& name, const std::string& path) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Only says why: nothing is used by this name.
        struct stat st {};
        const bool named = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (named && S_ISLNK(st.st_mode)) Refuse(path, "is a symbolic link");
        if (named && !S_ISDIR(st.st_mode)) Refuse(path, "is not a folder");
        RefuseWithError(path, "cannot be read", error);
    }
    struct stat st {};
    const auto refuse = [&](const std::string& why) {
        ::close(fd);
        Refuse(path, why);
    };
    if (::fstat(fd, &st) != 0) refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (st.st_uid != ::getuid()) refuse("belongs to another user");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        refuse(Format("is open to other users (mode %03o)", static_cast<unsigned>(st.st_mode & 0777)));
    return fd;
}

// Makes the folder at path, and its missing parents, with mode 0700; those
// that exist stay as they are.
void MakeFolder(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) RefuseWithError(path, "cannot be created", errno);
}

// The private folder, made when missing and opened as checked.
int OpenThemeFolder(std::string& path) {
    path = ThemeFolderPath();
    MakeFolder(path);
    return OpenPrivate(AT_FDCWD, path, path);
}

constexpr size_t kUniqueLength = 6;

// A name nobody held in dir, made with mode 0700, as mkdtemp makes one.
std::string MakeUniqueFolder(int dir, const std::string& prefix, const std::string& shownAs) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        unsigned char random[kUniqueLength];
        if (::getrandom(random, sizeof random, 0) != sizeof random) break;
        std::string name = prefix;
        for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        if (::mkdirat(dir, name.c_str(), 0700) == 0) return name;
        if (errno != EEXIST) RefuseWithError(shownAs, "cannot hold a new folder", errno);
    }
    Refuse(shownAs, "holds no free name for a folder");
}

// "<digits>-XXXXXX": a viewer's folder.
bool IsViewerFolder(const std::string& name) {
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || name.size() != dash + 1 + kUniqueLength) return false;
    return name.find_first_not_of("0123456789") == dash;
}

std::string ScratchPrefix() { return "tskview-" + std::to_string(::getuid()) + "-"; }

bool IsScratchFolder(const std::string& name) {
    const std::string prefix = ScratchPrefix();
    return name.size() == prefix.size() + kUniqueLength && name.compare(0, prefix.size(), prefix) == 0;
}

// Whoever makes a folder holds a shared lock on it for its whole life, and a
// sweep removes only what it can lock exclusively: unlike a pid in the name,
// a lock means the same in every PID namespace and on every host. Where the
// file system has no locks, neither side gets one and nothing is swept.
void RemoveUnheldFolders(int dir, bool (*ours)(const std::string&)) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!folder) {
        if (listed >= 0) ::close(listed);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(folder))
        if (ours(entry->d_name)) candidates.emplace_back(entry->d_name);
    ::closedir(folder);
    for (const std::string& name : candidates) {
        // Links and what is not a folder are left, and so are other users'
        // folders in a shared TEMP.
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            EmptyFolderAt(fd);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
}

// A fresh folder in dir, registered for the ending signals, opened and locked
// for its life (see RemoveUnheldFolders). A sweep may take it between its
// making and its locking; then it is gone and another one is made.
void MakeHeldFolder(int dir, const std::string& prefix, const std::string& base, std::string& name, int& handle,
                    TCleanupOnSignal& cleanup) {
    for (;;) {
        const TSignalsHeld held;
        name = MakeUniqueFolder(dir, prefix, base);
        cleanup = TCleanupOnSignal::Folder(dir, name);
        try {
            handle = OpenPrivate(dir, name, JoinPath({base, name}));
        } catch (const ETempFolder&) {
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) throw;
            cleanup.Release();
            name.clear();
            continue;
        }
        while (::flock(handle, LOCK_SH) != 0 && errno == EINTR) {}
        struct stat mine {
        }, named{};
        if (::fstat(handle, &mine) == 0 && mine.st_nlink > 0 &&
            ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == mine.st_dev &&
            named.st_ino == mine.st_ino)
            return;
        ::close(std::exchange(handle, -1));
        cleanup.Release();
        name.clear();
    }
}

}  // namespace

std::string ThemeFolderPath() { return JoinPath({BaseFolder(), "tskview-" + std::to_string(::getuid())}); }

void CheckPrivateFolder(const std::string& path) { ::close(OpenPrivate(AT_FDCWD, path, path)); }

std::string ThemeFolder() {
    std::string path;
    ::close(OpenThemeFolder(path));
    return path;
}

TViewerFolder::TViewerFolder() {
    std::string base;
    private_ = OpenThemeFolder(base);
    try {
        RemoveUnheldFolders(private_, IsViewerFolder);
        MakeHeldFolder(private_, std::to_string(::getpid()) + "-", base, name_, handle_, cleanup_);
        path_ = JoinPath({base, name_});
    } catch (...) {
        if (!name_.empty()) RemoveFolderAt(private_, name_.c_str());
        ::close(private_);
        throw;
    }
}

TViewerFolder::~TViewerFolder() {
    // Emptied while still held, so that no sweep takes it meanwhile.
    const TSignalsHeld held;
    EmptyFolderAt(handle_);
    ::unlinkat(private_, name_.c_str(), AT_REMOVEDIR);
    ::close(handle_);
    cleanup_.Release();
    ::close(private_);
}

const TViewerFolder& ViewerFolder() {
    static const TViewerFolder folder;
    return folder;
}

TScratchFolder::TScratchFolder() {
    const std::string base = BaseFolder();
    parent_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_ < 0) RefuseWithError(base, "cannot be read", errno);
    std::string name;
    try {
        RemoveUnheldFolders(parent_, IsScratchFolder);
        MakeHeldFolder(parent_, ScratchPrefix(), base, name, handle_, cleanup_);
        path_ = JoinPath({base, name});
    } catch (...) {
        if (!name.empty()) RemoveFolderAt(parent_, name.c_str());
        ::close(parent_);
        throw;
    }
}

TScratchFolder::~TScratchFolder() {
    // Links inside are removed, never followed; emptied while still held.
    const TSignalsHeld held;
    EmptyFolderAt(handle_);
    ::unlinkat(parent_, ExtractFileName(path_).c_str(), AT_REMOVEDIR);
    ::close(handle_);
    cleanup_.Release();
    ::close(parent_);
}

}  // namespace tsk

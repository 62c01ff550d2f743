#include "ThemeFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// A viewer folder's pid, from its name "<pid>-XXXXXX"; 0 when it is none.
pid_t ViewerOf(const std::string& name) {
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || name.size() != dash + 1 + kUniqueLength) return 0;
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// A viewer that ended without removing its folder (killed, crashed) leaves
// it to the next one.
void RemoveFoldersOfEndedViewers(int dir) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!folder) {
        if (listed >= 0) ::close(listed);
        return;
    }
    std::vector<std::string> ended;
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t pid = ViewerOf(entry->d_name);
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ended.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    // Whatever is not a folder is left: RemoveFolderAt opens only folders.
    for (const std::string& name : ended) RemoveFolderAt(dir, name.c_str());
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
        RemoveFoldersOfEndedViewers(private_);
        // Made and registered as one step for the ending signals.
        const TSignalsHeld held;
        name_ = MakeUniqueFolder(private_, std::to_string(::getpid()) + "-", base);
        cleanup_ = TCleanupOnSignal::Folder(private_, name_);
        path_ = JoinPath({base, name_});
        handle_ = OpenPrivate(private_, name_, path_);
    } catch (...) {
        if (!name_.empty()) RemoveFolderAt(private_, name_.c_str());
        ::close(private_);
        throw;
    }
}

TViewerFolder::~TViewerFolder() {
    const TSignalsHeld held;
    ::close(handle_);
    RemoveFolderAt(private_, name_.c_str());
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
    try {
        const TSignalsHeld held;
        const std::string name = MakeUniqueFolder(parent_, "tskview-" + std::to_string(::getuid()) + "-", base);
        cleanup_ = TCleanupOnSignal::Folder(parent_, name);
        path_ = JoinPath({base, name});
        handle_ = OpenPrivate(parent_, name, path_);
    } catch (...) {
        if (!path_.empty()) RemoveFolderAt(parent_, ExtractFileName(path_).c_str());
        ::close(parent_);
        throw;
    }
}

TScratchFolder::~TScratchFolder() {
    // Links inside are removed, never followed.
    const TSignalsHeld held;
    ::close(handle_);
    RemoveFolderAt(parent_, ExtractFileName(path_).c_str());
    cleanup_.Release();
    ::close(parent_);
}

}  // namespace tsk

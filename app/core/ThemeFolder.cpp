#include "ThemeFolder.h"

#include <fcntl.h>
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

}  // namespace

std::string ThemeFolderPath() { return JoinPath({BaseFolder(), "tskview-" + std::to_string(::getuid())}); }

void CheckPrivateFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) Refuse(path, "is a symbolic link");
    if (!S_ISDIR(st.st_mode)) Refuse(path, "is not a folder");
    if (st.st_uid != ::getuid()) Refuse(path, "belongs to another user");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        Refuse(path, Format("is open to other users (mode %03o)", static_cast<unsigned>(st.st_mode & 0777)));
}

std::string ThemeFolder() {
    const std::string path = ThemeFolderPath();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        Refuse(path, std::string("cannot be created: ") + std::strerror(errno));
    CheckPrivateFolder(path);
    return path;
}

TScratchFolder::TScratchFolder() {
    const std::string base = BaseFolder();
    parent_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_ < 0) Refuse(base, std::string("cannot be read: ") + std::strerror(errno));
    std::string pattern = JoinPath({base, "tskview-" + std::to_string(::getuid()) + "-XXXXXX"});
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Made and registered as one step for the ending signals.
    const TSignalsHeld held;
    // mkdtemp makes the folder with mode 0700 under a name nobody held.
    if (!::mkdtemp(name.data())) {
        const int error = errno;
        ::close(parent_);
        Refuse(pattern, std::string("cannot be created: ") + std::strerror(error));
    }
    path_ = name.data();
    cleanup_ = TCleanupOnSignal::Folder(parent_, ExtractFileName(path_));
}

TScratchFolder::~TScratchFolder() {
    // Links inside are removed, never followed.
    const TSignalsHeld held;
    RemoveFolderAt(parent_, ExtractFileName(path_).c_str());
    cleanup_.Release();
    ::close(parent_);
}

}  // namespace tsk

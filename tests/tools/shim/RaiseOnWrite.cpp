// Preloaded into a program under test: the first write to a file whose name
// starts with $TSK_RAISE_PREFIX, or to any file in the folder
// $TSK_RAISE_FOLDER (named or not), raises the signal $TSK_RAISE_SIGNAL
// before it happens, so that a test ends the program exactly while it writes
// that file.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    static const char* prefix = std::getenv("TSK_RAISE_PREFIX");
    static const char* folder = std::getenv("TSK_RAISE_FOLDER");
    static bool raised = false;
    if ((prefix || folder) && !raised) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            const char* slash = std::strrchr(target, '/');
            const char* name = slash ? slash + 1 : target;
            const bool inFolder = folder && slash && static_cast<size_t>(slash - target) == std::strlen(folder) &&
                                  std::strncmp(target, folder, std::strlen(folder)) == 0;
            if ((prefix && std::strncmp(name, prefix, std::strlen(prefix)) == 0) || inFolder) {
                raised = true;
                std::raise(std::atoi(std::getenv("TSK_RAISE_SIGNAL")));
            }
        }
    }
    return real(fd, buffer, size);
}

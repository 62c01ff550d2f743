/*
 * Starts programs with posix_spawnp, never through a shell. RunProgram joins standard output and
 * error to two close-on-exec pipes and closes the parent's write ends. It then drains both pipes
 * together until each reaches end of file, and only after that waits for the exit code. RunQuietly
 * sends both streams to /dev/null and just waits. HaveProgram searches PATH entry by entry, and
 * RunTsktool puts the build's tsktool path in front of the arguments.
 */
#include "Run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace tsk::test {

namespace {

// The pointers point into the given strings and stay valid only while that vector lives unchanged;
// the trailing null ends the list as exec expects.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A failing waitpid and an end by signal both give -1, matching RunResult's "did not start or
    // a signal ended it".
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both pipes are read as they fill, so that a program writing much to one
// cannot block while we wait on the other.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[] = {&out, &err};
    // open counts the pipes not yet at end of file or error; the loop ends when both are retired.
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // poll ignores a negative descriptor and reports no events for it, so a retired pipe
            // is skipped here and costs nothing in poll.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>* env) {
    RunResult result;
    int out[2], err[2];
    // Close-on-exec keeps stray pipe ends out of the child; the dup2 actions still give it
    // descriptors 1 and 2, since dup2's copies are not close-on-exec.
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args = Pointers(argv), envp;
    if (env) envp = Pointers(*env);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child now holds the write ends, so Drain sees end of file when it exits. If the
    // spawn failed, nobody holds them and Drain returns at once.
    close(out[1]);
    close(err[1]);
    Drain(out[0], err[0], result.out, result.err);
    close(out[0]);
    close(err[0]);
    // When the spawn failed, status stays -1 and out and err stay empty.
    if (rc == 0) result.status = Wait(pid);
    return result;
}

int RunQuietly(const std::vector<std::string>& argv) {
    std::vector<char*> args = Pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? Wait(pid) : -1;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    // Empty PATH entries are skipped, so "/usr/bin::/bin" checks only /usr/bin/name and /bin/name.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

RunResult RunTsktool(const std::vector<std::string>& args) {
    // TSKTOOL_PATH is a macro that must be defined when this file is compiled.
    std::vector<std::string> argv = {TSKTOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

}  // namespace tsk::test

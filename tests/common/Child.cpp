/*
 * Forks a child that runs a test body with its standard error sent into a pipe. The parent reads
 * that pipe to end of file, then reaps the child and turns its wait status into a ChildResult.
 * SetLimit is for use inside such a body, so a limit applies only to the child and whatever it
 * execs.
 */
#include "Child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace tsk::test {

ChildResult RunInChild(const std::function<void()>& body, unsigned timeoutSeconds) {
    ChildResult result;
    int err[2];
    // When pipe or fork fails, the result keeps its defaults: status -1, no timeout and no text.
    if (pipe(err) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(err[0]);
        close(err[1]);
        return result;
    }
    if (pid == 0) {
        close(err[0]);
        // After dup2, anything the body or an exec'd program writes to descriptor 2 reaches the
        // parent's pipe.
        dup2(err[1], 2);
        close(err[1]);
        signal(SIGXFSZ, SIG_IGN);
        alarm(timeoutSeconds);
        int code = 0;
        try {
            body();
        } catch (const std::exception& e) {
            const std::string text = e.what();
            if (write(2, text.data(), text.size()) < 0) {}
            code = 1;
        }
        // _exit leaves out atexit handlers and the flushing of stdio buffers copied from the
        // parent, so the test process's pending output is not written twice.
        _exit(code);
    }
    // The parent must drop its own write end, or read would never see end of file.
    close(err[1]);
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.err.append(buf, static_cast<size_t>(n));
    }
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return result;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    // alarm's SIGALRM ends the child by default, so a kill by that signal marks the timeout;
    // status then stays -1.
    result.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    return result;
}

void SetLimit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
}

}  // namespace tsk::test

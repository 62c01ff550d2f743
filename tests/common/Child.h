// Running a piece of a test in a forked child, where it may hang, run out of
// file size or address space, or exec a program under such limits without
// touching the test process.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>

namespace tsk::test {

struct ChildResult {
    int status = -1;        // the exit code; -1 when a signal ended the child
    bool timedOut = false;  // ended by the timeout
    std::string err;        // what it wrote to standard error
};

// Runs body in a forked child with SIGXFSZ ignored (a write past
// RLIMIT_FSIZE then fails with EFBIG) and standard error collected. The
// child exits 0 when body returns and 1 with the message on standard error
// when it throws; body may also exec. The child is killed after
// timeoutSeconds, and whatever it execs inherits that.
ChildResult RunInChild(const std::function<void()>& body, unsigned timeoutSeconds = 30);

// For a body: sets the soft and hard limit of resource, throwing when it
// cannot.
void SetLimit(int resource, rlim_t value);

}  // namespace tsk::test

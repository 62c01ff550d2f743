// What several benchmarks share: running a peer program to its end, and a
// small fixed-seed generator for their inputs.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace tsk::bench {

// Runs a program to its end; its exit code, or -1. Adds the CPU time it used
// (user and system, in milliseconds) to cpuMs: on a busy machine the wall
// time of a short process is mostly waiting for a core.
inline int RunProgram(std::vector<std::string> argv, double* cpuMs = nullptr) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    if (cpuMs)
        *cpuMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// xorshift32: the same inputs in every run.
class Random {
public:
    explicit Random(uint32_t seed) : x_(seed) {}
    uint32_t Next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }

private:
    uint32_t x_;
};

}  // namespace tsk::bench

// What the benchmarks share: running a peer program to its end, the folder
// inputs are made in, a small fixed-seed generator, the kinds of data packages
// hold, and the reporter that prints ours / theirs after the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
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

// Where inputs are made: $TSK_BENCH_DATA, which keeps them between runs, else
// a fresh folder.
inline std::string InputRoot() {
    if (const char* d = std::getenv("TSK_BENCH_DATA"); d && *d) return d;
    std::string pattern = (std::filesystem::temp_directory_path() / "tskbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder " + pattern);
    return pattern;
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

// Text of words: MSZIP finds matches in it.
inline std::string Text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"theme",  "today",    "start",      "menu",    "picture", "water",
                                         "colour", "handheld", "screen",     "package", "cabinet", "folder",
                                         "member", "viewer",   "image",      "the",     "of",      "and",
                                         "a",      "with",     "background", "owner",   "name",    "time"};
    Random r(seed);
    std::string out;
    while (out.size() < size) {
        out += kWords[r.Next() % std::size(kWords)];
        out += r.Next() % 12 == 0 ? '\n' : ' ';
    }
    out.resize(size);
    return out;
}

// A slowly varying signal, like uncompressed samples.
inline std::string Walk(size_t size, uint32_t seed) {
    Random r(seed);
    std::string out(size, '\0');
    uint8_t v = 128;
    for (char& c : out) c = static_cast<char>(v += static_cast<uint8_t>(r.Next() % 5 - 2));
    return out;
}

// Compressed pictures look like noise to deflate.
inline std::string Noise(size_t size, uint32_t seed) {
    Random r(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(r.Next() >> 24);
    return out;
}

// Prints ours / theirs from CPU times recorded by benchmark name (the median
// of its repetitions, else its one run, else the first name starting with
// it), when both ran.
inline void PrintRatio(const std::map<std::string, double>& times, const char* label, const std::string& ours,
                       const std::string& theirs) {
    auto find = [&](const std::string& name) {
        // Repeated runs are kept under the plain name too, where the last
        // repetition would stand in for the median.
        for (const std::string& exact : {name + "_median", name})
            if (auto found = times.find(exact); found != times.end()) return found->second;
        for (const auto& [key, value] : times)
            if (key.rfind(name, 0) == 0) return value;
        return 0.0;
    };
    const double a = find(ours), b = find(theirs);
    if (a > 0 && b > 0) std::printf("%-45s %.2f\n", label, a / b);
}

// Keeps every run's time, the median of repetitions, and prints the ratios
// after the runs: CPU time in-process, or real time for the benchmarks
// realTime names (whole processes, whose manual time is their CPU time).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string label, ours, theirs;
    };
    explicit RatioReporter(std::vector<Ratio> ratios, std::function<bool(const std::string&)> realTime = {})
        : ratios_(std::move(ratios)), realTime_(std::move(realTime)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.benchmark_name()] =
                    realTime_ && realTime_(run.benchmark_name()) ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& r : ratios_) PrintRatio(times_, r.label.c_str(), r.ours, r.theirs);
        if (After) After();
    }

    std::function<void()> After;  // more figures, printed after the ratios

private:
    std::vector<Ratio> ratios_;
    std::function<bool(const std::string&)> realTime_;
    std::map<std::string, double> times_;
};

// The main of a benchmark program.
inline int RunBenchmarks(int argc, char** argv, RatioReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

inline void Write(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tsk::bench

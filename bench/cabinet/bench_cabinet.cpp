// Cabinet extraction: our reader (through the binding and libtskcabinet)
// against libmspack in-process and against cabextract, on one 20 MB MSZIP
// cabinet made by gcab from fixed-seed data; and a theme-sized package.
//
// Inputs go to $TSK_BENCH_DATA (kept between runs) or a temporary folder.
#include <benchmark/benchmark.h>
#include <mspack.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CabSTComps.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int RunProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

void Write(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Text of words, a slowly varying signal and noise: roughly what packages
// hold, and what makes MSZIP both find matches and store literals.
std::string Text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"theme", "today", "start", "menu", "picture", "water", "colour", "handheld",
                                         "screen", "package", "cabinet", "folder", "member", "viewer", "image", "the",
                                         "of", "and", "a", "with", "background", "owner", "name", "time"};
    Random r(seed);
    std::string out;
    while (out.size() < size) {
        out += kWords[r.Next() % std::size(kWords)];
        out += r.Next() % 12 == 0 ? '\n' : ' ';
    }
    out.resize(size);
    return out;
}

std::string Walk(size_t size, uint32_t seed) {
    Random r(seed);
    std::string out(size, '\0');
    uint8_t v = 128;
    for (char& c : out) c = static_cast<char>(v += static_cast<uint8_t>(r.Next() % 5 - 2));
    return out;
}

std::string Noise(size_t size, uint32_t seed) {
    Random r(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(r.Next() >> 24);
    return out;
}

std::string MakeCabinet(const std::string& dir, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string cab = dir + "/" + name;
    if (fs::exists(cab)) return cab;
    const std::string src = dir + "/" + name + ".src";
    fs::create_directories(src);
    std::vector<std::string> argv = {"gcab", "-cnz", cab + ".tmp"};
    for (const auto& [file, data] : files) {
        Write(src + "/" + file, data);
        argv.push_back(src + "/" + file);
    }
    if (RunProgram(argv) != 0) throw std::runtime_error("gcab failed (is it installed?)");
    fs::rename(cab + ".tmp", cab);
    fs::remove_all(src);
    return cab;
}

struct Inputs {
    std::string big, theme, out;
};

const Inputs& GetInputs() {
    static const Inputs inputs = [] {
        Inputs in;
        std::string dir;
        if (const char* d = std::getenv("TSK_BENCH_DATA"); d && *d) {
            dir = d;
        } else {
            std::string pattern = (fs::temp_directory_path() / "tskbench-XXXXXX").string();
            if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
            dir = pattern;
        }
        fs::create_directories(dir);
        constexpr size_t MB = 1 << 20;
        in.big = MakeCabinet(dir, "cabinet-20mb-mszip.cab",
                             {{"text.txt", Text(10 * MB, 1)}, {"signal.bin", Walk(6 * MB, 2)},
                              {"noise.bin", Noise(4 * MB, 3)}});
        in.theme = MakeCabinet(dir, "theme-package.tsk",
                               {{"tdywater.001", Walk(230454, 4)}, {"0stwater.002", Walk(131126, 5)},
                                {"readme.txt", Text(2000, 6)}});
        in.out = dir + "/out";
        return in;
    }();
    return inputs;
}

void BM_Reader20MB(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state) {
        tsk::TSTCabReader reader;
        reader.ExtractCabinet(in.big, in.out + "/reader");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 20 * (1 << 20));
}

// libmspack with its own file access, every member into one folder.
bool LibmspackExtract(const std::string& cabinet, const std::string& out) {
    mscab_decompressor* cabd = mspack_create_cab_decompressor(nullptr);
    mscabd_cabinet* cab = cabd->open(cabd, cabinet.c_str());
    bool ok = cab != nullptr;
    for (mscabd_file* f = cab ? cab->files : nullptr; f; f = f->next)
        ok = cabd->extract(cabd, f, (out + f->filename).c_str()) == MSPACK_ERR_OK && ok;
    if (cab) cabd->close(cabd, cab);
    mspack_destroy_cab_decompressor(cabd);
    return ok;
}

void BM_Libmspack20MB(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const std::string out = in.out + "/libmspack/";
    fs::create_directories(out);
    for (auto _ : state)
        if (!LibmspackExtract(in.big, out)) state.SkipWithError("libmspack extraction failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 20 * (1 << 20));
}

void BM_Cabextract20MB(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state)
        if (RunProgram({"cabextract", "-q", "-d", in.out + "/cabextract", in.big}) != 0)
            state.SkipWithError("cabextract failed (is it installed?)");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 20 * (1 << 20));
}

void BM_ThemePackage(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state) {
        tsk::TSTCabReader reader;
        reader.ExtractCabinet(in.theme, in.out + "/theme");
    }
}

void BM_ThemePackageLibmspack(benchmark::State& state) {
    const Inputs& in = GetInputs();
    const std::string out = in.out + "/theme-libmspack/";
    fs::create_directories(out);
    for (auto _ : state)
        if (!LibmspackExtract(in.theme, out)) state.SkipWithError("libmspack extraction failed");
}

// Medians of several runs: the machine is shared.
BENCHMARK(BM_Reader20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Libmspack20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Cabextract20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ThemePackage)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ThemePackageLibmspack)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

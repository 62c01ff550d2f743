// Cabinet extraction: our reader (through the binding and libtskcabinet)
// against libmspack in-process, both writing the members to files, on one
// 20 MB MSZIP cabinet made by gcab from fixed-seed data, on the corpus's
// 14 MB LZX cabinet (when the corpus is there) and on a theme-sized package;
// tsktool extract against cabextract, whole processes, by their CPU time, on
// the 20 MB cabinet and on one of 1000 members, over the last run's files and
// into a new folder; and the corpus's LZX folder dealt out to a set of 100
// cabinets against the same folder in one.
// Cabinet writing: our writer (FCI, MSZIP) against zlib's raw deflate alone
// on the same 32 KB blocks with the same history, the work MSZIP cannot avoid.
// The ratios are printed at the end.
//
// Inputs go to $TSK_BENCH_DATA (kept between runs) or a temporary folder.
#include <benchmark/benchmark.h>
#include <mspack.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CabSTComps.h"
#include "CabTestUtil.h"
#include "CabWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace tsk::bench;

// Returns the cabinet at dir/name and makes it with gcab only when it is absent, so inputs under
// $TSK_BENCH_DATA are made once and reused by later runs.
std::string MakeCabinet(const std::string& dir, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string cab = dir + "/" + name;
    if (fs::exists(cab)) return cab;
    const std::string src = dir + "/" + name + ".src";
    fs::create_directories(src);
    // -n stores bare names instead of the .src folder's path and -z compresses with MSZIP; gcab
    // writes to a .tmp name first, so an interrupted run leaves no file that the exists check
    // above would take for a finished cabinet.
    std::vector<std::string> argv = {"gcab", "-cnz", cab + ".tmp"};
    for (const auto& [file, data] : files) {
        Write(src + "/" + file, data);
        argv.push_back(src + "/" + file);
    }
    if (RunProgram(argv) != 0) throw std::runtime_error("gcab failed (is it installed?)");
    fs::rename(cab + ".tmp", cab);
    // The member files are needed only while gcab runs; the cabinet keeps their data.
    fs::remove_all(src);
    return cab;
}

struct Inputs {
    std::string big, many, theme, lzx, lzxSet, out;
};

// 1000 members of 1 to 40 KB, text, signal and noise in turn: the cost per
// member (creating, stamping and placing files) shows here.
std::vector<std::pair<std::string, std::string>> ManyMembers() {
    std::vector<std::pair<std::string, std::string>> files;
    for (uint32_t i = 0; i < 1000; ++i) {
        // Sizes run from 1024 to 1024 + 40959 bytes, spread by the 7919 stride: member 1 gets 1024
        // + 7919 = 8943 bytes, member 6 gets 1024 + 47514 % 40960 = 7578.
        const size_t size = 1024 + (i * 7919u) % (40 * 1024);
        // Member i is text when i % 3 is 0, signal when it is 1, and noise when it is 2.
        const std::string data = i % 3 == 0 ? Text(size, i) : i % 3 == 1 ? Walk(size, i) : Noise(size, i);
        files.push_back({"m" + std::to_string(i) + ".bin", data});
    }
    return files;
}

const Inputs& GetInputs() {
    // Made once per program and shared by every benchmark; the LZX fields stay empty when the
    // corpus cabinet is absent, and the benchmarks that need them then skip.
    static const Inputs inputs = [] {
        Inputs in;
        const std::string dir = InputRoot();
        fs::create_directories(dir);
        constexpr size_t MB = 1 << 20;
        in.big = MakeCabinet(
            dir, "cabinet-20mb-mszip.cab",
            {{"text.txt", Text(10 * MB, 1)}, {"signal.bin", Walk(6 * MB, 2)}, {"noise.bin", Noise(4 * MB, 3)}});
        in.many = MakeCabinet(dir, "cabinet-1000-members.cab", ManyMembers());
        // A package the size of a theme: two signal members standing in for pictures, and a short
        // text.
        in.theme = MakeCabinet(
            dir, "theme-package.tsk",
            {{"tdywater.001", Walk(230454, 4)}, {"0stwater.002", Walk(131126, 5)}, {"readme.txt", Text(2000, 6)}});
        const std::string lzx = std::string(TSK_CORPUS_DIR) + "/cab/cabextract/cabs/large-files-cab.cab";
        if (fs::exists(lzx)) {
            in.lzx = lzx;
            const std::string set = dir + "/lzx-set-100";
            // The set is dealt only when p100.cab is missing, so a set kept from an earlier run is
            // reused.
            if (!fs::exists(set + "/p100.cab")) {
                fs::create_directories(set);
                std::vector<tsk::test::TestMember> members;
                // The corpus cabinet's contents are dealt out into parts, 100 asked for here, each
                // written as p1.cab, p2.cab and so on.
                const std::vector<std::string> parts = tsk::test::DealtLzxSet(lzx, 100, members);
                for (size_t i = 0; i < parts.size(); ++i) Write(set + "/p" + std::to_string(i + 1) + ".cab", parts[i]);
            }
            in.lzxSet = set + "/p1.cab";
        }
        // Every benchmark writes under out, each one into a subfolder of its own.
        in.out = dir + "/out";
        return in;
    }();
    return inputs;
}

// A new reader each iteration, so its setup is timed too; the byte rate counts the cabinet file's
// bytes, not the bytes of the members written.
void ReaderExtract(benchmark::State& state, const std::string& cabinet, const std::string& out) {
    for (auto _ : state) {
        tsk::TSTCabReader reader;
        reader.ExtractCabinet(cabinet, out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(cabinet)));
}

// libmspack with its own file access, every member into one folder.
bool LibmspackExtract(const std::string& cabinet, const std::string& out) {
    mscab_decompressor* cabd = mspack_create_cab_decompressor(nullptr);
    mscabd_cabinet* cab = cabd->open(cabd, cabinet.c_str());
    bool ok = cab != nullptr;
    // out has to end in a slash, because each member's name is appended to it directly.
    for (mscabd_file* f = cab ? cab->files : nullptr; f; f = f->next)
        ok = cabd->extract(cabd, f, (out + f->filename).c_str()) == MSPACK_ERR_OK && ok;
    if (cab) cabd->close(cabd, cab);
    mspack_destroy_cab_decompressor(cabd);
    return ok;
}

void Libmspack(benchmark::State& state, const std::string& cabinet, const std::string& out) {
    // The folder is made once, before the timed loop.
    fs::create_directories(out);
    for (auto _ : state)
        if (!LibmspackExtract(cabinet, out + "/")) state.SkipWithError("libmspack extraction failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(cabinet)));
}

void BM_Reader20MB(benchmark::State& state) { ReaderExtract(state, GetInputs().big, GetInputs().out + "/reader"); }
void BM_Libmspack20MB(benchmark::State& state) { Libmspack(state, GetInputs().big, GetInputs().out + "/libmspack"); }

void BM_ReaderLzx(benchmark::State& state) {
    // SkipWithError followed by return leaves the loop unrun, so the benchmark reports an error
    // and no time.
    if (GetInputs().lzx.empty()) return state.SkipWithError("the corpus is not there");
    ReaderExtract(state, GetInputs().lzx, GetInputs().out + "/reader-lzx");
}
void BM_LibmspackLzx(benchmark::State& state) {
    if (GetInputs().lzx.empty()) return state.SkipWithError("the corpus is not there");
    Libmspack(state, GetInputs().lzx, GetInputs().out + "/libmspack-lzx");
}

// The same LZX data extracted from the dealt set, measured against the one-cabinet time in main.
void BM_SetOf100Lzx(benchmark::State& state) {
    if (GetInputs().lzx.empty()) return state.SkipWithError("the corpus is not there");
    ReaderExtract(state, GetInputs().lzxSet, GetInputs().out + "/reader-lzx-set");
}

// A whole process per iteration, timed by the CPU time it used; fresh, when
// given, is removed before each run, so that it writes into a new folder.
void Process(benchmark::State& state, const std::vector<std::string>& argv, const std::string& fresh = {}) {
    for (auto _ : state) {
        // The removal happens inside the loop but is never reported: the time set below is the
        // child's CPU time alone.
        if (!fresh.empty()) fs::remove_all(fresh);
        double cpuMs = 0;
        if (RunProgram(argv, &cpuMs) != 0) state.SkipWithError((argv[0] + " failed (is it installed?)").c_str());
        // Manual time is in seconds; cpuMs starts from zero each iteration, so each iteration
        // reports only its own process.
        state.SetIterationTime(cpuMs / 1e3);
    }
}

void BM_Cabextract20MB(benchmark::State& state) {
    // The same folder every time: from the second iteration on, cabextract writes over the last
    // run's files.
    Process(state, {"cabextract", "-q", "-d", GetInputs().out + "/cabextract", GetInputs().big});
}

void BM_CabextractMany(benchmark::State& state) {
    Process(state, {"cabextract", "-q", "-d", GetInputs().out + "/cabextract-many", GetInputs().many});
}

void BM_CabextractNew20MB(benchmark::State& state) {
    const std::string out = GetInputs().out + "/cabextract-new";
    // Passing out as fresh removes it first, so every run writes into a folder that does not yet
    // exist.
    Process(state, {"cabextract", "-q", "-d", out, GetInputs().big}, out);
}

void BM_CabextractNewMany(benchmark::State& state) {
    const std::string out = GetInputs().out + "/cabextract-new-many";
    Process(state, {"cabextract", "-q", "-d", out, GetInputs().many}, out);
}

#ifdef TSK_TSKTOOL
// These four match the cabextract benchmarks one for one, so main can pair them in its ratios.
void BM_TsktoolExtract20MB(benchmark::State& state) {
    Process(state, {TSK_TSKTOOL, "extract", GetInputs().big, GetInputs().out + "/tsktool"});
}
void BM_TsktoolExtractMany(benchmark::State& state) {
    Process(state, {TSK_TSKTOOL, "extract", GetInputs().many, GetInputs().out + "/tsktool-many"});
}
void BM_TsktoolExtractNew20MB(benchmark::State& state) {
    const std::string out = GetInputs().out + "/tsktool-new";
    Process(state, {TSK_TSKTOOL, "extract", GetInputs().big, out}, out);
}
void BM_TsktoolExtractNewMany(benchmark::State& state) {
    const std::string out = GetInputs().out + "/tsktool-new-many";
    Process(state, {TSK_TSKTOOL, "extract", GetInputs().many, out}, out);
}
#endif

// Unlike ReaderExtract, this reports time alone, with no byte rate.
void BM_ThemePackage(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state) {
        tsk::TSTCabReader reader;
        reader.ExtractCabinet(in.theme, in.out + "/theme");
    }
}

void BM_ThemePackageLibmspack(benchmark::State& state) {
    Libmspack(state, GetInputs().theme, GetInputs().out + "/theme-libmspack");
}

// The 20 MB cabinet's members as files, for packing.
struct PackInputs {
    std::vector<std::string> names, paths, data;
    std::string out;
    int64_t size = 0;
};

const PackInputs& GetPackInputs() {
    static const PackInputs inputs = [] {
        PackInputs in;
        // The files go into pack-src, beside out under the same input root.
        const std::string dir = fs::path(GetInputs().out).parent_path() / "pack-src";
        fs::create_directories(dir);
        constexpr size_t MB = 1 << 20;
        in.names = {"text.txt", "signal.bin", "noise.bin"};
        // The same generators and seeds as the 20 MB cabinet, so the writer packs the data the
        // reader unpacks.
        in.data = {Text(10 * MB, 1), Walk(6 * MB, 2), Noise(4 * MB, 3)};
        for (size_t i = 0; i < in.names.size(); ++i) {
            in.paths.push_back(dir + "/" + in.names[i]);
            Write(in.paths.back(), in.data[i]);
            // size totals the member bytes (20 MB), which is what the byte rate is reckoned on.
            in.size += static_cast<int64_t>(in.data[i].size());
        }
        fs::create_directories(GetInputs().out);
        in.out = GetInputs().out + "/packed.cab";
        return in;
    }();
    return inputs;
}

void BM_WriterMszip20MB(benchmark::State& state) {
    const PackInputs& in = GetPackInputs();
    for (auto _ : state) {
        // The writer reads the files from disc and makes packed.cab anew in each iteration, so
        // file reading is timed along with compression.
        tsk::TSTCabWriter writer(in.out);
        for (size_t i = 0; i < in.paths.size(); ++i) writer.AddFile(in.paths[i], in.names[i]);
        writer.Finish();
    }
    state.SetBytesProcessed(state.iterations() * in.size);
    // bytes_out is the size of the cabinet the last iteration wrote, for comparison with the zlib
    // figure.
    state.counters["bytes_out"] = static_cast<double>(fs::file_size(in.out));
}

// The folder's data cut into 32 KB blocks, each deflated raw after the
// previous block was given as the dictionary: what MSZIP asks for.
void BM_ZlibBlocks20MB(benchmark::State& state) {
    const PackInputs& in = GetPackInputs();
    std::string all;
    for (const auto& d : in.data) all += d;
    constexpr size_t kBlock = 32768;
    // Each output holds one block plus 6144 bytes, room for deflate's growth on blocks of noise.
    std::vector<unsigned char> out(kBlock + 6144);
    size_t total = 0;
    for (auto _ : state) {
        z_stream zs{};
        // Level 6, with windowBits -15 for raw deflate without a zlib header, and memory level 8.
        if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) state.SkipWithError("deflateInit2");
        total = 0;
        for (size_t at = 0; at < all.size(); at += kBlock) {
            // Each block is a separate deflate stream ended by Z_FINISH, so the stream is reset
            // before the next one.
            deflateReset(&zs);
            // The previous 32 KB becomes the dictionary, so matches can reach back into the last
            // block; the first block gets none.
            if (at > 0) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(all.data() + at - kBlock), kBlock);
            zs.next_in = reinterpret_cast<Bytef*>(all.data() + at);
            // Only the last block can be short, but here 20 MB is 20971520 / 32768 = 640 blocks
            // exactly, so every block is full.
            zs.avail_in = static_cast<uInt>(std::min(kBlock, all.size() - at));
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            if (deflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate");
            // Two bytes per block for the signature, so 640 blocks add 1280 bytes to the total.
            total += out.size() - zs.avail_out + 2;  // with "CK"
        }
        deflateEnd(&zs);
    }
    state.SetBytesProcessed(state.iterations() * in.size);
    state.counters["bytes_out"] = static_cast<double>(total);
}

// Medians of several runs: the machine is shared.
BENCHMARK(BM_Reader20MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Libmspack20MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReaderLzx)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibmspackLzx)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SetOf100Lzx)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
#ifdef TSK_TSKTOOL
// Manual time here is the child's CPU time, as Process sets it.
BENCHMARK(BM_TsktoolExtract20MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TsktoolExtractMany)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TsktoolExtractNew20MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TsktoolExtractNewMany)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
#endif
BENCHMARK(BM_Cabextract20MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CabextractMany)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CabextractNew20MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CabextractNewMany)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WriterMszip20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZlibBlocks20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
// The theme package extracts in microseconds, and runs 15 repetitions.
BENCHMARK(BM_ThemePackage)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ThemePackageLibmspack)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The whole processes' manual time is their CPU time.
    RatioReporter reporter(
        {{"extract 20 MB MSZIP / libmspack (goal 0.5)", "BM_Reader20MB", "BM_Libmspack20MB"},
         {"extract 14 MB LZX / libmspack", "BM_ReaderLzx", "BM_LibmspackLzx"},
         {"extract 14 MB LZX, set of 100 / one cabinet (goal 2)", "BM_SetOf100Lzx", "BM_ReaderLzx"},
         {"tsktool extract over the last / cabextract (goal 0.5)", "BM_TsktoolExtract20MB", "BM_Cabextract20MB"},
         {"tsktool extract, new folder / cabextract (goal 0.5)", "BM_TsktoolExtractNew20MB", "BM_CabextractNew20MB"},
         {"tsktool extract, 1000 members over the last / cabextract (goal 0.6)", "BM_TsktoolExtractMany",
          "BM_CabextractMany"},
         {"tsktool extract, 1000 members, new folder / cabextract (goal 0.6)", "BM_TsktoolExtractNewMany",
          "BM_CabextractNewMany"},
         {"theme package / libmspack", "BM_ThemePackage/", "BM_ThemePackageLibmspack"},
         {"write 20 MB MSZIP / zlib blocks", "BM_WriterMszip20MB", "BM_ZlibBlocks20MB"}},
        [](const std::string& name) {
            // Whole-process benchmarks are read from the real-time field, which holds their manual
            // time, that is, the child's CPU time; all the others use in-process CPU time.
            return name.rfind("BM_TsktoolExtract", 0) == 0 || name.rfind("BM_Cabextract", 0) == 0;
        });
    // Runs the benchmarks with this reporter, which prints each ratio as ours over theirs once the
    // runs end.
    return RunBenchmarks(argc, argv, reporter);
}

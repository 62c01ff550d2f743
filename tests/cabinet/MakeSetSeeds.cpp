// Writes the seeds of the fuzz targets that read cabinet sets: sets cut from
// the corpus's LZX and Quantum folders as the set tests cut them, and stored
// and MSZIP sets built here, each set's cabinets one after the other and an
// option byte last. Run by fuzz/seeds/make-set-seeds.sh:
//   make_set_seeds CORPUS PICTURES OUT
// PICTURES holds a package's tdywater.001 and 0stwater.002; the seeds go to
// OUT/cabinet_set and OUT/tsktool_preview.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "CabTestUtil.h"

using namespace tsk::test;

namespace {

// Cabinet i of a set named p1.cab, p2.cab, ...: each names its neighbours.
std::vector<TestCabinet> SetFields(size_t count, uint16_t compression) {
    std::vector<TestCabinet> cabs(count);
    for (size_t i = 0; i < count; ++i) {
        cabs[i].index = static_cast<uint16_t>(i);
        cabs[i].compression = {compression};
        if (i > 0) cabs[i].prevName = "p" + std::to_string(i) + ".cab";
        if (i + 1 < count) cabs[i].nextName = "p" + std::to_string(i + 2) + ".cab";
    }
    return cabs;
}

// Members named as given, cut from the folder's data at the ends (in frames
// of 32768 bytes); the last runs to the folder's end.
std::vector<TestMember> Slices(const std::string& data, const std::vector<std::string>& names,
                               const std::vector<double>& ends) {
    std::vector<TestMember> members;
    size_t at = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t end = i + 1 < names.size() ? static_cast<size_t>(ends[i] * 32768) : data.size();
        members.push_back({names[i], data.substr(at, end - at)});
        at = end;
    }
    return members;
}

std::vector<size_t> Frames(const std::vector<double>& cuts) {
    std::vector<size_t> out;
    for (const double c : cuts) out.push_back(static_cast<size_t>(c * 32768));
    return out;
}

void WriteSeed(const std::string& path, const std::vector<std::string>& cabinets, uint8_t options) {
    std::string seed;
    for (const std::string& c : cabinets) seed += c;
    WriteFile(path, seed + static_cast<char>(options));
}

// A folder's uncompressed data, read back through a single cabinet holding
// one member over all of it.
std::string FolderData(const StoredFolder& folder, const std::string& scratch) {
    WriteFile(scratch + "/all.cab",
              CutCabinetSet(folder, {{"all", std::string(folder.size, '\0')}}, {}, SetFields(1, 0))[0]);
    const RunResult r = RunTsktool({"extract", scratch + "/all.cab", scratch + "/all"});
    if (r.status != 0) throw std::runtime_error(r.err);
    return ReadFile(scratch + "/all/all");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: make_set_seeds CORPUS PICTURES OUT\n", stderr);
        return 2;
    }
    const std::string corpus = argv[1], pictures = argv[2], out = argv[3];
    const std::string sets = out + "/cabinet_set", previews = out + "/tsktool_preview";
    std::filesystem::create_directories(sets);
    std::filesystem::create_directories(previews);
    ScratchFolder scratch;

    // Options of fuzz_cabinet_set and fuzz_tsktool_preview.
    constexpr uint8_t kLong = 1, kSecond = 2, kDescriptor = 4, kHandler = 8, kTwice = 16;
    constexpr uint8_t kStart = 1, kSize = 2, kExists = 4, kPreviewLong = 8;

    // Layouts in frames: the member ends and the cuts between cabinets.
    struct Layout {
        const char* name;
        std::vector<double> ends, cuts;
        uint8_t options;
    };
    const Layout layouts[] = {
        // The first member ends in the block split between p2 and p3, the
        // second starts in p2.
        {"split-middle", {1.2, 2.6}, {0.5, 1.6}, 0},
        // Decoding the end of "a" reads ahead into the block split with p2:
        // filler, then the decoder's state put back for "b".
        {"filler", {6.5, 9.5}, {7.6}, kHandler | kTwice},
        {"four", {1.5, 13.2}, {3.3, 7.5, 11.7}, kLong | kDescriptor},
        {"from-second", {1.2, 2.6}, {0.5, 1.6}, kSecond | kLong},
    };
    const struct {
        const char* name;
        const char* path;
    } sources[] = {
        {"lzx", "/cab/cabextract/cabs/large-files-cab.cab"},
        {"quantum", "/cab/cabextract/bugs/cve-2010-2801-qtm-flush.cab"},
    };
    for (const auto& s : sources) {
        const StoredFolder folder = ReadFirstFolder(ReadFile(corpus + s.path), 16);
        const std::string data = FolderData(folder, scratch.Path());
        for (const Layout& l : layouts) {
            const auto members = Slices(data, {"a", "b", "c"}, l.ends);
            WriteSeed(sets + "/" + s.name + "-" + l.name,
                      CutCabinetSet(folder, members, Frames(l.cuts), SetFields(l.cuts.size() + 1, 0)), l.options);
        }
        // The pictures' names on the folder's data: the tool unpacks them
        // across the set, then finds no picture in them.
        const auto members = Slices(data, {"readme.txt", "0stwater.002", "tdywater.001"}, {1.2, 2.6});
        WriteSeed(previews + "/" + s.name + "-split-middle",
                  CutCabinetSet(folder, members, Frames({0.5, 1.6}), SetFields(3, 0)), kStart | kPreviewLong);
        const auto filler = Slices(data, {"0stwater.002", "tdywater.001", "readme.txt"}, {6.5, 9.5});
        WriteSeed(previews + "/" + s.name + "-filler", CutCabinetSet(folder, filler, Frames({7.6}), SetFields(2, 0)),
                  kStart);
    }

    const std::vector<TestMember> stored = {{"a", Bytes(40000, 1)}, {"b", Bytes(20000, 2)}, {"c", Bytes(5000, 3)}};
    const std::vector<TestMember> theme = {{"readme.txt", Bytes(40000, 3)},
                                           {"0stwater.002", ReadFile(pictures + "/0stwater.002")},
                                           {"tdywater.001", ReadFile(pictures + "/tdywater.001")}};
    for (const uint16_t compression : {0, 1}) {
        const std::string name = compression ? "mszip-split-middle" : "stored-split-middle";
        WriteSeed(sets + "/" + name, MakeCabinetSet(stored, {16000, 50000}, SetFields(3, compression)), 0);
        WriteSeed(previews + "/" + name, MakeCabinetSet(theme, {16000, 41000}, SetFields(3, compression)),
                  compression ? kSize | kExists : kStart);
    }
    return 0;
}

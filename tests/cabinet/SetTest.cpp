// Cabinet sets extracted by the reader from files: folders continued over
// two to four cabinets, stored, MSZIP, LZX and Quantum, the next cabinet
// opened only when a member reaches into it; sets under long folders; and
// the failures of a set (missing or foreign successor, corrupt rest of a
// split block) after the earlier members, which never leave a member cut
// short under its name.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "CabSTComps.h"
#include "CabTestUtil.h"

namespace tsk::test {
namespace {

constexpr uint16_t kStored = 0, kMszip = 1;

// Cabinet i of a set named p1.cab, p2.cab, ...: each names its neighbours.
std::vector<TestCabinet> SetFields(size_t count, uint16_t compression, uint16_t setID = 0x4242,
                                   bool checksums = false) {
    std::vector<TestCabinet> cabs(count);
    for (size_t i = 0; i < count; ++i) {
        cabs[i].setID = setID;
        cabs[i].index = static_cast<uint16_t>(i);
        cabs[i].compression = {compression};
        cabs[i].checksums = checksums;
        if (i > 0) cabs[i].prevName = "p" + std::to_string(i) + ".cab";
        if (i + 1 < count) cabs[i].nextName = "p" + std::to_string(i + 2) + ".cab";
    }
    return cabs;
}

struct Outcome {
    std::string error;
    std::map<std::string, std::string> tree;
    std::vector<int> nextErrors;  // fdie of each next-cabinet request
};

// Extracts the cabinet into out, refusing a next cabinet asked for again.
Outcome ExtractFrom(const std::string& cab, const std::string& out) {
    Outcome o;
    TSTCabReader reader;
    reader.OnNextCabinet = [&](TSTCabReader*, const std::string&, const std::string&, std::string&, TFDIERROR error,
                               bool& abort) {
        o.nextErrors.push_back(error);
        abort = error != FDIERROR_NONE;
    };
    try {
        reader.ExtractCabinet(cab, out);
    } catch (const ESTCabinet& e) {
        o.error = e.Message;
    }
    o.tree = ReadTree(out);
    return o;
}

Outcome Extract(const ScratchFolder& dir) { return ExtractFrom(dir / "p1.cab", dir / "out"); }

void WriteSet(const ScratchFolder& dir, const std::vector<std::string>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) WriteFile(dir / ("p" + std::to_string(i + 1) + ".cab"), parts[i]);
}

struct SetCase {
    const char* what;
    std::vector<TestMember> members;
    std::vector<size_t> cuts;
};

const SetCase kSets[] = {
    {"two cabinets", {{"a", Bytes(30000, 1)}, {"b", Bytes(50000, 2)}, {"c", Bytes(9000, 3)}}, {50000}},
    // One folder continued both ways: "c" starts inside the middle cabinet's
    // continued folder and goes on in the third.
    {"three cabinets",
     {{"a", Bytes(20000, 4)}, {"b", Bytes(60000, 5)}, {"c", Bytes(50000, 6)}, {"d", Bytes(10000, 7)}},
     {50000, 100000}},
    // The middle cabinets hold nothing but a part of "b".
    {"four cabinets, a member through all",
     {{"a", Bytes(10000, 8)}, {"b", Bytes(150000, 9)}, {"c", Bytes(5000, 10)}},
     {40000, 80000, 120000}},
    // "a" ends in the block split between p2 and p3, so finishing it reaches
    // p3; "b" starts in p2 all the same and must be read from there.
    {"a member ending in a block split with the third cabinet",
     {{"a", Bytes(40000, 14)}, {"b", Bytes(20000, 15)}, {"c", Bytes(5000, 16)}},
     {16000, 50000}},
};

TEST(SetTest, EveryMemberOfAContinuedFolderIsWritten) {
    for (const uint16_t compression : {kStored, kMszip})
        for (const auto& c : kSets) {
            const std::string what = std::string(c.what) + (compression ? ", MSZIP" : ", stored");
            ScratchFolder dir;
            WriteSet(dir, MakeCabinetSet(c.members, c.cuts, SetFields(c.cuts.size() + 1, compression)));
            Outcome o = Extract(dir);
            EXPECT_EQ(o.error, "") << what;
            EXPECT_EQ(o.tree.size(), c.members.size()) << what;
            for (const auto& m : c.members) EXPECT_TRUE(o.tree[m.name] == m.data) << what << ": " << m.name;
        }
}

// p1 of a two-part set: "a" lies wholly in it, "b" goes on in p2.
const std::vector<TestMember> kPair = {{"a", Bytes(30000, 11)}, {"b", Bytes(40000, 12)}};
constexpr size_t kPairCut = 50000;

TEST(SetTest, MissingOrForeignSuccessorFailsAfterTheMembersBeforeIt) {
    for (const uint16_t compression : {kStored, kMszip}) {
        const auto parts = MakeCabinetSet(kPair, {kPairCut}, SetFields(2, compression));
        const auto foreign = MakeCabinetSet(kPair, {kPairCut}, SetFields(2, compression, 0x1234));
        const struct {
            const char* what;
            const char* name;  // of the file holding `second`
            std::string second;
            std::vector<int> nextErrors;
        } cases[] = {
            {"missing", "p2.cab", "", {FDIERROR_NONE, FDIERROR_CABINET_NOT_FOUND}},
            {"renamed", "p2-renamed.cab", parts[1], {FDIERROR_NONE, FDIERROR_CABINET_NOT_FOUND}},
            {"another set's", "p2.cab", foreign[1], {FDIERROR_NONE, FDIERROR_WRONG_CABINET}},
            {"not a cabinet", "p2.cab", "just text", {FDIERROR_NONE, FDIERROR_NOT_A_CABINET}},
        };
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (compression ? ", MSZIP" : ", stored");
            ScratchFolder dir;
            WriteFile(dir / "p1.cab", parts[0]);
            if (!c.second.empty()) WriteFile(dir / c.name, c.second);
            // The member cut short never replaces what stood under its name.
            std::filesystem::create_directory(dir / "out");
            WriteFile(dir / "out/b", "old b");
            Outcome o = Extract(dir);
            EXPECT_EQ(o.error, "FDI aborted [0x000B]") << what;
            EXPECT_EQ(o.nextErrors, c.nextErrors) << what;
            EXPECT_EQ(o.tree.size(), 2u) << what << ": nothing left beside a and b";
            EXPECT_TRUE(o.tree["a"] == kPair[0].data) << what;
            EXPECT_TRUE(o.tree["b"] == "old b") << what << ": b is as it was";
        }
    }
}

// A set under a folder whose path the library's 256-byte fields cannot hold
// unpacks as it does under a short one: chained after a whole cabinet, and
// through a folder continued over three.
TEST(SetTest, SetsUnderALongFolderAreWhole) {
    const std::vector<TestMember> tail = {{"z", Bytes(700, 13)}};
    const struct {
        const char* what;
        std::vector<std::string> parts;
    } cases[] = {
        {"announced successor",
         {MakeCabinet(kPair, {.setID = 7, .nextName = "p2.cab"}),
          MakeCabinet(tail, {.setID = 7, .index = 1, .prevName = "p1.cab"})}},
        {"continued folder", MakeCabinetSet(kSets[1].members, kSets[1].cuts, SetFields(3, kMszip))},
    };
    for (const auto& c : cases) {
        ScratchFolder shortDir;
        WriteSet(shortDir, c.parts);
        const Outcome expected = Extract(shortDir);
        ASSERT_EQ(expected.error, "") << c.what;

        ScratchFolder top;
        const std::string longDir =
            top / (std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(80, 'f'));
        std::filesystem::create_directories(longDir);
        ASSERT_GT(longDir.size(), 300u);
        for (size_t i = 0; i < c.parts.size(); ++i)
            WriteFile(longDir + "/p" + std::to_string(i + 1) + ".cab", c.parts[i]);
        const Outcome o = ExtractFrom(longDir + "/p1.cab", top / "out");
        EXPECT_EQ(o.error, "") << c.what;
        EXPECT_TRUE(o.tree == expected.tree) << c.what;
        EXPECT_EQ(o.nextErrors, expected.nextErrors) << c.what;
    }
}

// Where the first data block's data begins (a cabinet without reserves).
size_t FirstBlockData(const std::string& cab) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(cab[i])); };
    size_t at = 36;
    const int names = ((byte(30) & 1) ? 2 : 0) + ((byte(30) & 2) ? 2 : 0);
    for (int i = 0; i < names; ++i) at = cab.find('\0', at) + 1;
    return (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24) + 8;
}

// Text, so that MSZIP blocks hold Huffman codes rather than stored bytes.
std::string Text(size_t size, uint32_t seed) {
    std::string t;
    for (uint32_t i = 0; t.size() < size; ++i) t += "line " + std::to_string((i * 7919 + seed) % 10007) + "\n";
    return t.substr(0, size);
}

TEST(SetTest, CorruptRestOfASplitBlockIsReported) {
    const std::vector<TestMember> members = {{"a", Text(30000, 1)}, {"b", Text(90000, 2)}};
    const struct {
        uint16_t compression;
        bool checksums;
        const char* error;
    } cases[] = {
        {kStored, true, "Cabinet file is corrupt [0x0004]"},
        {kMszip, true, "Cabinet file is corrupt [0x0004]"},
        {kMszip, false, "Failure decompressing data from a cabinet file [0x0007]"},
    };
    for (const auto& c : cases) {
        auto parts = MakeCabinetSet(members, {kPairCut}, SetFields(2, c.compression, 0x4242, c.checksums));
        std::string& p2 = parts[1];
        const size_t data = FirstBlockData(p2);
        for (size_t i = data + 4; i < data + 40; ++i) p2[i] = static_cast<char>(0xFF);
        ScratchFolder dir;
        WriteSet(dir, parts);
        Outcome o = Extract(dir);
        EXPECT_EQ(o.error, c.error) << c.compression << c.checksums;
        EXPECT_TRUE(o.tree["a"] == members[0].data) << c.compression << c.checksums;
    }
}

// LZX and Quantum sets are cut from corpus cabinets: their first 16 blocks,
// dealt out to new cabinets whose member tables are written here. Member
// ends and cuts are in blocks of 32768 bytes; 16 is the folder's end.
struct CutCase {
    const char* what;
    std::vector<double> ends;
    std::vector<double> cuts;
};

const CutCase kCutSets[] = {
    {"two cabinets", {4.2, 9.5, 16}, {7.6}},
    // libmspack's input buffer holds more than the middle cabinet's blocks.
    {"three cabinets, a small middle one", {2.5, 4.1, 11.3, 14.2, 16}, {3, 13}},
    {"four cabinets, a member through all", {1.5, 13.2, 16}, {3.3, 7.5, 11.7}},
    // The decoder goes a frame past a member that ends on a frame's end,
    // here into a block split between the cabinets.
    {"a member that ends on a frame's end before a split block", {6, 9.5, 16}, {6.5}},
    // "a" ends in the block split between p2 and p3; "b" starts in p2.
    {"a member ending in a block split with the third cabinet", {1.2, 2.6, 16}, {0.5, 1.6}},
};

struct CorpusFolder {
    const char* what;
    StoredFolder folder;
    std::string data;  // what it unpacks to
};

std::vector<CorpusFolder> CorpusFolders() {
    const struct {
        const char* what;
        const char* path;
    } sources[] = {
        {"LZX", "/cab/cabextract/cabs/large-files-cab.cab"},
        {"Quantum", "/cab/cabextract/bugs/cve-2010-2801-qtm-flush.cab"},
    };
    std::vector<CorpusFolder> out;
    for (const auto& s : sources) {
        CorpusFolder f{s.what, ReadFirstFolder(ReadFile(CorpusDir() + s.path), 16), {}};
        // A single cabinet with one member over the whole folder tells what
        // it holds.
        const std::vector<TestMember> all = {{"all", std::string(f.folder.size, '\0')}};
        ScratchFolder dir;
        WriteFile(dir / "p1.cab", CutCabinetSet(f.folder, all, {}, SetFields(1, 0))[0]);
        Outcome o = Extract(dir);
        if (!o.error.empty() || o.tree["all"].size() != f.folder.size)
            throw std::runtime_error(std::string(s.what) + " folder: " + o.error);
        f.data = o.tree["all"];
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<TestMember> Slices(const std::string& data, const std::vector<double>& ends) {
    std::vector<TestMember> members;
    size_t at = 0;
    for (const double e : ends) {
        const size_t end = std::min(data.size(), static_cast<size_t>(e * 32768));
        members.push_back({std::string(1, static_cast<char>('a' + members.size())), data.substr(at, end - at)});
        at = end;
    }
    return members;
}

std::vector<size_t> Offsets(const std::vector<double>& cuts) {
    std::vector<size_t> out;
    for (const double c : cuts) out.push_back(static_cast<size_t>(c * 32768));
    return out;
}

TEST(SetTest, LzxAndQuantumSetsWriteEveryMemberInOrder) {
    if (CorpusDir().empty()) GTEST_SKIP() << "conformance corpus absent";
    for (const auto& f : CorpusFolders())
        for (const auto& c : kCutSets) {
            const std::string what = std::string(c.what) + ", " + f.what;
            const auto members = Slices(f.data, c.ends);
            ScratchFolder dir;
            WriteSet(dir, CutCabinetSet(f.folder, members, Offsets(c.cuts), SetFields(c.cuts.size() + 1, 0)));
            Outcome o = Extract(dir);
            EXPECT_EQ(o.error, "") << what;
            EXPECT_EQ(o.tree.size(), members.size()) << what;
            for (const auto& m : members) EXPECT_TRUE(o.tree[m.name] == m.data) << what << ": " << m.name;
            // Each cabinet is asked for once, when a member reaches into it.
            EXPECT_EQ(o.nextErrors, std::vector<int>(c.cuts.size(), FDIERROR_NONE)) << what;
        }
}

TEST(SetTest, LzxAndQuantumSetsWithoutTheirSuccessorKeepTheMembersBefore) {
    if (CorpusDir().empty()) GTEST_SKIP() << "conformance corpus absent";
    for (const auto& f : CorpusFolders()) {
        // "a" lies wholly in p1, "b" goes on in the missing p2.
        const auto members = Slices(f.data, {4.2, 16});
        ScratchFolder dir;
        WriteFile(dir / "p1.cab", CutCabinetSet(f.folder, members, Offsets({7.6}), SetFields(2, 0))[0]);
        std::filesystem::create_directory(dir / "out");
        WriteFile(dir / "out/b", "old b");
        Outcome o = Extract(dir);
        EXPECT_EQ(o.error, "FDI aborted [0x000B]") << f.what;
        EXPECT_EQ(o.tree.size(), 2u) << f.what << ": nothing left beside a and b";
        EXPECT_TRUE(o.tree["a"] == members[0].data) << f.what;
        EXPECT_TRUE(o.tree["b"] == "old b") << f.what << ": b is as it was";
    }
}

// The corpus LZX folder, 449 blocks, dealt out to 100 cabinets: the folder
// is decoded once across the set, so no cabinet is opened again once the
// chain has gone on past the next one (decoding the folder again from its
// start would open the first cabinet again), and each is asked for once.
TEST(SetTest, LongLzxSetIsDecodedOnce) {
    if (CorpusDir().empty()) GTEST_SKIP() << "conformance corpus absent";
    std::vector<TestMember> members;
    ScratchFolder dir;
    WriteSet(dir, DealtLzxSet(CorpusDir() + "/cab/cabextract/cabs/large-files-cab.cab", 100, members));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_OPEN), 0);
    Outcome o = Extract(dir);
    std::vector<int> opened;  // cabinet numbers, in order
    alignas(inotify_event) char events[1 << 16];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->len > 0 && e->name[0] == 'p') opened.push_back(std::atoi(e->name + 1));
            at += sizeof(inotify_event) + e->len;
        }
    ::close(watch);

    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.tree.size(), members.size());
    for (const auto& m : members) EXPECT_TRUE(o.tree[m.name] == m.data) << m.name;
    EXPECT_EQ(o.nextErrors, std::vector<int>(99, FDIERROR_NONE));
    int furthest = 0;
    for (const int cab : opened) {
        EXPECT_GE(cab, furthest - 1) << "p" << cab << ".cab opened again after p" << furthest << ".cab";
        furthest = std::max(furthest, cab);
    }
    EXPECT_EQ(furthest, 100);
}

}  // namespace
}  // namespace tsk::test

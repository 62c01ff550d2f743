// The reader against cabextract (the same engine, another front end) on the
// public corpus, on gcab-made cabinets and on our own built sets; malformed
// cabinets end in a clean ESTCabinet and write nothing outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "CabSTComps.h"
#include "CabSTConsts.h"
#include "CabTestUtil.h"

namespace tsk::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> tree;
};

Outcome Ours(const std::string& cabinet, const std::string& dest) {
    Outcome o;
    TSTCabReader reader;
    try {
        reader.ExtractCabinet(cabinet, dest);
        o.ok = true;
    } catch (const ESTCabinet& e) {
        o.error = e.Message;
    }
    o.tree = ReadTree(dest);
    return o;
}

Outcome Theirs(const std::string& cabinet, const std::string& dest) {
    Outcome o;
    fs::create_directories(dest);
    o.ok = RunQuietly({"cabextract", "-q", "-d", dest, cabinet}) == 0;
    o.tree = ReadTree(dest);
    return o;
}

bool Ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// cabextract turns names that are not UTF-8 into UTF-8 and we keep the
// stored bytes, so such members are compared by contents only.
void ExpectSameMembers(const std::map<std::string, std::string>& ours, const std::map<std::string, std::string>& theirs,
                       const std::string& what) {
    auto split = [](const std::map<std::string, std::string>& tree) {
        std::map<std::string, std::string> named;
        std::multiset<std::string> other;
        for (const auto& [name, data] : tree) {
            if (Ascii(name))
                named[name] = data;
            else
                other.insert(data);
        }
        return std::make_pair(named, other);
    };
    const auto [ourNamed, ourOther] = split(ours);
    const auto [theirNamed, theirOther] = split(theirs);
    EXPECT_EQ(ourNamed.size(), theirNamed.size()) << what;
    for (const auto& [name, data] : theirNamed) {
        auto it = ourNamed.find(name);
        if (it == ourNamed.end())
            ADD_FAILURE() << what << ": " << name << " missing";
        else
            EXPECT_TRUE(it->second == data) << what << ": " << name << " differs";
    }
    EXPECT_TRUE(ourOther == theirOther) << what << ": members with non-ASCII names differ";
}

bool IsLibraryMessage(const std::string& message) {
    for (const char* text : SFDIErrorTexts)
        if (message.rfind(std::string(text) + " [0x", 0) == 0) return true;
    return false;
}

bool IsSetMember(const std::string& cabinet) {
    const std::string head = ReadFile(cabinet).substr(0, 36);
    return head.size() == 36 && head.compare(0, 4, "MSCF") == 0 && (head[30] & 3) != 0;
}

class CorpusTest : public ::testing::Test {
protected:
    void SetUp() override {
        corpus = CorpusDir();
        if (corpus.empty()) GTEST_SKIP() << "conformance corpus not found at " << TSK_CORPUS_DIR;
        if (!HaveProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed";
        corpus += "/cab";
    }
    std::string corpus;
};

// Cabinets that hold other cabinets inside other data: cabextract searches
// them out; a cabinet reader reads the cabinet a file begins with. And
// cabinets whose hostile or invalid names cabextract rewrites.
const std::set<std::string> kNotComparable = {"search.cab", "search_basic.cab", "search_tricky1.cab",
                                              "dirwalk-vulns.cab", "utf8-stresstest.cab"};

TEST_F(CorpusTest, EveryCabinetAgreesWithCabextractOrFailsCleanly) {
    std::vector<std::string> cabinets;
    for (const auto& e : fs::recursive_directory_iterator(corpus))
        if (e.path().extension() == ".cab") cabinets.push_back(e.path().string());
    std::sort(cabinets.begin(), cabinets.end());
    ASSERT_GT(cabinets.size(), 100u);
    size_t compared = 0;
    for (const auto& cabinet : cabinets) {
        const std::string name = fs::path(cabinet).filename().string();
        const std::string what = fs::relative(cabinet, corpus).string();
        ScratchFolder sandbox;
        const Outcome ours = Ours(cabinet, sandbox / "ours");
        // Nothing lands beside the destination, whatever the cabinet holds.
        for (const auto& e : fs::directory_iterator(sandbox.Path())) EXPECT_EQ(e.path().filename(), "ours") << what;
        if (!ours.ok) {
            EXPECT_TRUE(IsLibraryMessage(ours.error)) << what << ": " << ours.error;
        }

        const Outcome theirs = Theirs(cabinet, sandbox / "theirs");
        if (!theirs.ok || IsSetMember(cabinet) || kNotComparable.count(name)) continue;
        EXPECT_TRUE(ours.ok) << what << ": " << ours.error;
        ExpectSameMembers(ours.tree, theirs.tree, what);
        ++compared;
    }
    EXPECT_GE(compared, 35u);
}

TEST_F(CorpusTest, HostilePathsStayInside) {
    const std::string cabinet = corpus + "/cabextract/cabs/dirwalk-vulns.cab";
    ScratchFolder sandbox;
    const std::string dest = sandbox / "ours";
    // Where each member would go: below the destination, never through "..".
    TSTCabReader reader;
    std::vector<std::string> proposed;
    reader.OnCopyFile = [&](TSTCabReader*, const std::string&, int32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                            std::string& dst, bool&) {
        proposed.push_back(dst);
        dst.clear();
    };
    reader.ExtractCabinet(cabinet, dest);
    std::istringstream lines(ReadFile(corpus + "/cabextract/cabs/dirwalk-vulns.txt"));
    size_t usable = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::replace(line.begin(), line.end(), '\\', '/');
        const bool parent = ("/" + line + "/").find("/../") != std::string::npos;
        if (!parent && line.find_first_not_of('/') != std::string::npos) ++usable;
    }
    EXPECT_EQ(proposed.size(), usable);
    for (const auto& p : proposed) {
        EXPECT_EQ(p.rfind(dest + "/", 0), 0u) << p;
        EXPECT_EQ(("/" + p + "/").find("/../"), std::string::npos) << p;
        EXPECT_NE(p.substr(dest.size() + 1, 1), "/") << p;
    }

    // Extracted for real, the cabinet fails where a member's folder is an
    // earlier member's file, and nothing is written outside the destination.
    const Outcome ours = Ours(cabinet, dest);
    EXPECT_EQ(ours.error, "FDI aborted [0x000B].\r\nNot a directory [0x0014].");
    EXPECT_EQ(ReadTree(sandbox.Path()).size(), ours.tree.size());
    EXPECT_FALSE(ours.tree.empty());
}

TEST_F(CorpusTest, SetsAcrossSeveralFiles) {
    const struct {
        const char* first;
        const char* peer;  // cabextract's run giving the same members
    } cases[] = {
        {"cabextract/cabs/split-1.cab", "cabextract/cabs/split-1.cab"},
        {"libarchive/test_read_format_cab_multi.p1.cab", "libarchive/test_read_format_cab_multi.p1.cab"},
    };
    for (const auto& c : cases) {
        ScratchFolder sandbox;
        const Outcome ours = Ours(corpus + "/" + c.first, sandbox / "ours");
        const Outcome theirs = Theirs(corpus + "/" + c.peer, sandbox / "theirs");
        ASSERT_TRUE(ours.ok) << c.first << ": " << ours.error;
        ASSERT_TRUE(theirs.ok);
        ExpectSameMembers(ours.tree, theirs.tree, c.first);
    }

    // Started in the middle, the reader extracts from there on.
    ScratchFolder sandbox;
    const Outcome ours = Ours(corpus + "/cabextract/cabs/split-4.cab", sandbox / "ours");
    const Outcome theirs = Theirs(corpus + "/cabextract/cabs/split-1.cab", sandbox / "theirs");
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_EQ(ours.tree.size(), 2u);
    for (const auto& [name, data] : ours.tree) EXPECT_TRUE(theirs.tree.at(name) == data) << name;
}

TEST_F(CorpusTest, SetWhoseStoredNamesDifferFromTheFiles) {
    // The parts name each other "cabd_multi_basic_ptN.cab": copies under those
    // names make a set both tools can follow.
    ScratchFolder sandbox;
    for (int i = 1; i <= 5; ++i)
        fs::copy_file(corpus + "/libmspack-cabd/multi_basic_pt" + std::to_string(i) + ".cab",
                      sandbox / ("cabd_multi_basic_pt" + std::to_string(i) + ".cab"));
    const Outcome ours = Ours(sandbox / "cabd_multi_basic_pt1.cab", sandbox / "ours");
    const Outcome theirs = Theirs(sandbox / "cabd_multi_basic_pt1.cab", sandbox / "theirs");
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_EQ(ours.tree.size(), 3u);
    ExpectSameMembers(ours.tree, theirs.tree, "multi_basic");

    // Under their own names, the successor cannot be found: the member
    // continued there cannot be completed.
    ScratchFolder plain;
    EXPECT_EQ(Ours(corpus + "/libmspack-cabd/multi_basic_pt1.cab", plain / "ours").error, "FDI aborted [0x000B]");
}

class FixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed";
    }
};

TEST_F(FixtureTest, GcabCabinetsAgreeWithCabextract) {
    ScratchFolder sandbox;
    const Outcome mszip = Ours(DataDir() + "/theme-mszip.cab", sandbox / "mszip");
    const Outcome stored = Ours(DataDir() + "/theme-stored.cab", sandbox / "stored");
    const Outcome theirs = Theirs(DataDir() + "/theme-mszip.cab", sandbox / "theirs");
    ASSERT_TRUE(mszip.ok && stored.ok) << mszip.error << stored.error;
    EXPECT_EQ(mszip.tree.size(), 3u);
    EXPECT_TRUE(mszip.tree == theirs.tree);
    EXPECT_TRUE(stored.tree == theirs.tree);
}

TEST_F(FixtureTest, LargeGcabCabinetAgreesWithCabextract) {
    if (!HaveProgram("gcab")) GTEST_SKIP() << "gcab is not installed";
    ScratchFolder sandbox;
    fs::create_directories(sandbox / "src");
    // Several MSZIP blocks: incompressible bytes, text and an empty member.
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + " of a theme package\n";
    WriteFile(sandbox / "src/random.bin", Bytes(300000, 99));
    WriteFile(sandbox / "src/text.txt", text);
    WriteFile(sandbox / "src/empty", "");
    for (const char* flags : {"-cnz", "-cn"}) {
        const std::string cab = sandbox / (std::string("big") + flags + ".cab");
        ASSERT_EQ(RunQuietly({"gcab", flags, cab, sandbox / "src/random.bin", sandbox / "src/text.txt",
                              sandbox / "src/empty"}),
                  0);
        const Outcome ours = Ours(cab, sandbox / (std::string("ours") + flags));
        const Outcome theirs = Theirs(cab, sandbox / (std::string("theirs") + flags));
        ASSERT_TRUE(ours.ok) << ours.error;
        EXPECT_EQ(ours.tree.size(), 3u);
        EXPECT_TRUE(ours.tree == theirs.tree) << flags;
    }
}

TEST_F(FixtureTest, BuiltSetsAgreeWithCabextract) {
    // Our writer of sets is checked against cabextract, so that the library
    // tests built on it test the library and not the writer.
    ScratchFolder sandbox;
    const std::vector<TestMember> members = {{"a", Bytes(40000, 6)}, {"b", Bytes(80000, 7)}, {"c", Bytes(5000, 8)}};
    const auto parts = MakeCabinetSet(members, {50000, 100000},
                                      {{.nextName = "s2.cab"},
                                       {.index = 1, .prevName = "s1.cab", .nextName = "s3.cab"},
                                       {.index = 2, .prevName = "s2.cab"}});
    for (size_t i = 0; i < parts.size(); ++i)
        WriteFile(sandbox / std::string("s1.cab").replace(1, 1, std::to_string(i + 1)), parts[i]);
    const Outcome ours = Ours(sandbox / "s1.cab", sandbox / "ours");
    const Outcome theirs = Theirs(sandbox / "s1.cab", sandbox / "theirs");
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_TRUE(theirs.ok);
    // cabextract (libmspack) drops members that begin in a continued folder
    // of a later cabinet, "c" here; we extract it too.
    EXPECT_EQ(theirs.tree.size(), 2u);
    EXPECT_EQ(ours.tree.size(), 3u);
    for (const auto& [name, data] : theirs.tree) EXPECT_TRUE(ours.tree.at(name) == data) << name;
    EXPECT_TRUE(ours.tree.at("c") == members[2].data);
}

}  // namespace
}  // namespace tsk::test

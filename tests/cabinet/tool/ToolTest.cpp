// tsktool's cabinet commands: `info` on a cabinet and `extract`.
#include <gtest/gtest.h>

#include <filesystem>

#include "CabTestUtil.h"

namespace tsk::test {
namespace {

TEST(ToolTest, InfoListsTheMembers) {
    const RunResult r = RunTsktool({"info", DataDir() + "/theme-mszip.cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    // All three members share this tail: the same timestamp, attributes 32, folder 0 and MSZIP, so
    // the entries differ only in name and size.
    const std::string member = R"(, "date": "2004-06-15", "time": "13:45:30", "attributes": 32, "folder": 0, )"
                               R"("compression": "MSZIP"})";
    // The whole stdout is compared byte for byte, with key order and the final newline. The
    // doubled backslash is the JSON escape of the single backslash in the stored name
    // sub\readme.txt.
    EXPECT_EQ(r.out, R"({"format": "CAB", "size": 5035, "setID": 0, "cabinetIndex": 0, )"
                     R"("folders": [{"compression": "MSZIP", "dataBlocks": 2}], "members": [)"
                     R"({"name": "tdywater.001", "size": 40000)" +
                         member + R"(, {"name": "0stwater.002", "size": 3000)" + member +
                         R"(, {"name": "sub\\readme.txt", "size": 21)" + member + "]}\n");
}

TEST(ToolTest, InfoOnASetMemberAndOnDamage) {
    ScratchFolder tmp;
    // Member "a" is 40000 bytes cut at 30000, so it starts in one.cab and goes on in two.cab. Its
    // attributes 0x61 must print as 97, and two.cab's compression 0x1503 must print as LZX.
    const auto parts = MakeCabinetSet({{"a", Bytes(40000, 1), 0, 0x61}, {"b", Bytes(1000, 2)}}, {30000},
                                      {{.setID = 9, .nextName = "two.cab"},
                                       {.setID = 9, .index = 1, .prevName = "one.cab", .compression = {0x1503}}});
    // Only two.cab is written, so info reads it alone, without its predecessor.
    WriteFile(tmp / "two.cab", parts[1]);
    RunResult r = RunTsktool({"info", tmp / "two.cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"("setID": 9, "cabinetIndex": 1, "previousCabinet": "one.cab", )"), std::string::npos);
    // 65533 is the CAB format's folder index for a member continued from the previous cabinet.
    EXPECT_NE(r.out.find(R"({"name": "a", "size": 40000, "date": "2004-06-15", "time": "13:45:30", )"
                         R"("attributes": 97, "folder": 65533, "compression": "LZX"})"),
              std::string::npos)
        << r.out;

    // A 50-byte prefix of a valid cabinet makes info exit with 1 and print the library error on
    // stderr, prefixed by the tool name and the path.
    WriteFile(tmp / "cut.cab", parts[1].substr(0, 50));
    r = RunTsktool({"info", tmp / "cut.cab"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tsktool: " + tmp / "cut.cab" + ": Cabinet file is corrupt [0x0004].\n");
}

TEST(ToolTest, ExtractWritesAndListsEveryMember) {
    ScratchFolder tmp;
    const RunResult r = RunTsktool({"extract", DataDir() + "/theme-stored.cab", tmp / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Extract prints each written path in member order, and the stored backslash becomes a
    // subfolder.
    EXPECT_EQ(r.out, tmp / "out/tdywater.001\n" + tmp / "out/0stwater.002\n" + tmp / "out/sub/readme.txt\n");
    EXPECT_EQ(ReadTree(tmp / "out").size(), 3u);

    const RunResult missing = RunTsktool({"extract", tmp / "none.tsk", tmp / "out"});
    EXPECT_EQ(missing.status, 1);
    // A missing input gives the library's not-found error followed by the operating system's own
    // error.
    EXPECT_EQ(missing.err,
              "tsktool: " + tmp / "none.tsk" + ": Cabinet not found [0x0001]. No such file or directory [0x0002].\n");
    // Without an output folder, extract exits with 2, apart from the 1 of a failed extraction.
    EXPECT_EQ(RunTsktool({"extract", tmp / "none.tsk"}).status, 2);
}

// A chained package in a folder whose path is longer than the cabinet
// library's fields: every member, as from a short folder.
TEST(ToolTest, ExtractFollowsAChainUnderALongFolder) {
    ScratchFolder tmp;
    // Two 150-character components put the cabinets' folder path over 300 bytes.
    const std::string dir = tmp / (std::string(150, 'd') + "/" + std::string(150, 'e'));
    std::filesystem::create_directories(dir);
    // a.tsk names b.tsk as its successor, so b is found through that name and not through a .cab
    // extension.
    WriteFile(dir + "/a.tsk", MakeCabinet({{"a", Bytes(3000, 1)}}, {.setID = 3, .nextName = "b.tsk"}));
    WriteFile(dir + "/b.tsk", MakeCabinet({{"b", Bytes(2000, 2)}}, {.setID = 3, .index = 1, .prevName = "a.tsk"}));
    const RunResult r = RunTsktool({"extract", dir + "/a.tsk", tmp / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tmp / "out/a\n" + tmp / "out/b\n");
}

// Three cabinets where "readme.txt" ends in the block split between the
// second and third, and the Start-menu picture starts in the second:
// finishing the readme reaches the third cabinet, yet the second is read for
// the picture.
TEST(ToolTest, ExtractAndPreviewFindEveryMemberOfASet) {
    ScratchFolder tmp;
    // A real picture and file are taken from the extracted sample package, so preview has genuine
    // image data to render.
    ASSERT_EQ(RunTsktool({"extract", std::string(TSK_TEST_DATA_DIR) + "/../../samples/grid.tsk", tmp / "theme"}).status,
              0);
    const std::vector<TestMember> members = {{"readme.txt", Bytes(40000, 3)},
                                             {"0stwater.002", ReadFile(tmp / "theme/0stwater.002")},
                                             {"tdywater.001", ReadFile(tmp / "theme/tdywater.001")}};
    // This guards against the sample yielding a near-empty picture, which would no longer reach
    // from p2 into the split block.
    ASSERT_GT(members[1].data.size(), 1000u);
    const std::vector<TestCabinet> names = {{.nextName = "p2.cab"},
                                            {.index = 1, .prevName = "p1.cab", .nextName = "p3.cab"},
                                            {.index = 2, .prevName = "p2.cab"}};
    const auto parts = MakeCabinetSet(members, {16000, 41000}, names);
    for (size_t i = 0; i < parts.size(); ++i) WriteFile(tmp / ("p" + std::to_string(i + 1) + ".cab"), parts[i]);

    const RunResult r = RunTsktool({"extract", tmp / "p1.cab", tmp / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto tree = ReadTree(tmp / "out");
    EXPECT_EQ(tree.size(), members.size());
    // count is checked first, so a missing member fails the expectation instead of at throwing.
    for (const auto& m : members) EXPECT_TRUE(tree.count(m.name) && tree.at(m.name) == m.data) << m.name;

    // Only the exit status is checked: preview must find the picture starting in p2 after the
    // chain has already reached p3.
    const RunResult preview = RunTsktool({"preview", tmp / "p1.cab", "--start", "-o", tmp / "start.png"});
    EXPECT_EQ(preview.status, 0) << preview.err;
}

}  // namespace
}  // namespace tsk::test

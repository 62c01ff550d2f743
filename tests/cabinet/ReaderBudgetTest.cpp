// What a package may make the reader write: members within the unpacking
// budgets, each to a new file that replaces its destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "CabSTComps.h"
#include "CabTestUtil.h"
#include "CabWriter.h"

namespace tsk::test {
namespace {

namespace fs = std::filesystem;

// The reason of a budget refusal, which comes in the form of every abort.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ESTCabinet& e) {
        EXPECT_EQ(e.ErrorCode, FDIERROR_USER_ABORT);
        EXPECT_EQ(e.ErrorType, EFBIG);
        const std::string head = "FDI aborted [0x000B].\r\n", tail = " [0x001B].";
        EXPECT_EQ(e.Message.rfind(head, 0), 0u) << e.Message;
        EXPECT_EQ(e.Message.substr(e.Message.size() - tail.size()), tail) << e.Message;
        return e.Message.substr(head.size(), e.Message.size() - head.size() - tail.size());
    }
    return "";
}

TEST(ReaderBudget, MembersBeyondABudgetAreRefusedBeforeTheyAreWritten) {
    const std::vector<TestMember> members = {
        {"a.txt", Bytes(10, 1)}, {"sub\\b.txt", Bytes(30, 2)}, {"c.txt", Bytes(5, 3)}};
    const struct {
        const char* name;
        int64_t member, total;
        std::string error;
        std::map<std::string, std::string> written;
    } cases[] = {
        {"a member past its budget",
         20,
         1000,
         "Member \"sub\\b.txt\" is larger than the 20 bytes one member may unpack to",
         {{"a.txt", members[0].data}}},
        {"members past the total",
         1000,
         39,
         "Member \"sub\\b.txt\" would take the package past the 39 bytes it may unpack to",
         {{"a.txt", members[0].data}}},
        {"members up to both",
         30,
         45,
         "",
         {{"a.txt", members[0].data}, {"sub/b.txt", members[1].data}, {"c.txt", members[2].data}}},
    };
    for (const auto& c : cases) {
        ScratchFolder tmp;
        WriteFile(tmp / "p.cab", MakeCabinet(members));
        TSTCabReader reader;
        reader.MemberBudget = c.member;
        reader.TotalBudget = c.total;
        EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(tmp / "p.cab", tmp / "out"); }), c.error) << c.name;
        // The members before stay; nothing of the refused one (not even its
        // folder), and no new file left behind.
        EXPECT_EQ(ReadTree(tmp / "out"), c.written) << c.name;
        EXPECT_EQ(fs::exists(tmp / "out/sub"), c.error.empty()) << c.name;
    }
}

// 64 MiB and a byte of zeros, compressed to a few hundred kilobytes.
TEST(ReaderBudget, DefaultBudgetOfAMember) {
    ScratchFolder tmp;
    {
        const std::string zeros = tmp / "zeros";
        WriteFile(zeros, "");
        fs::resize_file(zeros, kMaxUnpackMemberBytes + 1);
        TSTCabWriter writer(tmp / "big.cab");
        writer.AddFile(zeros, "big.bin");
        writer.Finish();
        fs::remove(zeros);
    }
    TSTCabReader reader;
    EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(tmp / "big.cab", tmp / "out"); }),
              "Member \"big.bin\" is larger than the 67108864 bytes one member may unpack to");
    EXPECT_TRUE(ReadTree(tmp / "out").empty());
}

TEST(ReaderBudget, NamesInTheMessageCannotControlTheTerminal) {
    ScratchFolder tmp;
    WriteFile(tmp / "p.cab", MakeCabinet({{"a\x1b[2Jb\n", Bytes(10, 1)}}));
    TSTCabReader reader;
    reader.MemberBudget = 5;
    EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(tmp / "p.cab", tmp / "out"); }),
              "Member \"a\\u001b[2Jb\\u000a\" is larger than the 5 bytes one member may unpack to");
}

// A hard link planted where a member goes is replaced, not written through:
// the file it shares its data with keeps its contents and mode.
TEST(ReaderBudget, ExtractionWritesNewFiles) {
    ScratchFolder tmp;
    const std::string out = tmp / "out", secret = tmp / "secret";
    fs::create_directories(out);
    WriteFile(secret, "secret");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::link(secret.c_str(), (out + "/a.txt").c_str()), 0);
    WriteFile(tmp / "p.cab", MakeCabinet({{"a.txt", "payload", 0, 0x21}}));  // read-only, archive
    TSTCabReader reader;
    reader.ExtractCabinet(tmp / "p.cab", out);
    EXPECT_EQ(ReadFile(secret), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadTree(out), (std::map<std::string, std::string>{{"a.txt", "payload"}}));
    ASSERT_EQ(::stat((out + "/a.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IWUSR);
}

}  // namespace
}  // namespace tsk::test

// The file stream's contract with the file system: what it opens to read is
// a regular file, and what it creates takes its name only on a successful
// Close.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Child.h"
#include "Exceptions.h"
#include "ScratchFolder.h"
#include "Streams.h"
#include "TestUtil.h"

using namespace tsk;
using namespace tsk::test;

namespace {

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(FileStream, ACreatedFileTakesItsNameOnlyOnClose) {
    const ScratchFolder scratch;
    const std::string path = scratch.Write("out.bin", kOld);
    ::chmod(path.c_str(), 0640);
    const std::vector<uint8_t> data(200000, 'n');  // past the stream's buffer
    {
        TFileStream file(path, TFileStream::fmCreate);
        file.WriteBuffer(data.data(), data.size());
        EXPECT_EQ(ReadFile(path), kOld);
        file.Close();
    }
    EXPECT_EQ(ReadFile(path), data);
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(Entries(scratch.Path()), std::vector<std::string>{"out.bin"});

    // An encoder that throws midway leaves the stream to its destructor.
    try {
        TFileStream file(path, TFileStream::fmCreate);
        file.WriteBuffer(kOld.data(), kOld.size());
        throw Exception("encoder failed");
    } catch (const Exception&) {}
    EXPECT_EQ(ReadFile(path), data);
    EXPECT_EQ(Entries(scratch.Path()), std::vector<std::string>{"out.bin"});
}

// A link is followed to its final target, relative to each link's folder,
// and stays a link; the new file is made beside the target.
TEST(FileStream, ALinkStaysALinkAndItsTargetIsReplaced) {
    const ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "a");
    std::filesystem::create_directories(scratch / "b");
    scratch.Write("b/target.bin", kOld);
    std::filesystem::create_symlink("../b/target.bin", scratch / "b/../a/hop");
    std::filesystem::create_symlink("hop", scratch / "a/link");
    TMemoryStream memory({'n', 'e', 'w'});
    memory.SaveToFile(scratch / "a/link");
    EXPECT_EQ(ReadFile(scratch / "b/target.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_TRUE(std::filesystem::is_symlink(scratch / "a/link"));
    EXPECT_TRUE(std::filesystem::is_symlink(scratch / "a/hop"));
    EXPECT_EQ(Entries(scratch / "a"), (std::vector<std::string>{"hop", "link"}));
    EXPECT_EQ(Entries(scratch / "b"), std::vector<std::string>{"target.bin"});
}

TEST(FileStream, FailedWritesAndRefusedTargetsAreErrors) {
    const ScratchFolder scratch;
    // Every byte waits in the buffer until Close, which must report it.
    std::filesystem::create_symlink("/dev/full", scratch / "full");
    for (const size_t size : {size_t{10}, size_t{200000}}) {
        TFileStream file(scratch / "full", TFileStream::fmCreate);
        const std::vector<uint8_t> data(size, 'x');
        try {
            file.WriteBuffer(data.data(), data.size());
            file.Close();
            ADD_FAILURE() << size << " bytes written to /dev/full";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Message, "Stream write error");
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(scratch / "full"));
    std::vector<std::string> left = {"full"};

    // A file its owner made read-only is not replaced behind the refusal
    // that writing into it would meet.
    if (::geteuid() != 0) {
        const std::string readOnly = scratch.Write("read-only.bin", kOld);
        ::chmod(readOnly.c_str(), 0444);
        try {
            TFileStream file(readOnly, TFileStream::fmCreate);
            ADD_FAILURE() << "created";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message, "Cannot create file " + readOnly);
        }
        EXPECT_EQ(ReadFile(readOnly), kOld);
        left.push_back("read-only.bin");
    }
    EXPECT_EQ(Entries(scratch.Path()), left);
}

// Run in a child, which the timeout ends should an open block.
TEST(FileStream, ReadingRefusesWhatIsNoRegularFileBeforeReading) {
    const ScratchFolder scratch;
    const std::string fifo = scratch / "pipe", socket = scratch / "socket", folder = scratch / "folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
    const struct {
        std::string path, kind;
    } cases[] = {{fifo, "a named pipe"}, {socket, "a socket"}, {folder, "a folder"}, {"/dev/zero", "a device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = "Cannot open file " + c.path + ": it is " + c.kind + ", not a regular file";
        for (const auto& open : {std::function<void()>([&] { TFileStream file(c.path, TFileStream::fmOpenRead); }),
                                 std::function<void()>([&] { TMemoryStream().LoadFromFile(c.path); })}) {
            const ChildResult r = RunInChild(open, 10);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, message);
        }
    }
}

// What a command is handed to read may be anything a file manager or a
// script names: a named pipe must not hang it, a device or a socket must not
// feed it. Each is refused by name, before any read, with exit 1.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "Child.h"
#include "ThemeFixtures.h"
#include "ToolFixture.h"

using namespace tsk;
using namespace tsk::test;

namespace {

class SpecialInput : public ToolTest {};

// A bound socket leaves its file behind when closed.
void MakeSocketFile(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
}

ChildResult RunTsktoolFor(std::vector<std::string> args, unsigned seconds) {
    return RunInChild(
        [&] {
            std::vector<char*> argv = {const_cast<char*>(TSKTOOL_PATH)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            _exit(127);
        },
        seconds);
}

}  // namespace

TEST_F(SpecialInput, EveryCommandRefusesWhatIsNoRegularFileWithoutReadingIt) {
    const std::string fifo = Path("pipe.tsk"), socket = Path("socket.tsk"), folder = Path("folder.tsk");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MakeSocketFile(socket);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string gif = Write("a.gif", PatternFile(TFormat::GIF, 16, 16));
    const std::string out = Path("out");
    const struct {
        std::string path, kind;
    } inputs[] = {{fifo, "a named pipe"}, {socket, "a socket"}, {folder, "a folder"}, {"/dev/null", "a device"}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.path);
        const std::string refused =
            "tsktool: Cannot open file " + input.path + ": it is " + input.kind + ", not a regular file.\n";
        const std::vector<std::string> commands[] = {
            {"info", input.path},
            {"decode", input.path, "-o", out + ".pam"},
            {"convert", input.path, out + ".png"},
            {"preview", input.path, "-o", out + ".png"},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0]);
            const ChildResult r = RunTsktoolFor(args, 10);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, refused);
        }
    }

    // pack names what it refuses to pack in its own words.
    const std::vector<std::string> packs[] = {
        {"pack", out + ".tsk", "--today", fifo, "--start", gif},
        {"pack", out + ".tsk", "--today", gif, "--start", fifo},
        {"pack", out + ".tsk", "--today", gif, "--start", gif, fifo},
    };
    for (const auto& args : packs) {
        const ChildResult r = RunTsktoolFor(args, 10);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tsktool: Cannot pack " + fifo + ": it is not a regular file.\n");
    }
    EXPECT_FALSE(std::filesystem::exists(out + ".tsk"));
}

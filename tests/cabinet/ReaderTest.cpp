// The cabinet reader on real files: events, destinations, stamping,
// read-only handling, safety of member names, errors and chains.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <future>
#include <thread>

#include "CabSTComps.h"
#include "CabTestUtil.h"

namespace tsk::test {
namespace {

namespace fs = std::filesystem;

// Runs the action and returns the message of the ESTCabinet it throws; any other exception passes
// through. When nothing is thrown it returns a text no reader message has, so a case that expected
// an error fails with both strings shown.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ESTCabinet& e) {
        return e.Message;
    }
    return "(no ESTCabinet)";
}

// Full st_mode of the path, or 0 when stat fails, so a missing file reads as having no permission
// bits and a check for S_IWUSR comes out false.
mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Whole seconds of the modification time, or 0 when stat fails, so a missing file never matches a
// real stamp.
time_t ModificationTime(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

// Each test gets its own scratch folder; out lies inside it but is not created here, so the tests
// can check what the reader creates. events collects the lines Record writes.
class ReaderTest : public ::testing::Test {
protected:
    // Writes a cabinet's bytes under the scratch folder and returns its full path, creating any
    // folders in the name first: "sub/c.cab" makes tmp/sub.
    std::string Cab(const std::string& name, const std::string& bytes) {
        const std::string path = tmp / name;
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, bytes);
        return path;
    }
    // Records every event as one line.
    void Record(TSTCabReader& r) {
        // One line per cabinet: info|next name|next disk|folder of the cabinet|set id|index in the
        // set. The trailing bool is the abort flag, left untouched.
        r.OnCabinetInfo = [this](TSTCabReader*, const std::string& next, const std::string& disk,
                                 const std::string& path, uint16_t set, uint16_t no, bool&) {
            events.push_back("info|" + next + "|" + disk + "|" + path + "|" + std::to_string(set) + "|" +
                             std::to_string(no));
        };
        r.OnCopyFile = [this](TSTCabReader*, const std::string& src, int32_t size, uint16_t date, uint16_t time,
                              uint16_t attrs, uint16_t folder, std::string& dst, bool&) {
            events.push_back("copy|" + src + "|" + std::to_string(size) + "|" + std::to_string(date) + "|" +
                             std::to_string(time) + "|" + std::to_string(attrs) + "|" + std::to_string(folder) + "|" +
                             dst);
        };
        r.OnCopyPartialFile = [this](TSTCabReader*, const std::string& src, const std::string& cab,
                                     const std::string& disk, const std::string& dst, bool&) {
            events.push_back("partial|" + src + "|" + cab + "|" + disk + "|" + dst);
        };
        // Only the attributes and the execute flag are kept from the close event; the date, time
        // and folder already appear in the copy line.
        r.OnCloseFile = [this](TSTCabReader*, const std::string& src, uint16_t, uint16_t, uint16_t attrs, uint16_t,
                               bool& exec, const std::string& dst, bool&) {
            events.push_back("close|" + src + "|" + std::to_string(attrs) + "|" + std::to_string(exec) + "|" + dst);
        };
        r.OnNextCabinet = [this](TSTCabReader*, const std::string& cab, const std::string& disk, std::string& path,
                                 TFDIERROR error, bool& abort) {
            events.push_back("next|" + cab + "|" + disk + "|" + path + "|" + std::to_string(error));
            // Aborting when the library reports an error ends the extraction instead of letting it
            // ask for the same successor again.
            abort = error != FDIERROR_NONE;
        };
    }

    ScratchFolder tmp;
    std::string out = tmp / "out";
    std::vector<std::string> events;
};

// Fields are name, data, folder index and attributes. 0x21 adds the read-only bit to 0x20, and the
// backslash in the second name becomes a subfolder of the destination.
const std::vector<TestMember> kTheme = {
    {"tdywater.001", Bytes(40000, 11), 0, 0x20},
    {"sub\\0stwater.002", Bytes(3000, 12), 1, 0x21},
};

TEST_F(ReaderTest, EventsAndFilesOfEachMember) {
    const std::string cab = Cab("theme.cab", MakeCabinet(kTheme, {.setID = 5, .index = 0}));
    TSTCabReader reader;
    Record(reader);
    std::vector<std::string> closedContents;
    // The recording handler is captured by value as close and called first, so the event still
    // lands in events before the file is checked.
    reader.OnCloseFile = [&, close = reader.OnCloseFile](TSTCabReader* s, const std::string& src, uint16_t d,
                                                         uint16_t t, uint16_t a, uint16_t f, bool& e,
                                                         const std::string& dst, bool& abort) {
        close(s, src, d, t, a, f, e, dst, abort);
        // The file is complete, stamped and named when the event comes.
        closedContents.push_back(ReadFile(dst));
        EXPECT_EQ(ModificationTime(dst), LocalTime(2004, 6, 15, 13, 45, 30));
    };
    reader.ExtractCabinet(cab, out);
    const std::string date = std::to_string(kDate), time = std::to_string(kTime);
    // One cabinet, so info names no successor and gives the cabinet's folder with a trailing
    // separator. Both copies come before both closes, and the attributes appear in decimal: 32 is
    // 0x20 and 33 is 0x21.
    const std::vector<std::string> expected = {
        "info|||" + tmp.Path() + "/|5|0",
        "copy|tdywater.001|40000|" + date + "|" + time + "|32|0|" + out + "/tdywater.001",
        "copy|sub\\0stwater.002|3000|" + date + "|" + time + "|33|1|" + out + "/sub/0stwater.002",
        "close|tdywater.001|32|0|" + out + "/tdywater.001",
        "close|sub\\0stwater.002|33|0|" + out + "/sub/0stwater.002",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(closedContents, (std::vector<std::string>{kTheme[0].data, kTheme[1].data}));
    EXPECT_EQ(reader.CabinetFile(), cab);
    EXPECT_EQ(reader.DestFolder(), out + "/");
    // The read-only bit becomes the owner's write permission.
    EXPECT_TRUE(Mode(out + "/tdywater.001") & S_IWUSR);
    EXPECT_FALSE(Mode(out + "/sub/0stwater.002") & S_IWUSR);
}

// Where two parts meet, one separator is trimmed from each side and one is put back, so "a/" and
// "//b" still give "a//b". Empty parts are dropped, and "/" with "x" gives "/x".
TEST(JoinPathPartsTest, OneSeparatorBetweenNonEmptyParts) {
    const struct {
        std::initializer_list<std::string> parts;
        std::string joined;
    } cases[] = {
        {{"a", "b"}, "a/b"},        {{"a/", "b"}, "a/b"}, {{"a", "/b"}, "a/b"},    {{"a/", "/b"}, "a/b"},
        {{"", "b"}, "b"},           {{"a", ""}, "a"},     {{"a/", "//b"}, "a//b"}, {{"/", "x"}, "/x"},
        {{"a", "b", "c"}, "a/b/c"}, {{"", ""}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TSTCabReader::JoinPathParts(c.parts), c.joined);
}

// The record's fields are the operation code, the OS error type and the present flag. With the
// flag clear the message is just "FDI error". An OS type of zero adds no second line. A nonzero
// type adds its text and code on a second line, and each line then ends in a period. Codes with no
// text of their own read "FDI error", and -1 prints as 0xFFFFFFFF.
TEST(ESTCabinetTest, MessageFromTheErrorRecord) {
    const struct {
        ERF erf;
        const char* message;
    } cases[] = {
        {{2, 0, 1}, "Cabinet file does not have the correct format [0x0002]"},
        {{0, 0, 1}, "No error [0x0000]"},
        {{11, 13, 1}, "FDI aborted [0x000B].\r\nPermission denied [0x000D]."},
        {{1, 2, 1}, "Cabinet not found [0x0001].\r\nNo such file or directory [0x0002]."},
        {{12, 0, 1}, "FDI error [0x000C]"},
        {{-1, 0, 1}, "FDI error [0xFFFFFFFF]"},
        {{11, 0x12345, 1}, "FDI aborted [0x000B].\r\nUnknown error 74565 [0x12345]."},
        {{4, 2, 0}, "FDI error"},
    };
    for (const auto& c : cases) {
        const ESTCabinet e(c.erf);
        EXPECT_EQ(e.Message, c.message);
        EXPECT_EQ(e.ErrorCode, c.erf.erfOper);
        EXPECT_EQ(e.ErrorType, c.erf.erfType);
        EXPECT_EQ(e.ErrorPresent, c.erf.fError != 0);
    }
}

TEST_F(ReaderTest, ErrorsReachableFromFiles) {
    std::string mszip = ReadFile(DataDir() + "/theme-mszip.cab");
    // Reads the low two bytes, little-endian, of the first folder entry's data offset. The folder
    // table begins at byte 36, after the fixed header.
    const uint32_t data = static_cast<uint8_t>(mszip[36]) | static_cast<uint8_t>(mszip[37]) << 8;
    std::memset(&mszip[data], 0, 4);  // no checksum, so the damage below reaches the decoder
    // After the 4-byte checksum and the two 2-byte sizes, a block's MSZIP data starts at byte 8
    // with its 2-byte signature. Filling from byte 10 damages the deflate stream itself, not the
    // signature.
    for (size_t i = data + 10; i < data + 40; ++i) mszip[i] = static_cast<char>(0xFF);
    const std::vector<TestMember> pair = {{"a", Bytes(40000, 1)}, {"b", Bytes(40000, 2)}};
    // The two cabinets give different per-block reserve sizes, 2 and 6. Storing the second as
    // r2.cab, and the first as r1.cab in the "reserve" case, lets the reader reach the mismatch
    // when it crosses into r2.
    const auto reserveSet = MakeCabinetSet(pair, {50000},
                                           {{.nextName = "r2.cab", .reserve = true, .dataReserve = 2},
                                            {.index = 1, .prevName = "r1.cab", .reserve = true, .dataReserve = 6}});
    // Member b continues into gone.cab, which is never written. Unlike a missing successor that no
    // member needs, this one ends in an abort.
    const auto brokenSet =
        MakeCabinetSet(pair, {50000}, {{.nextName = "gone.cab"}, {.index = 1, .prevName = "m1.cab"}});
    Cab("r2.cab", reserveSet[1]);
    // A regular file standing where the destination folder should be, so creating the destination
    // fails with ENOTDIR.
    Cab("dest-is-a-file", "x");
    const struct {
        const char* what;
        std::string cabinet;  // contents; empty: no file
        std::string dest;
        const char* message;
    } cases[] = {
        {"missing", "", out, "Cabinet not found [0x0001].\r\nNo such file or directory [0x0002]."},
        {"text", "Not a cabinet at all, just some text in a file.", out,
         "Cabinet file does not have the correct format [0x0002]"},
        {"version", MakeCabinet(kTheme, {.versionMajor = 2}), out,
         "Cabinet file has an unknown version number [0x0003]"},
        {"truncated", MakeCabinet(kTheme).substr(0, 70), out, "Cabinet file is corrupt [0x0004]"},
        {"method", MakeCabinet(kTheme, {.compression = {0x0004}}), out,
         "Unknown compression type in a cabinet folder [0x0006]"},
        {"inflate", mszip, out, "Failure decompressing data from a cabinet file [0x0007]"},
        {"reserve", reserveSet[0], out, "Cabinets in a set do not have the same RESERVE sizes [0x0009]"},
        {"next missing", brokenSet[0], out, "FDI aborted [0x000B]"},
        {"destination", MakeCabinet(kTheme), tmp / "dest-is-a-file",
         "FDI aborted [0x000B].\r\nNot a directory [0x0014]."},
    };
    for (const auto& c : cases) {
        const std::string path = tmp / (std::string(c.what) == "reserve" ? "r1.cab" : "case.cab");
        // Removing the file first keeps one case's cabinet from leaking into the next. The
        // "missing" case depends on no file being there.
        fs::remove(path);
        if (!c.cabinet.empty()) WriteFile(path, c.cabinet);
        TSTCabReader reader;
        EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(path, c.dest); }), c.message) << c.what;
    }
    // The last case to run is the destination one, so the recorded OS error is still its ENOTDIR.
    EXPECT_EQ(LastCabinetOSError, ENOTDIR);
}

// A named pipe or a folder, as the package or as its successor, is refused
// before anything reads it. A reader stuck opening a pipe is released and
// fails the test rather than hanging it.
TEST_F(ReaderTest, SpecialFilesAreRefusedWithoutBlocking) {
    // "a" ends before the block split between the cabinets.
    const std::vector<TestMember> pair = {{"a", Bytes(30000, 1)}, {"b", Bytes(40000, 2)}};
    // A reader that opened this pipe for reading would block until a writer appears, which is why
    // each case runs on its own thread with a timeout.
    const std::string fifo = tmp / "fifo.cab";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(tmp / "folder.cab");
    // The pipe and the folder come back with different OS error codes, 0x0016 and 0x0015, after
    // the same "not a regular file" text.
    const std::string notRegular = " is not a regular file [0x0016].";
    const struct {
        const char* what;
        std::string first;     // the package
        std::string contents;  // written to it unless empty
        std::string message;
        bool extractsA;
    } cases[] = {
        {"pipe", fifo, "", "Cabinet not found [0x0001].\r\n" + fifo + notRegular, false},
        {"folder", tmp / "folder.cab", "",
         "Cabinet not found [0x0001].\r\n" + tmp / "folder.cab is not a regular file [0x0015].", false},
        {"announced successor", tmp / "p1.cab", MakeCabinet({pair[0]}, {.nextName = "fifo.cab"}),
         "Cabinet not found [0x0001].\r\n" + fifo + notRegular, true},
        {"continued successor", tmp / "p1.cab",
         MakeCabinetSet(pair, {50000}, {{.nextName = "fifo.cab"}, {.index = 1, .prevName = "p1.cab"}})[0],
         "FDI aborted [0x000B]", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(out);
        if (!c.contents.empty()) WriteFile(c.first, c.contents);
        // Runs the extraction on its own thread so a reader blocked in open can be noticed after
        // 20 seconds instead of hanging the test run.
        auto result = std::async(std::launch::async, [&] {
            TSTCabReader reader;
            return ErrorOf([&] { reader.ExtractCabinet(c.first, out); });
        });
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Opening the write end without blocking lets a reader stuck in open return. Without
            // that, the wait below, and the future's destructor, would never finish.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << c.what << ": the reader blocked";
            result.wait();
            if (writer >= 0) ::close(writer);
            continue;
        }
        EXPECT_EQ(result.get(), c.message) << c.what;
        EXPECT_EQ(fs::exists(out + "/a"), c.extractsA) << c.what;
    }
}

TEST_F(ReaderTest, WriteFailureIsReported) {
    // The threadsafe style runs this test again from its start in a new process. The child then
    // builds its own fixture and scratch folder before child() runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string cab = DataDir() + "/theme-stored.cab";
    // In a child process whose files may not grow past 1000 bytes.
    auto child = [&] {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG, which is 0x1B, instead of
        // killing the child. The expected message below depends on that.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 1000-byte limit is below the 40000-byte first member of the theme cabinet, so the
        // first member's write fails.
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        TSTCabReader reader;
        const std::string message = ErrorOf([&] { reader.ExtractCabinet(cab, out); });
        std::fprintf(stderr, "%s", message.c_str());
        fs::remove_all(tmp.Path());  // exit() skips the fixture's destructor
        // The exit code carries the result back to EXPECT_EXIT, and the message printed to stderr
        // shows up in its output when the code is 1.
        std::exit(message == "Failure writing to target file [0x0008].\r\nFile too large [0x001B]." ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ReaderTest, MemberNamesStayInsideTheDestination) {
    // Names with ".." are skipped, whichever separator they use. Leading separators are stripped,
    // so absolute names land inside out. "..." is an ordinary name, and "\\\\" and "folder\\" name
    // no file.
    const std::vector<TestMember> members = {
        {"..\\evil.txt", "1"},
        {"a\\..\\..\\evil2.txt", "2"},
        {"x/../../evil3.txt", "3"},
        {"\\abs\\path.txt", "4"},
        {"/unix/abs.txt", "5"},
        {"ok\\sub\\deep.txt", "6"},
        {"...", "7"},
        {"plain.txt", "8"},
        {"\\\\", "9"},
        {"folder\\", "10"},
    };
    const std::string cab = Cab("names.cab", MakeCabinet(members));
    TSTCabReader reader;
    Record(reader);
    reader.ExtractCabinet(cab, out);
    const std::map<std::string, std::string> expected = {
        {"abs/path.txt", "4"}, {"unix/abs.txt", "5"}, {"ok/sub/deep.txt", "6"}, {"...", "7"}, {"plain.txt", "8"},
    };
    EXPECT_EQ(ReadTree(out), expected);
    // Nothing beside the destination, and no event for the skipped members
    // (those climbing out, and those naming no file).
    EXPECT_EQ(ReadTree(tmp.Path()).size(), expected.size() + 1);
    // With five members written, this means one info line and a copy and a close for each, so 11
    // events.
    EXPECT_EQ(events.size(), 1 + 2 * expected.size());  // the cabinet, then each member twice
    for (const auto& e : events) EXPECT_EQ(e.find("evil"), std::string::npos) << e;
}

TEST_F(ReaderTest, SymbolicLinksInTheDestinationAreNotFollowed) {
    const std::string outside = tmp / "outside";
    fs::create_directories(outside);
    fs::create_directories(out);
    WriteFile(outside + "/target.txt", "keep");
    fs::permissions(outside + "/target.txt", fs::perms::owner_read);
    fs::create_directory_symlink(outside, out + "/link");
    fs::create_symlink(outside + "/target.txt", out + "/file.txt");
    const struct {
        const char* member;
        const char* message;
    } cases[] = {
        {"link\\x.txt", "FDI aborted [0x000B].\r\nNot a directory [0x0014]."},
        {"file.txt", "FDI aborted [0x000B].\r\nToo many levels of symbolic links [0x0028]."},
    };
    for (const auto& c : cases) {
        const std::string cab = Cab("link.cab", MakeCabinet({{c.member, "payload"}}));
        TSTCabReader reader;
        EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(cab, out); }), c.message) << c.member;
    }
    EXPECT_EQ(ReadTree(outside), (std::map<std::string, std::string>{{"target.txt", "keep"}}));
    EXPECT_FALSE(Mode(outside + "/target.txt") & S_IWUSR);
}

TEST_F(ReaderTest, ReadOnlyDestinations) {
    const std::vector<TestMember> members = {{"a.txt", "new a"}, {"b.txt", "new b"}};
    const std::string cab = Cab("ro.cab", MakeCabinet(members));
    // The old text is longer than "new a" and read-only, so an overwrite that kept the old size or
    // failed on permissions would show.
    auto prepare = [&] {
        fs::create_directories(out);
        WriteFile(out + "/a.txt", "an older and much longer text");
        fs::permissions(out + "/a.txt", fs::perms::owner_read | fs::perms::group_read);
    };
    prepare();
    {
        // Overwritten completely, the read-only attribute removed first.
        TSTCabReader reader;
        reader.ExtractCabinet(cab, out);
        EXPECT_EQ(ReadFile(out + "/a.txt"), "new a");
        EXPECT_TRUE(Mode(out + "/a.txt") & S_IWUSR);
    }
    fs::remove_all(out);
    prepare();
    {
        TSTCabReader reader;
        // With this option the read-only a.txt keeps its text and its 0440 mode, while b.txt is
        // still written.
        reader.Options = {croDontOverwriteReadOnlyFiles};
        Record(reader);
        reader.ExtractCabinet(cab, out);
        EXPECT_EQ(ReadFile(out + "/a.txt"), "an older and much longer text");
        EXPECT_EQ(Mode(out + "/a.txt") & 0777, 0440u);
        EXPECT_EQ(ReadFile(out + "/b.txt"), "new b");
        // The four events are info, copy a, copy b and close b: the skipped member still gets its
        // copy event.
        EXPECT_EQ(events.size(), 4u) << "no close event for the skipped member";
    }
}

TEST_F(ReaderTest, ReadOnlyMemberIsOverwrittenByTheNextExtraction) {
    // Attribute 0x01 alone is read-only, so the first extraction leaves r.txt without the owner's
    // write bit.
    const std::string cab = Cab("ro.cab", MakeCabinet({{"r.txt", "read only", 0, 0x01}}));
    TSTCabReader reader;
    reader.ExtractCabinet(cab, out);
    EXPECT_FALSE(Mode(out + "/r.txt") & S_IWUSR);
    // The second cabinet has only the archive bit, so the file made read-only by the first
    // extraction must be replaced and come out writable.
    WriteFile(cab, MakeCabinet({{"r.txt", "second", 0, 0x20}}));
    reader.ExtractCabinet(cab, out);
    EXPECT_EQ(ReadFile(out + "/r.txt"), "second");
    EXPECT_TRUE(Mode(out + "/r.txt") & S_IWUSR);
}

TEST_F(ReaderTest, CopyFileHandlerSteersEachMember) {
    const std::vector<TestMember> members = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    const std::string cab = Cab("abc.cab", MakeCabinet(members));
    {
        TSTCabReader reader;
        reader.OnCopyFile = [&](TSTCabReader*, const std::string& src, int32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                std::string& dst, bool&) {
            // Clearing the destination skips the member. A new path sends it there, and the
            // missing folders elsewhere/new are created on the way.
            if (src == "b") dst.clear();
            if (src == "c") dst = tmp / "elsewhere/new/c.txt";
        };
        reader.ExtractCabinet(cab, out);
        EXPECT_EQ(ReadTree(out), (std::map<std::string, std::string>{{"a", "A"}}));
        EXPECT_EQ(ReadFile(tmp / "elsewhere/new/c.txt"), "C");
    }
    fs::remove_all(out);
    {
        TSTCabReader reader;
        // Setting abort on b stops the extraction after a is written. The message has no OS line,
        // and c is never reached.
        reader.OnCopyFile = [](TSTCabReader*, const std::string& src, int32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                               std::string&, bool& abort) { abort = src == "b"; };
        EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(cab, out); }), "FDI aborted [0x000B]");
        EXPECT_EQ(ReadTree(out), (std::map<std::string, std::string>{{"a", "A"}}));
    }
}

TEST_F(ReaderTest, HandlerExceptionReachesTheCallerUnchanged) {
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const std::string cab = Cab("abc.cab", MakeCabinet({{"a", "A"}, {"b", "B"}}));
    TSTCabReader reader;
    reader.OnCloseFile = [](TSTCabReader*, const std::string& src, uint16_t, uint16_t, uint16_t, uint16_t, bool&,
                            const std::string&, bool&) {
        if (src == "a") throw Refused("no more");
    };
    // The handler's own exception type comes out, not one wrapped as ESTCabinet, and b after it is
    // never written.
    EXPECT_THROW(reader.ExtractCabinet(cab, out), Refused);
    EXPECT_FALSE(fs::exists(out + "/b"));
    // The context stays usable.
    reader.OnCloseFile = nullptr;
    reader.ExtractCabinet(cab, out);
    EXPECT_EQ(ReadFile(out + "/b"), "B");
}

TEST_F(ReaderTest, ChainsEnd) {
    auto single = [](const std::string& next, uint16_t set) {
        // One cabinet per call with its own set id, so the ids handed to OnCabinetInfo show which
        // cabinets were read and in what order.
        return MakeCabinet({{"m" + std::to_string(set), "x"}}, {.setID = set, .nextName = next});
    };
    // The stored names differ in case from the files: SELF.CAB still matches self.cab, and B.CAB
    // still finds b.cab.
    Cab("self.cab", single("SELF.CAB", 1));
    Cab("gone.cab", single("missing.cab", 2));
    Cab("a.cab", single("B.CAB", 3));
    Cab("b.cab", single("a.cab", 4));
    // d.cab's successor is named "sub/c.cab". That file exists, but a name with a folder in it is
    // not followed, so c.cab's own successor "x" never comes into play.
    Cab("sub/c.cab", single("x", 5));
    Cab("d.cab", single("sub/c.cab", 6));
    const struct {
        const char* cabinet;
        TSTCabExtractFlags flags;
        std::vector<std::string> read;  // set ids of the cabinets read, in order
    } cases[] = {
        {"self.cab", {}, {"1"}},                 // names itself: read once
        {"gone.cab", {}, {"2"}},                 // missing successor: silent end
        {"a.cab", {}, {"3", "4"}},               // b names a again: the loop ends
        {"a.cab", {cefThisCabinetOnly}, {"3"}},  //
        {"d.cab", {}, {"6"}},                    // a successor in another folder is not one
    };
    for (const auto& c : cases) {
        TSTCabReader reader;
        std::vector<std::string> read;
        reader.OnCabinetInfo = [&](TSTCabReader*, const std::string&, const std::string&, const std::string&,
                                   uint16_t set, uint16_t, bool&) { read.push_back(std::to_string(set)); };
        reader.ExtractCabinet(tmp / c.cabinet, out, c.flags);
        EXPECT_EQ(read, c.read) << c.cabinet;
    }
}

// "b" crosses the middle cabinet of three; "c" starts in the last.
struct SplitSet {
    // The uncompressed stream runs a 0-40000, b 40000-120000, c 120000-130000. The cuts at 50000
    // and 100000 put b's start in part1, its middle in part2 and its end in part3 with c.
    std::vector<TestMember> members = {{"a", Bytes(40000, 6)}, {"b", Bytes(80000, 7)}, {"c", Bytes(10000, 8)}};
    // The first cabinet names its successor as Part2.CAB while the file is written as part2.cab,
    // so finding it depends on a case-insensitive match.
    std::vector<std::string> parts = MakeCabinetSet(
        members, {50000, 100000},
        {{.nextName = "Part2.CAB", .nextDisk = "disk 2"},
         {.index = 1, .prevName = "part1.cab", .prevDisk = "disk 1", .nextName = "part3.cab", .nextDisk = "disk 3"},
         {.index = 2, .prevName = "part2.cab", .prevDisk = "disk 2"}});
};

TEST_F(ReaderTest, MemberContinuedAcrossASetIsExtractedWhole) {
    SplitSet set;
    for (size_t i = 0; i < 3; ++i) Cab("part" + std::to_string(i + 1) + ".cab", set.parts[i]);
    TSTCabReader reader;
    Record(reader);
    // With no successor handler, the reader finds each next cabinet in the folder of the current
    // one.
    reader.OnNextCabinet = nullptr;
    reader.ExtractCabinet(tmp / "part1.cab", out);
    EXPECT_EQ(ReadTree(out), (std::map<std::string, std::string>{
                                 {"a", set.members[0].data}, {"b", set.members[1].data}, {"c", set.members[2].data}}));
    // The stored successor name differs in case from the file: it is found
    // all the same. Finishing "b" crossed into part3, yet part2 is read in
    // its turn, for any member that starts there. Members take their names
    // in waves, a member's close coming once it has its name, after the
    // copies of the members that followed it in its wave.
    const std::vector<std::string> expected = {
        "info|Part2.CAB|disk 2|" + tmp.Path() + "/|16962|0",
        "copy|a|40000|" + std::to_string(kDate) + "|" + std::to_string(kTime) + "|32|0|" + out + "/a",
        "copy|b|80000|" + std::to_string(kDate) + "|" + std::to_string(kTime) + "|32|65534|" + out + "/b",
        "close|a|32|0|" + out + "/a",
        "close|b|32|0|" + out + "/b",
        "info|part3.cab|disk 3|" + tmp.Path() + "/|16962|1",
        "partial|b|part1.cab|disk 1|",
        "info|||" + tmp.Path() + "/|16962|2",
        "partial|b|part2.cab|disk 2|",
        "copy|c|10000|" + std::to_string(kDate) + "|" + std::to_string(kTime) + "|32|0|" + out + "/c",
        "close|c|32|0|" + out + "/c",
    };
    // Folder 65534 is the format's mark for a member continued into the next cabinet. The partial
    // events carry an empty destination, since the data goes to the file opened at b's copy event.
    EXPECT_EQ(events, expected);
}

TEST_F(ReaderTest, NextCabinetHandlerChoosesTheFolder) {
    SplitSet set;
    Cab("part1.cab", set.parts[0]);
    Cab("elsewhere/part2.cab", set.parts[1]);
    Cab("elsewhere/part3.cab", set.parts[2]);
    TSTCabReader reader;
    std::vector<std::string> asked;
    reader.OnNextCabinet = [&](TSTCabReader*, const std::string& cab, const std::string&, std::string& path,
                               TFDIERROR error, bool& abort) {
        asked.push_back(cab + "|" + path + "|" + std::to_string(error));
        // The second ask shows the folder with the separator appended, so the handler's answer is
        // used as the folder of the next cabinet.
        path = tmp / "elsewhere";  // without the separator, which the reader adds
        abort = error != FDIERROR_NONE;
    };
    reader.ExtractCabinet(tmp / "part1.cab", out);
    EXPECT_EQ(ReadFile(out + "/c"), set.members[2].data);
    EXPECT_EQ(asked, (std::vector<std::string>{"Part2.CAB|" + tmp.Path() + "/|0",
                                               "part3.cab|" + tmp.Path() + "/elsewhere/|0"}));

    // The library asks again with the reason when the answer does not do.
    Cab("wrong/part2.cab", MakeCabinetSet(set.members, {50000, 100000},
                                          {{.setID = 1, .nextName = "x"},
                                           {.setID = 1, .index = 1, .prevName = "y"},
                                           {.setID = 1, .index = 2, .prevName = "z"}})[1]);
    asked.clear();
    reader.OnNextCabinet = [&](TSTCabReader*, const std::string& cab, const std::string&, std::string& path,
                               TFDIERROR error, bool& abort) {
        asked.push_back(cab + "|" + std::to_string(error));
        path = tmp / "wrong/";
        abort = error != FDIERROR_NONE;
    };
    EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(tmp / "part1.cab", out); }), "FDI aborted [0x000B]");
    EXPECT_EQ(asked, (std::vector<std::string>{"Part2.CAB|0", "Part2.CAB|10"}));

    // A folder the library's buffer cannot hold is refused.
    reader.OnNextCabinet = [&](TSTCabReader*, const std::string&, const std::string&, std::string& path, TFDIERROR,
                               bool&) { path = "/" + std::string(300, 'd'); };
    try {
        reader.ExtractCabinet(tmp / "part1.cab", out);
        ADD_FAILURE() << "no exception";
    } catch (const ESTCabinet& e) {
        EXPECT_EQ(e.Message, "Cabinet path is longer than 255 characters: /" + std::string(300, 'd') + "/");
        EXPECT_EQ(e.ErrorCode, FDIERROR_USER_ABORT);
        EXPECT_EQ(e.ErrorType, ENAMETOOLONG);
    }
}

TEST_F(ReaderTest, EmptyPaths) {
    TSTCabReader reader;
    Record(reader);
    // An empty cabinet path returns quietly: no event, no exception and no destination folder
    // created.
    reader.ExtractCabinet("", out);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(out));

    // No destination folder means the root folder.
    const std::string cab = Cab("one.cab", MakeCabinet({{"m.txt", "x"}}));
    std::string proposed;
    reader.OnCopyFile = [&](TSTCabReader*, const std::string&, int32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                            std::string& dst, bool&) {
        proposed = dst;
        // Clearing the destination keeps anything from being written to the root folder; only the
        // proposed path is kept.
        dst.clear();
    };
    reader.ExtractCabinet(cab, "");
    EXPECT_EQ(reader.DestFolder(), "/");
    EXPECT_EQ(proposed, "/m.txt");
}

TEST_F(ReaderTest, UnrecognizedNotificationsGoToTheirHandler) {
    TSTCabReader reader;
    TFDINOTIFICATION n{};
    // With no handler set, an unrecognized notification returns 0. A handler can choose the result
    // and change the notification in place.
    EXPECT_EQ(reader.HandleNotification(fdintENUMERATE, n), 0);
    reader.OnUnrecognizedNotify = [](TSTCabReader*, TFDINOTIFICATIONTYPE type, TFDINOTIFICATION& notify,
                                     int32_t& result) {
        result = type == fdintENUMERATE ? 7 : -1;
        notify.cb = 42;
    };
    EXPECT_EQ(reader.HandleNotification(fdintENUMERATE, n), 7);
    EXPECT_EQ(n.cb, 42);
}

TEST_F(ReaderTest, ExecuteOnExtractOpensWithTheDefaultHandler) {
    // A stand-in for the desktop's opener that records its arguments.
    const std::string bin = tmp / "bin";
    fs::create_directories(bin);
    const std::string log = tmp / "opened.log";
    WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + log + ".tmp\"\nmv \"" + log +
                                     ".tmp\" \"" + log + "\"\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);

    const std::string name = "run me; touch pwned";
    // Attribute 0x60 adds 0x40, the execute bit, to 0x20. The shell characters in the name check
    // that the path reaches the opener as one argument and is never run by a shell.
    const std::string cab = Cab("exec.cab", MakeCabinet({{name, "x", 0, 0x60}, {"not run", "y", 0, 0x20}}));
    TSTCabReader reader;
    reader.ExtractCabinet(cab, out);
    // The opener may run apart from the extraction, so the test waits before concluding that
    // nothing ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(log)) << "not without croExecuteOnExtract";

    reader.Options = {croExecuteOnExtract};
    reader.ExtractCabinet(cab, out);
    for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(fs::exists(log));
    // One argument, the full path of the marked member; the member without 0x40 is not opened.
    EXPECT_EQ(ReadFile(log), "1\n" + out + "/" + name + "\n");
    EXPECT_FALSE(fs::exists(out + "/pwned"));
}

TEST_F(ReaderTest, ContextServesEveryExtraction) {
    const std::string cab = Cab("one.cab", MakeCabinet({{"m.txt", "x"}}));
    TSTCabReader reader;
    HFDI context = reader.Context();
    ASSERT_NE(context, nullptr);
    reader.ExtractCabinet(cab, out);
    // Only the start of the message is compared, so the OS error line after it does not matter
    // here.
    EXPECT_EQ(ErrorOf([&] { reader.ExtractCabinet(tmp / "none.cab", out); }).substr(0, 24), "Cabinet not found [0x000");
    reader.ExtractCabinet(cab, out);
    // The same handle serves every extraction, including those that run after a failed one.
    EXPECT_EQ(reader.Context(), context);
}

}  // namespace
}  // namespace tsk::test

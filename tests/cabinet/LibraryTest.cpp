// The cabinet library's C interface, driven by an in-memory client whose
// callbacks can be made to fail: the notification protocol, every error code
// and the cabinet-set continuation.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CabTestUtil.h"
#include "library/fdi_fci.h"

namespace tsk::test {
namespace {

// Holds the cabinets, open handles, written member data and notification log that the free
// callbacks below read and change through gClient, plus knobs that make those callbacks fail on
// cue.
struct MemClient {
    std::map<std::string, std::string> files;  // cabinets by full path
    // An input handle's name keys files and an output handle's name keys outputs; pos is the read
    // and seek position.
    struct Handle {
        std::string name;
        bool output;
        size_t pos = 0;
    };
    // An entry lives only while its handle is open, since Close erases it, so an empty map after
    // FDIDestroy shows every handle was closed.
    std::map<intptr_t, Handle> handles;
    // Shared by Open and by Notify's copy answer, so cabinet and member handles never collide; it
    // starts at 100.
    intptr_t nextHandle = 100;
    std::map<std::string, std::string> outputs;  // member data by member name
    std::vector<std::string> log;
    // Records every handle passed to Close, including unknown ones.
    std::vector<intptr_t> closed;
    // -1 means no limit; 4 lets four reads through and fails the fifth and every later one.
    int readsLeft = -1;  // reads that succeed before every read fails
    bool failSeeks = false;
    // A write gets min(cb, budget): with 1000 left, a 4096-byte write returns 1000, and later
    // writes return 0.
    size_t writeBudget = SIZE_MAX;  // bytes accepted before writes fail
    // A request larger than this gets nullptr, so 0 refuses every request of one byte or more.
    size_t allocBudget = SIZE_MAX;  // largest block the allocator gives
    // Answers a notification instead of the default when it returns a value.
    std::function<std::optional<intptr_t>(FDINOTIFICATIONTYPE, FDINOTIFICATION&)> answer;
};

// The callbacks get no client pointer, so they reach the current test's client here; FdiTest sets
// it in SetUp and clears it in TearDown.
MemClient* gClient = nullptr;

void* Alloc(uint32_t cb) { return cb > gClient->allocBudget ? nullptr : std::malloc(cb); }
void Free(void* p) { std::free(p); }

// Only read-only opens of paths present in files succeed; others return -1. New handles start at
// position 0.
intptr_t Open(char* path, int oflag, int) {
    if ((oflag & CAB_O_ACCMODE) != CAB_O_RDONLY) return -1;
    if (!gClient->files.count(path)) return -1;
    const intptr_t h = gClient->nextHandle++;
    gClient->handles[h] = {path, false};
    return h;
}

// Returns -1 for an unknown or output handle, or once readsLeft has reached 0; each other call
// uses up one read, even one that returns 0 bytes.
uint32_t Read(intptr_t hf, void* pv, uint32_t cb) {
    auto it = gClient->handles.find(hf);
    if (it == gClient->handles.end() || it->second.output) return static_cast<uint32_t>(-1);
    if (gClient->readsLeft == 0) return static_cast<uint32_t>(-1);
    if (gClient->readsLeft > 0) --gClient->readsLeft;
    const std::string& data = gClient->files[it->second.name];
    // A position at or past the end reads 0 bytes; otherwise n is the rest of the file capped at
    // cb, e.g. 10 bytes, pos 8, cb 5 gives 2.
    const size_t n = it->second.pos >= data.size() ? 0 : std::min<size_t>(cb, data.size() - it->second.pos);
    std::memcpy(pv, data.data() + it->second.pos, n);
    it->second.pos += n;
    return static_cast<uint32_t>(n);
}

// Appends to outputs under the handle's member name, so a failing write still keeps the bytes the
// budget allowed.
uint32_t Write(intptr_t hf, void* pv, uint32_t cb) {
    auto it = gClient->handles.find(hf);
    if (it == gClient->handles.end() || !it->second.output) return static_cast<uint32_t>(-1);
    const size_t n = std::min<size_t>(cb, gClient->writeBudget);
    gClient->writeBudget -= n;
    gClient->outputs[it->second.name].append(static_cast<const char*>(pv), n);
    return static_cast<uint32_t>(n);
}

// An unknown or already closed handle returns -1, but it is still recorded in closed.
int Close(intptr_t hf) {
    gClient->closed.push_back(hf);
    return gClient->handles.erase(hf) ? 0 : -1;
}

// SEEK_SET counts from 0, SEEK_CUR from pos and any other type from the file's end; with 100
// bytes, SEEK_END and -10 give 90.
int32_t Seek(intptr_t hf, int32_t dist, int type) {
    auto it = gClient->handles.find(hf);
    if (gClient->failSeeks || it == gClient->handles.end()) return -1;
    const int64_t size = static_cast<int64_t>(gClient->files[it->second.name].size());
    const int64_t base = type == SEEK_SET ? 0 : type == SEEK_CUR ? static_cast<int64_t>(it->second.pos) : size;
    // Only a negative target fails; a target past the end is kept, and Read then returns 0 bytes
    // there.
    if (base + dist < 0) return -1;
    it->second.pos = static_cast<size_t>(base + dist);
    return static_cast<int32_t>(it->second.pos);
}

// Turns a null field into "(null)" so log lines can be built from any notification.
std::string S(const char* p) { return p ? p : "(null)"; }

// Logs each notification as one line of "|"-separated fields, checks that pv is the client passed
// to FDICopy, then lets answer override before the default answers below.
intptr_t Notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    MemClient& c = *gClient;
    switch (type) {
    case fdintCABINET_INFO:
        c.log.push_back("info " + S(n->psz1) + "|" + S(n->psz2) + "|" + S(n->psz3) + "|" + std::to_string(n->setID) +
                        "|" + std::to_string(n->iCabinet));
        break;
    case fdintPARTIAL_FILE: c.log.push_back("partial " + S(n->psz1) + "|" + S(n->psz2) + "|" + S(n->psz3)); break;
    case fdintCOPY_FILE:
        c.log.push_back("copy " + S(n->psz1) + "|" + std::to_string(n->cb) + "|" + std::to_string(n->iFolder) + "|" +
                        std::to_string(n->attribs));
        break;
    case fdintCLOSE_FILE_INFO:
        c.log.push_back("close " + S(n->psz1) + "|" + std::to_string(n->attribs) + "|" + std::to_string(n->cb) +
                        (c.handles.count(n->hf) ? "" : "|bad handle"));
        break;
    case fdintNEXT_CABINET:
        c.log.push_back("next " + S(n->psz1) + "|" + S(n->psz2) + "|" + S(n->psz3) + "|" + std::to_string(n->fdie));
        break;
    default: c.log.push_back("other"); break;
    }
    EXPECT_EQ(n->pv, &c);
    if (c.answer)
        if (auto a = c.answer(type, *n)) return *a;
    switch (type) {
    case fdintCOPY_FILE: {
        const intptr_t h = c.nextHandle++;
        c.handles[h] = {S(n->psz1), true};
        // Creating the entry here makes a zero-length member show up in outputs, and a member
        // whose copy notification came shows up even if its data never arrives.
        c.outputs[S(n->psz1)];
        return h;
    }
    // Closes the member's handle and returns 1; the abort test shows that 0 here ends the call
    // with FDIERROR_USER_ABORT.
    case fdintCLOSE_FILE_INFO: Close(n->hf); return 1;
    // 0 goes on with the directory in psz3; after a failed attempt (fdie not NONE) the default is
    // -1, which ends the call.
    case fdintNEXT_CABINET: return n->fdie == FDIERROR_NONE ? 0 : -1;
    default: return 0;
    }
}

// The context is made lazily by Context, so a test can set the client's budgets before or after
// creation; TearDown destroys any context left and expects it to succeed.
class FdiTest : public ::testing::Test {
protected:
    void SetUp() override { gClient = &client; }
    void TearDown() override {
        if (hfdi) {
            EXPECT_TRUE(FDIDestroy(hfdi));
        }
        gClient = nullptr;
    }
    HFDI Context() {
        // erf receives the error of creation and of every later call made with this context.
        if (!hfdi) hfdi = FDICreate(Alloc, Free, Open, Read, Write, Close, Seek, cpuUNKNOWN, &erf);
        return hfdi;
    }
    // FDICopy takes writable strings, hence the copies; tests store cabinets under the path
    // followed by the name, such as "mem/theme.cab".
    bool Copy(const std::string& name, std::string path = "mem/") {
        std::string n = name;
        return FDICopy(Context(), n.data(), path.data(), 0, Notify, nullptr, &client) != 0;
    }
    void ExpectError(FDIERROR code) {
        EXPECT_EQ(erf.erfOper, code);
        EXPECT_EQ(erf.fError, 1);
    }

    MemClient client;
    ERF erf{};
    HFDI hfdi = nullptr;
};

// Two folders: the first member in folder 0, the others in folder 1; 0x21 and 0x60 are logged as
// 33 and 96.
const std::vector<TestMember> kTheme = {
    {"tdywater.001", Bytes(70000, 1), 0},
    {"0stwater.002", Bytes(1000, 2), 1, 0x21},
    {"run\\me.exe", Bytes(10, 3), 1, 0x60},
};

TEST_F(FdiTest, NotifiesEachMemberInOrderAndWritesItsData) {
    client.files["mem/theme.cab"] = MakeCabinet(kTheme, {.setID = 77, .index = 3});
    ASSERT_TRUE(Copy("theme.cab"));
    const std::vector<std::string> expected = {
        "info ||mem/|77|3",
        "copy tdywater.001|70000|0|32",
        "close tdywater.001|32|0",
        "copy 0stwater.002|1000|1|33",
        "close 0stwater.002|33|0",
        // The run-after-extract bit moves from the attributes to cb.
        "copy run\\me.exe|10|1|96",
        "close run\\me.exe|32|1",
    };
    EXPECT_EQ(client.log, expected);
    for (const auto& m : kTheme) EXPECT_EQ(client.outputs[m.name], m.data) << m.name;
    // Every handle still open must be a cabinet handle.
    for (const auto& [h, open] : client.handles) EXPECT_FALSE(open.output) << "member handles closed";
}

TEST_F(FdiTest, SkippedMemberIsNotWritten) {
    client.files["mem/theme.cab"] = MakeCabinet(kTheme);
    client.answer = [](FDINOTIFICATIONTYPE t, FDINOTIFICATION& n) -> std::optional<intptr_t> {
        // Returning 0 from the copy notification skips the member; the default answer is never
        // reached, so no output entry is made.
        if (t == fdintCOPY_FILE && std::string(n.psz1) == "0stwater.002") return 0;
        return std::nullopt;
    };
    ASSERT_TRUE(Copy("theme.cab"));
    EXPECT_FALSE(client.outputs.count("0stwater.002"));
    EXPECT_EQ(client.outputs["run\\me.exe"], kTheme[2].data);
}

// Each case aborts at one notification: -1 from any of them, or 0 from the close notice, must give
// FDIERROR_USER_ABORT. The partial notice only comes when starting in p2.cab, whose first member
// continues from p1.cab.
TEST_F(FdiTest, AbortAnswersEndTheCallWithUserAbort) {
    const std::vector<std::string> parts = MakeCabinetSet(
        {{"a", Bytes(5000, 4)}, {"b", Bytes(5000, 5)}}, {4000},
        {{.nextName = "p2.cab", .nextDisk = "d2"}, {.index = 1, .prevName = "p1.cab", .prevDisk = "d1"}});
    const struct {
        FDINOTIFICATIONTYPE type;
        intptr_t answer;
        const char* cabinet;
    } cases[] = {
        {fdintCABINET_INFO, -1, "p1.cab"},   {fdintCOPY_FILE, -1, "p1.cab"},    {fdintCLOSE_FILE_INFO, -1, "p1.cab"},
        {fdintCLOSE_FILE_INFO, 0, "p1.cab"}, {fdintNEXT_CABINET, -1, "p1.cab"}, {fdintPARTIAL_FILE, -1, "p2.cab"},
    };
    for (const auto& c : cases) {
        MemClient fresh;
        // Starts each case from a fresh client so logs, handles and the previous answer do not
        // carry over.
        client = fresh;
        client.files = {{"mem/p1.cab", parts[0]}, {"mem/p2.cab", parts[1]}};
        // c is captured by reference and stays valid for the whole iteration in which Copy runs.
        client.answer = [&](FDINOTIFICATIONTYPE t, FDINOTIFICATION&) -> std::optional<intptr_t> {
            if (t == c.type) return c.answer;
            return std::nullopt;
        };
        erf = {};
        EXPECT_FALSE(Copy(c.cabinet)) << c.type << " " << c.answer;
        ExpectError(FDIERROR_USER_ABORT);
        // Each case destroys its context so the next one makes a new one.
        EXPECT_TRUE(FDIDestroy(hfdi));
        hfdi = nullptr;
    }
}

TEST_F(FdiTest, ErrorCodesFromCabinetFiles) {
    const std::string good = MakeCabinet(kTheme);
    // Keeps only the header and part of the tables.
    std::string truncated = good.substr(0, 60);
    std::string tooNew = MakeCabinet(kTheme, {.versionMajor = 2});
    std::string badMethod = MakeCabinet(kTheme, {.compression = {0, 0x000F}});
    std::string badWindow = MakeCabinet(kTheme, {.compression = {0x1903}});  // LZX, 25 window bits
    std::string noFiles = good;
    // Bytes 28 and 29 of the header hold the cabinet's 16-bit file count, so this cabinet claims
    // no members.
    noFiles[28] = noFiles[29] = 0;
    const struct {
        const char* what;
        std::string cabinet;
        FDIERROR code;
        // Counts output entries, which Notify makes at the copy notification, so a member whose
        // data fails still counts.
        size_t copies;  // members handed to the client before the failure
    } cases[] = {
        {"missing", "", FDIERROR_CABINET_NOT_FOUND, 0},
        {"text file", "This is not a cabinet, but it is long enough to be one.", FDIERROR_NOT_A_CABINET, 0},
        {"short file", "MSCF", FDIERROR_NOT_A_CABINET, 0},
        {"version 2", tooNew, FDIERROR_UNKNOWN_CABINET_VERSION, 0},
        {"truncated tables", truncated, FDIERROR_CORRUPT_CABINET, 0},
        {"no files", noFiles, FDIERROR_CORRUPT_CABINET, 0},
        {"method 15", badMethod, FDIERROR_BAD_COMPR_TYPE, 2},
        {"LZX window 25", badWindow, FDIERROR_BAD_COMPR_TYPE, 1},
    };
    for (const auto& c : cases) {
        client.files.clear();
        client.outputs.clear();
        // An empty string means the file is left out, giving FDIERROR_CABINET_NOT_FOUND.
        if (!c.cabinet.empty()) client.files["mem/x.cab"] = c.cabinet;
        erf = {};
        EXPECT_FALSE(Copy("x.cab")) << c.what;
        EXPECT_EQ(erf.erfOper, c.code) << c.what;
        EXPECT_EQ(erf.fError, 1) << c.what;
        EXPECT_EQ(client.outputs.size(), c.copies) << c.what;
        // With method 15 only the second folder is bad, so the first member, in the folder without
        // compression, must come out whole.
        if (c.copies == 2) {
            EXPECT_EQ(client.outputs[kTheme[0].name], kTheme[0].data) << c.what;
        }
    }
}

TEST_F(FdiTest, ClientFailuresBecomeErrorCodes) {
    const std::string cabinet = MakeCabinet(kTheme);
    const struct {
        const char* what;
        std::function<void(MemClient&)> arrange;
        FDIERROR code;
    } cases[] = {
        {"reads fail during extraction", [](MemClient& c) { c.readsLeft = 4; }, FDIERROR_CORRUPT_CABINET},
        {"seeks fail", [](MemClient& c) { c.failSeeks = true; }, FDIERROR_CORRUPT_CABINET},
        {"writes fall short", [](MemClient& c) { c.writeBudget = 1000; }, FDIERROR_TARGET_FILE},
        {"large blocks refused", [](MemClient& c) { c.allocBudget = 4096; }, FDIERROR_ALLOC_FAIL},
    };
    for (const auto& c : cases) {
        MemClient fresh;
        client = fresh;
        client.files["mem/x.cab"] = cabinet;
        // The context is made before arranging, so the budgets hit only the copy and not creation.
        ASSERT_NE(Context(), nullptr);
        c.arrange(client);
        erf = {};
        EXPECT_FALSE(Copy("x.cab")) << c.what;
        EXPECT_EQ(erf.erfOper, c.code) << c.what;
        // The member being written when the failure came is closed for the
        // client; the cabinets are closed at the latest with the context.
        for (const auto& [h, open] : client.handles) EXPECT_FALSE(open.output) << c.what;
        client.allocBudget = SIZE_MAX;
        EXPECT_TRUE(FDIDestroy(hfdi));
        hfdi = nullptr;
        // Destroying the context must leave no handle open, cabinets included.
        EXPECT_TRUE(client.handles.empty()) << c.what;
    }
}

TEST_F(FdiTest, CreateFailsCleanlyWithoutMemory) {
    // Refuses even the context's own block, so creation itself fails and reports through erf.
    client.allocBudget = 0;
    EXPECT_EQ(Context(), nullptr);
    ExpectError(FDIERROR_ALLOC_FAIL);
}

TEST_F(FdiTest, CorruptCompressedDataIsADecompressionFailure) {
    const std::string dir = DataDir();
    std::string cabinet = ReadFile(dir + "/theme-mszip.cab");
    // The first data block: drop its checksum and damage the deflate stream
    // after the "CK" signature.
    const uint32_t data = static_cast<uint8_t>(cabinet[36]) | static_cast<uint8_t>(cabinet[37]) << 8;
    // A zero checksum is not checked, so the damaged data reaches the decompressor instead of
    // failing as a bad block.
    std::memset(&cabinet[data], 0, 4);
    // Data block header is 8 bytes and "CK" 2 more, so the deflate stream starts 10 bytes in.
    for (size_t i = data + 10; i < data + 40; ++i) cabinet[i] = static_cast<char>(0xFF);
    client.files["mem/x.cab"] = cabinet;
    EXPECT_FALSE(Copy("x.cab"));
    ExpectError(FDIERROR_MDI_FAIL);
}

// Moves member `index` of a cabinet made by MakeCabinet (no names of
// neighbours, no reserves) to another offset in its folder.
void SetFolderOffset(std::string& cabinet, size_t index, uint32_t offset) {
    // The file table offset comes from header bytes 16 and 17. Each entry is 16 fixed bytes then a
    // null-terminated name, so each skip finds the name's end past those bytes.
    size_t at = static_cast<uint8_t>(cabinet[16]) | static_cast<uint8_t>(cabinet[17]) << 8;
    for (size_t i = 0; i < index; ++i) at = cabinet.find('\0', at + 16) + 1;
    // The folder offset sits 4 bytes into the entry, written little-endian: 150 becomes 150, 0, 0,
    // 0.
    for (int i = 0; i < 4; ++i) cabinet[at + 4 + i] = static_cast<char>(offset >> (8 * i));
}

TEST_F(FdiTest, MembersOverlappingEarlierOnesAreRefused) {
    const std::vector<TestMember> members = {
        {"a", Bytes(100, 20)}, {"b", Bytes(100, 21)}, {"c", Bytes(100, 22)}, {"d", ""}, {"e", Bytes(100, 23), 1}};
    // Folder 0 holds a, b and c back to back (d is empty); folder 1 holds only e.
    const std::string folders[] = {members[0].data + members[1].data + members[2].data, members[4].data};
    const std::vector<std::string> everyone = {"a", "b", "c", "d", "e"};
    const struct {
        const char* what;
        std::vector<std::pair<size_t, uint32_t>> moves;  // member, new offset
        bool ok;
        std::vector<std::string> written;
    } cases[] = {
        {"as made (a and e both at 0, in two folders)", {}, true, everyone},
        {"c inside b", {{2, 150}}, false, {"a", "b"}},
        {"c over a", {{2, 0}}, false, {"a", "b"}},
        {"b inside a", {{1, 50}}, false, {"a"}},
        {"an empty member inside a", {{3, 50}}, true, everyone},
        {"listed out of order, apart", {{0, 200}, {2, 0}}, true, everyone},
    };
    for (const auto& c : cases) {
        MemClient fresh;
        client = fresh;
        std::string cabinet = MakeCabinet(members);
        // Offsets as MakeCabinet lays them out, updated with each move so the expected data
        // follows the member's new place.
        std::vector<uint32_t> offsets = {0, 100, 200, 300, 0};
        for (const auto& [member, offset] : c.moves) {
            SetFolderOffset(cabinet, member, offset);
            offsets[member] = offset;
        }
        client.files["mem/x.cab"] = cabinet;
        erf = {};
        EXPECT_EQ(Copy("x.cab"), c.ok) << c.what;
        if (!c.ok) ExpectError(FDIERROR_CORRUPT_CABINET);
        std::vector<std::string> written;
        for (const auto& [name, data] : client.outputs) written.push_back(name);
        // outputs is a map, so written comes out sorted by name, matching the lists in the cases.
        EXPECT_EQ(written, c.written) << c.what;
        for (const auto& name : written) {
            const size_t i = static_cast<size_t>(name[0] - 'a');
            // The expected data is the slice the member's offset now points to: when a moves to
            // 200 and c to 0, each gets the other's bytes.
            const std::string expected = folders[members[i].folder].substr(offsets[i], members[i].data.size());
            EXPECT_EQ(client.outputs[name], expected) << c.what << ": " << name;
        }
    }
}

// Every member used to look through the whole file table for continued
// ones: 65,535 members took 2 * 10^9 steps, seconds of processor time. The
// child that extracts them here may use a bound of processor time that only
// such work per member exceeds (a wall-clock bound would depend on the load).
// Unoptimised and sanitizer builds do the linear work several times slower,
// still far from the quadratic seconds.
#ifdef NDEBUG
constexpr rlim_t kMostMembersCpuSeconds = 2;
#else
// Debug and sanitizer builds get a looser bound for the same linear work.
constexpr rlim_t kMostMembersCpuSeconds = 12;
#endif

TEST_F(FdiTest, TheMostMembersACabinetHoldsTakeWorkInProportion) {
    std::vector<TestMember> members;
    const std::string data = Bytes(0xFFFF, 24);
    // Each member is one byte, the i-th byte of data, so neighbours differ in both name and
    // content.
    for (size_t i = 0; i < 0xFFFF; ++i) members.push_back({std::to_string(i), data.substr(i, 1)});
    client.files["mem/x.cab"] = MakeCabinet(members);
    // The CPU bound and any SIGXCPU it raises stay in the child, leaving the test process
    // untouched.
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // Past the soft bound the child gets SIGXCPU; the hard bound one second later ends it if
        // that signal is ignored.
        const rlimit cpu{kMostMembersCpuSeconds, kMostMembersCpuSeconds + 1};
        setrlimit(RLIMIT_CPU, &cpu);
        // The outputs exist only in the child's copy of client, so the child checks them and
        // reports through its exit status.
        bool ok = Copy("x.cab") && client.outputs.size() == members.size();
        for (const auto& m : members) ok = ok && client.outputs[m.name] == m.data;
        // _exit keeps the child from running the test framework's exit handlers.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " (SIGXCPU: over the bound)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "members missing or wrong";
}

TEST_F(FdiTest, IsCabinetReadsTheHeader) {
    client.files["mem/x.cab"] = MakeCabinet(kTheme, {.setID = 9, .index = 2, .nextName = "n.cab", .reserve = true});
    client.files["mem/t.txt"] = std::string(100, 'x');
    client.files["mem/v.cab"] = MakeCabinet(kTheme, {.versionMajor = 7});
    ASSERT_NE(Context(), nullptr);
    FDICABINETINFO info{};
    intptr_t hf = Open(const_cast<char*>("mem/x.cab"), CAB_O_RDONLY, 0);
    ASSERT_TRUE(FDIIsCabinet(hfdi, hf, &info));
    // cbCabinet must equal the whole file's size; the other fields follow kTheme and the options
    // above.
    EXPECT_EQ(info.cbCabinet, static_cast<int32_t>(client.files["mem/x.cab"].size()));
    EXPECT_EQ(info.cFolders, 2);
    EXPECT_EQ(info.cFiles, 3);
    EXPECT_EQ(info.setID, 9);
    EXPECT_EQ(info.iCabinet, 2);
    EXPECT_TRUE(info.fReserve);
    EXPECT_FALSE(info.hasprev);
    EXPECT_TRUE(info.hasnext);

    // Not a cabinet is an answer, not a failure.
    hf = Open(const_cast<char*>("mem/t.txt"), CAB_O_RDONLY, 0);
    EXPECT_FALSE(FDIIsCabinet(hfdi, hf, &info));
    // fError stays 0, as erf was never set, so a file that is not a cabinet records no error.
    EXPECT_EQ(erf.fError, 0);
    hf = Open(const_cast<char*>("mem/v.cab"), CAB_O_RDONLY, 0);
    EXPECT_FALSE(FDIIsCabinet(hfdi, hf, &info));
    // An unknown version, unlike plain text, is reported as an error.
    ExpectError(FDIERROR_UNKNOWN_CABINET_VERSION);
}

// Three members in one folder over three cabinets: "a" lies in the first,
// in a data block that the second completes; "b" starts in the first,
// crosses the second and ends in the third; "c" starts in the third.
struct ThreePartSet {
    // In uncompressed bytes, a is 0 to 40000, b 40000 to 120000 and c 120000 to 130000; the cuts
    // at 50000 and 100000 give the layout above.
    std::vector<TestMember> members = {{"a", Bytes(40000, 6)}, {"b", Bytes(80000, 7)}, {"c", Bytes(10000, 8)}};
    std::vector<size_t> cuts = {50000, 100000};
    std::vector<std::string> parts = MakeCabinetSet(
        members, cuts,
        {{.nextName = "s2.cab", .nextDisk = "disk 2"},
         {.index = 1, .prevName = "s1.cab", .prevDisk = "disk 1", .nextName = "s3.cab", .nextDisk = "disk 3"},
         {.index = 2, .prevName = "s2.cab", .prevDisk = "disk 2"}});
};

TEST_F(FdiTest, MemberContinuedAcrossCabinetsIsWrittenWhole) {
    ThreePartSet set;
    client.files = {{"mem/s1.cab", set.parts[0]}, {"mem/s2.cab", set.parts[1]}, {"mem/s3.cab", set.parts[2]}};
    ASSERT_TRUE(Copy("s1.cab"));
    EXPECT_EQ(client.outputs["a"], set.members[0].data);
    EXPECT_EQ(client.outputs["b"], set.members[1].data);
    // The next call goes on from the cabinet the first one ended in.
    ASSERT_TRUE(Copy("s3.cab"));
    EXPECT_EQ(client.outputs["c"], set.members[2].data);
    // The first call opens s2 and s3 as b demands and ends there; the second reports b as partial,
    // since it came from s2, then c.
    const std::vector<std::string> expected = {
        "info s2.cab|disk 2|mem/|16962|0",
        "copy a|40000|0|32",
        "next s2.cab|disk 2|mem/|0",
        "close a|32|0",
        "copy b|80000|65534|32",
        "next s3.cab|disk 3|mem/|0",
        "close b|32|0",
        "info ||mem/|16962|2",
        "partial b|s2.cab|disk 2",
        "copy c|10000|0|32",
        "close c|32|0",
    };
    EXPECT_EQ(client.log, expected);
}

TEST_F(FdiTest, NextCabinetIsAskedAgainWithTheReason) {
    ThreePartSet set;
    std::vector<std::string> other =
        MakeCabinetSet(set.members, set.cuts,
                       {{.setID = 1, .nextName = "s2.cab"},
                        {.setID = 1, .index = 1, .prevName = "s1.cab", .nextName = "s3.cab"},
                        {.setID = 1, .index = 2, .prevName = "s2.cab"}});
    client.files = {{"mem/s1.cab", set.parts[0]},
                    {"mem/wrong/s2.cab", other[1]},
                    {"mem/right/s2.cab", set.parts[1]},
                    {"mem/right/s3.cab", set.parts[2]}};
    // Missing where the cabinet is, then from another set, then right.
    const char* answers[] = {"mem/", "mem/wrong/", "mem/right/"};
    int asked = 0;
    client.answer = [&](FDINOTIFICATIONTYPE t, FDINOTIFICATION& n) -> std::optional<intptr_t> {
        if (t != fdintNEXT_CABINET) return std::nullopt;
        // The library reads psz3 back as the directory for its next try: "mem/" lacks the file
        // (fdie 1), "mem/wrong/" holds another set (fdie 10), "mem/right/" works and is kept for
        // s3.cab.
        if (asked < 3) std::strcpy(n.psz3, answers[asked++]);
        // Returning 0 even after a failure makes the library try again instead of aborting.
        return 0;
    };
    ASSERT_TRUE(Copy("s1.cab"));
    EXPECT_EQ(client.outputs["b"], set.members[1].data);
    const std::vector<std::string> next = {"next s2.cab|disk 2|mem/|0", "next s2.cab|disk 2|mem/|1",
                                           "next s2.cab|disk 2|mem/wrong/|10", "next s3.cab|disk 3|mem/right/|0"};
    std::vector<std::string> seen;
    for (const auto& line : client.log)
        if (line.rfind("next", 0) == 0) seen.push_back(line);
    EXPECT_EQ(seen, next);
}

TEST_F(FdiTest, ReserveMismatchInASetIsRefused) {
    ThreePartSet set;
    std::vector<std::string> parts =
        MakeCabinetSet(set.members, set.cuts,
                       {{.nextName = "s2.cab", .reserve = true, .dataReserve = 4},
                        {.index = 1, .prevName = "s1.cab", .nextName = "s3.cab", .reserve = true, .dataReserve = 8},
                        {.index = 2, .prevName = "s2.cab"}});
    // s3.cab is left out; the mismatch between the two reserves must stop the copy before it is
    // needed.
    client.files = {{"mem/s1.cab", parts[0]}, {"mem/s2.cab", parts[1]}};
    EXPECT_FALSE(Copy("s1.cab"));
    ExpectError(FDIERROR_RESERVE_MISMATCH);
}

TEST_F(FdiTest, CabinetInTheMiddleOfASetReadsItsPredecessors) {
    ThreePartSet set;
    client.files = {{"mem/s1.cab", set.parts[0]}, {"mem/s2.cab", set.parts[1]}, {"mem/s3.cab", set.parts[2]}};
    // c begins in s3.cab, but its folder starts in s1.cab, so the library must reach back through
    // the previous cabinets.
    ASSERT_TRUE(Copy("s3.cab"));
    EXPECT_EQ(client.outputs["c"], set.members[2].data);

    // Without them, the member cannot be decompressed from its folder's start.
    MemClient fresh;
    client = fresh;
    client.files = {{"mem/s3.cab", set.parts[2]}};
    // The old context is destroyed after the client reset, so any handles it closes are looked up
    // in the new client.
    FDIDestroy(hfdi);
    hfdi = nullptr;
    EXPECT_FALSE(Copy("s3.cab"));
    // Without s1.cab and s2.cab the earlier parts of the folder cannot be read.
    ExpectError(FDIERROR_CABINET_NOT_FOUND);
}

TEST_F(FdiTest, NamesFromHeadersDoNotLeaveTheFolder) {
    ThreePartSet set;
    std::vector<std::string> parts = MakeCabinetSet(set.members, set.cuts,
                                                    {{.nextName = "../s2.cab"},
                                                     {.index = 1, .prevName = "s1.cab", .nextName = "s3.cab"},
                                                     {.index = 2, .prevName = "s2.cab"}});
    // The cabinet is present under both the plain and the "../" path, so failing cannot come from
    // a missing file.
    client.files = {{"mem/sub/s1.cab", parts[0]}, {"mem/s2.cab", parts[1]}, {"mem/sub/../s2.cab", parts[1]}};
    EXPECT_FALSE(Copy("s1.cab", "mem/sub/"));
    ExpectError(FDIERROR_USER_ABORT);
    // The retry notice carries fdie 1, so the "../" name was never opened, and the default answer
    // of -1 gives the abort.
    EXPECT_NE(std::find(client.log.begin(), client.log.end(), "next ../s2.cab||mem/sub/|1"), client.log.end());
}

}  // namespace
}  // namespace tsk::test

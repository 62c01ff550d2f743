// Cabinets written by FCI: through TSTCabWriter on real files, extracted
// again by our reader and by cabextract; and the C interface driven by an
// in-memory client whose callbacks fail on demand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CabFormat.h"
#include "CabSTComps.h"
#include "CabTestUtil.h"
#include "CabWriter.h"
#include "library/fdi_fci.h"

namespace tsk::test {
namespace {

namespace fs = std::filesystem;

// One member to pack: Pack writes data to dir/src/member and stores it under member, and Expected
// keys the tree read back after extraction by the same '/'-separated path.
struct Source {
    std::string member;  // '/' between folders
    std::string data;
};

// Words: what deflate finds matches in.
std::string Text(size_t size, uint32_t seed) {
    // Eight fragments of three to eight bytes; each pick repeats a fragment already seen, so the
    // output compresses unlike Bytes.
    static const char* const kWords[] = {"theme", "today ", "start", " menu", "picture\n", "water", "the ", "of "};
    const std::string noise = Bytes(size, seed);
    std::string out;
    // Each noise byte picks a fragment as byte mod 8, so a seed always yields the same text. Every
    // fragment is at least three bytes, so at most about size/3 + 1 noise bytes are used and i
    // stays inside noise; for size 0 the loop never runs.
    for (size_t i = 0; out.size() < size; ++i) out += kWords[static_cast<uint8_t>(noise[i]) % std::size(kWords)];
    // The last fragment can overshoot: size 10 gives "theme" + "today " = 11 bytes, cut back to
    // 10.
    out.resize(size);
    return out;
}

// Sizes sit around the 32768-byte block: exactly one block, one byte over, and two empty members.
// There are folders two levels deep, and members are both compressible and not.
std::vector<Source> MixedMembers() {
    return {
        {"tdywater.001", Bytes(40000, 1)},  {"0stwater.002", Text(100000, 2)},       {"empty.txt", ""},
        {"sub/exact.bin", Bytes(32768, 3)}, {"sub/deeper/over.bin", Text(32769, 4)}, {"sub/empty2", ""},
        {"last.bin", Bytes(5000, 5)},
    };
}

// Member i holds size + i % 7 bytes seeded by i, so sizes cycle through seven values (i = 9 gives
// size + 2) and no two members share contents.
std::vector<Source> ManyMembers(size_t count, size_t size) {
    std::vector<Source> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back({"m/" + std::to_string(i) + ".dat", Bytes(size + i % 7, static_cast<uint32_t>(i))});
    return out;
}

// The tree ReadTree should report after extraction. A repeated member path keeps the last source's
// data.
std::map<std::string, std::string> Expected(const std::vector<Source>& sources) {
    std::map<std::string, std::string> tree;
    for (const auto& s : sources) tree[s.member] = s.data;
    return tree;
}

// Writes the sources below dir/src and packs them into dir/out.tsk.
std::vector<std::string> Pack(const ScratchFolder& dir, const std::vector<Source>& sources, TCabWriterOptions options) {
    // The options brace list in these tests is compression, a cabinet size limit and a set ID. The
    // round trip checks each cabinet's size against the limit and each header's set ID.
    TSTCabWriter writer(dir / "out.tsk", options);
    for (const auto& s : sources) {
        // The source file mirrors the member's folders, so its parent directories are made before
        // writing. AddFile gets the on-disk path and the name to store.
        const std::string path = dir / ("src/" + s.member);
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, s.data);
        writer.AddFile(path, s.member);
    }
    // After Finish the writer reports every cabinet it made: the first at out.tsk, then out2.tsk,
    // out3.tsk, and so on, as the round trip checks.
    writer.Finish();
    return writer.CabinetPaths();
}

// Extraction starts from the given cabinet, and the reader follows a set's next cabinets from it.
// A failure throws ESTCabinet out of the calling test.
std::map<std::string, std::string> ExtractWithReader(const std::string& cabinet, const std::string& out) {
    TSTCabReader reader;
    reader.ExtractCabinet(cabinet, out);
    return ReadTree(out);
}

// Parses a cabinet header from bytes in memory through a ByteSource that reads them in order. A
// parse failure is recorded as a test failure, and the header is still returned as filled so far.
cabfmt::CabinetHeader HeaderOf(const std::string& bytes) {
    struct FileSource : cabfmt::ByteSource {
        std::string data;
        size_t pos = 0;
        int64_t Read(void* buffer, uint32_t count) override {
            // Clamped to what is left, so a read at the end returns 0 and pos never passes
            // data.size().
            const size_t n = std::min<size_t>(count, data.size() - pos);
            std::memcpy(buffer, data.data() + pos, n);
            pos += n;
            return static_cast<int64_t>(n);
        }
    } source;
    source.data = bytes;
    cabfmt::CabinetHeader h;
    EXPECT_EQ(cabfmt::ReadCabinetHeader(source, h), cabfmt::Status::Ok);
    return h;
}

cabfmt::CabinetHeader Header(const std::string& path) { return HeaderOf(ReadFile(path)); }

// One round-trip case: its name becomes the test's suffix, and a maxSize of 0 asks for a single
// cabinet.
struct RoundTrip {
    const char* name;
    TCabCompression compression;
    uint32_t maxSize;
    std::vector<Source> members;
};

class FciRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FciRoundTrip, OurReaderAndCabextractGetEveryMemberBack) {
    const RoundTrip& c = GetParam();
    ScratchFolder dir;
    // Set ID 0x1234 so that every later cabinet's header can be checked to carry it.
    const auto cabinets = Pack(dir, c.members, {c.compression, c.maxSize, 0x1234});
    ASSERT_FALSE(cabinets.empty());
    EXPECT_EQ(cabinets[0], dir / "out.tsk");
    for (size_t i = 1; i < cabinets.size(); ++i) EXPECT_EQ(cabinets[i], dir / ("out" + std::to_string(i + 1) + ".tsk"));
    if (c.maxSize == 0) {
        EXPECT_EQ(cabinets.size(), 1u);
    } else {
        // A member reaches across, listed in both cabinets.
        ASSERT_GT(cabinets.size(), 2u);
        bool crossed = false;
        // Checks consecutive pairs: each cabinet but the last is held to the size limit, and each
        // successor must carry the next index.
        for (size_t i = 0; i + 1 < cabinets.size(); ++i) {
            EXPECT_LE(fs::file_size(cabinets[i]), c.maxSize);
            const auto h = Header(cabinets[i]);
            const auto next = Header(cabinets[i + 1]);
            EXPECT_EQ(next.cabinetIndex, i + 1);
            EXPECT_EQ(next.setID, 0x1234);
            // When a cabinet's last file entry is marked as continuing, the next cabinet's first
            // entry must be the same member, marked as continued from the previous one.
            if (!h.files.empty() && h.files.back().ContinuedToNext()) {
                crossed = true;
                EXPECT_TRUE(next.files.front().ContinuedFromPrev());
                EXPECT_EQ(next.files.front().name, h.files.back().name);
            }
        }
        EXPECT_TRUE(crossed);
    }
    const auto expected = Expected(c.members);
    EXPECT_EQ(ExtractWithReader(cabinets[0], dir / "ours"), expected);
    // Our reader's result is already checked here, so a missing cabextract turns the case into a
    // skip rather than a failure.
    if (!HaveProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed: only our reader was checked";
    ASSERT_EQ(RunQuietly({"cabextract", "-q", "-d", dir / "peer", cabinets[0]}), 0);
    EXPECT_EQ(ReadTree(dir / "peer"), expected);
}

// The spanning cases use limits of 20000 and 9000 bytes against about 180 KB of members, so each
// makes at least three cabinets as the test asserts.
INSTANTIATE_TEST_SUITE_P(
    Cases, FciRoundTrip,
    ::testing::Values(RoundTrip{"StoredOneCabinet", TCabCompression::Stored, 0, MixedMembers()},
                      RoundTrip{"MszipOneCabinet", TCabCompression::MSZIP, 0, MixedMembers()},
                      RoundTrip{"StoredSpanning", TCabCompression::Stored, 20000, MixedMembers()},
                      RoundTrip{"MszipSpanning", TCabCompression::MSZIP, 9000, MixedMembers()},
                      // Decompressing the first member reads ahead into a
                      // block passing through a cabinet that holds only a
                      // part of it.
                      RoundTrip{"MszipReadAheadThroughCabinets",
                                TCabCompression::MSZIP,
                                13000,
                                {{"text", Text(30000, 5)}, {"noise", Bytes(100000, 6)}}},
                      RoundTrip{"MszipManyMembers", TCabCompression::MSZIP, 0, ManyMembers(1000, 40)},
                      RoundTrip{"StoredManyMembersSpanning", TCabCompression::Stored, 60000, ManyMembers(1000, 300)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FciWriterTest, DatesTimesAndAttributesComeFromTheSources) {
    ScratchFolder dir;
    const std::string plain = dir / "plain.bmp", locked = dir / "locked.gif", utf = dir / "utf.png";
    WriteFile(plain, "BM");
    WriteFile(locked, "GIF89a");
    WriteFile(utf, "\x89PNG");
    // 13:45:31 is an odd second, and FAT time keeps two-second steps. It is stored as 15 (30 s),
    // which is kTime, and extraction gives back 13:45:30.
    const timespec when[2] = {{LocalTime(2004, 6, 15, 13, 45, 31), 0}, {LocalTime(2004, 6, 15, 13, 45, 31), 0}};
    // Sets both the access and modification times of the first source. The others keep the time
    // they were written.
    ASSERT_EQ(::utimensat(AT_FDCWD, plain.c_str(), when, 0), 0);
    // Mode 0444 removes every write bit, which the writer reports as CAB_A_RDONLY beside
    // CAB_A_ARCH.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    {
        // The writer lives in its own scope, so it is destroyed before the header is read from
        // disk.
        TSTCabWriter writer(dir / "t.tsk");
        writer.AddFile(plain, "pics/plain.bmp");
        writer.AddFile(locked, "locked.gif");
        // The non-ASCII UTF-8 name is what sets CAB_A_NAME_IS_UTF on the third entry.
        writer.AddFile(utf, "bild-\xC3\xA4.png");
        writer.Finish();
    }
    const auto h = Header(dir / "t.tsk");
    ASSERT_EQ(h.files.size(), 3u);
    // The '/' of the given name is stored as '\\' in the cabinet.
    EXPECT_EQ(h.files[0].name, "pics\\plain.bmp");
    EXPECT_EQ(h.files[0].date, kDate);
    EXPECT_EQ(h.files[0].time, kTime);  // 31 s in two-second steps
    EXPECT_EQ(h.files[0].attribs, CAB_A_ARCH);
    EXPECT_EQ(h.files[1].attribs, CAB_A_ARCH | CAB_A_RDONLY);
    EXPECT_EQ(h.files[2].attribs, CAB_A_ARCH | CAB_A_NAME_IS_UTF);

    ExtractWithReader(dir / "t.tsk", dir / "out");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/pics/plain.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, LocalTime(2004, 6, 15, 13, 45, 30));
    ASSERT_EQ(::stat((dir / "out/locked.gif").c_str(), &st), 0);
    // The read-only attribute comes back on extraction as a missing owner write bit.
    EXPECT_FALSE(st.st_mode & S_IWUSR);
}

// Only regular files are counted, so subdirectories made by a test do not count as leftovers.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
}

// New files of this process that have no name yet in dir.
size_t Unnamed(const std::string& dir) {
    // Counts this process's open descriptors whose target lies in dir under a name starting with
    // '#'. The /proc/self/fd links are Linux-specific.
    size_t count = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload means a descriptor whose link cannot be read is left uncounted
        // instead of throwing.
        const std::string target = fs::read_symlink(e.path(), error).string();
        if (!error && target.rfind(dir + "/#", 0) == 0) ++count;
    }
    return count;
}

// Spanning cabinets on disk, then a failure: nothing of the set is left.
TEST(FciWriterTest, FailuresRemoveWhatWasWritten) {
    ScratchFolder dir;
    WriteFile(dir / "big", Bytes(100000, 7));
    {
        // 100000 stored bytes with a 10000-byte limit need about ten cabinets, so more than five
        // are already open when AddFile returns.
        TSTCabWriter writer(dir / "out.tsk", {TCabCompression::Stored, 10000, 0});
        writer.AddFile(dir / "big", "big");
        EXPECT_GT(Unnamed(dir.Path()), 5u);  // cabinets written so far
        try {
            // A missing source fails with FCIERR_OPEN_SRC and ENOENT. The message names the path
            // and the system's text for the error.
            writer.AddFile(dir / "missing", "missing");
            ADD_FAILURE() << "no ESTCabinet";
        } catch (const ESTCabinet& e) {
            EXPECT_EQ(e.ErrorCode, FCIERR_OPEN_SRC);
            EXPECT_EQ(e.ErrorType, ENOENT);
            EXPECT_NE(e.Message.find(dir / "missing"), std::string::npos) << e.Message;
            EXPECT_NE(e.Message.find("No such file or directory"), std::string::npos) << e.Message;
        }
        // The failure removed every cabinet of the set: only the source is left in the folder.
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"big"});
        // After a failure the writer stays failed: even a valid source is refused.
        EXPECT_THROW(writer.AddFile(dir / "big", "again"), ESTCabinet);
    }
    {
        // Abandoned without Finish.
        TSTCabWriter writer(dir / "out.tsk", {TCabCompression::MSZIP, 10000, 0});
        writer.AddFile(dir / "big", "big");
        EXPECT_GT(Unnamed(dir.Path()), 5u);
    }
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"big"});

    TSTCabWriter nowhere(dir / "no/such/folder/out.tsk");
    // AddFile is expected to succeed here. The missing folder only surfaces at Finish, as
    // FCIERR_CAB_FILE with ENOENT.
    nowhere.AddFile(dir / "big", "big");
    try {
        nowhere.Finish();
        ADD_FAILURE() << "no ESTCabinet";
    } catch (const ESTCabinet& e) {
        EXPECT_EQ(e.ErrorCode, FCIERR_CAB_FILE);
        EXPECT_EQ(e.ErrorType, ENOENT);
    }
    // Over 2 GiB (a sparse file): refused before anything is read.
    const int huge = ::open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(huge, 0);
    // 3 << 30 is 3221225472 bytes, past 2^31 − 1. The file is sparse, so no disk space is used,
    // and the size alone gets it refused with EFBIG.
    ASSERT_EQ(::ftruncate(huge, off_t{3} << 30), 0);
    ::close(huge);
    TSTCabWriter large(dir / "large.tsk");
    try {
        large.AddFile(dir / "huge", "huge");
        ADD_FAILURE() << "no ESTCabinet";
    } catch (const ESTCabinet& e) {
        EXPECT_EQ(e.ErrorCode, FCIERR_OPEN_SRC);
        EXPECT_EQ(e.ErrorType, EFBIG);
    }
    fs::remove(dir / "huge");
    TSTCabWriter empty(dir / "empty.tsk");
    // A writer given no member cannot finish a cabinet.
    EXPECT_THROW(empty.Finish(), ESTCabinet);
    TSTCabWriter folder(dir / "folder.tsk");
    try {
        // A directory as the source is refused with EISDIR.
        folder.AddFile(dir.Path(), "folder");
        ADD_FAILURE() << "no ESTCabinet";
    } catch (const ESTCabinet& e) {
        EXPECT_EQ(e.ErrorCode, FCIERR_OPEN_SRC);
        EXPECT_EQ(e.ErrorType, EISDIR);
    }
    // None of the failed writers left a cabinet behind.
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"big"});
}

// ---- The C interface with an in-memory client --------------------------

struct MemFci {
    // One name space for everything the library touches. Cabinets appear as "cab/cN.cab" because
    // MakeCcab's path is prefixed to the name.
    std::map<std::string, std::string> files;  // sources, temporary files, cabinets
    struct Handle {
        std::string name;
        size_t pos = 0;
    };
    // Open handles, each with its own position. Handles count up from 10 and are not reused; the
    // error test expects the map empty once the library has finished.
    std::map<intptr_t, Handle> handles;
    intptr_t nextHandle = 10;
    // Numbers the temporary names temp1, temp2, ...; the error test looks for leftovers by the
    // prefix "temp".
    int temps = 0;
    // Failures on demand: the operation on a name starting with the prefix.
    std::string failOpen, failRead, failWrite;
    int failErr = 0;
    bool refuseTempName = false;
    // Only names under "src/" get this answer, and the handle's position is not moved by it.
    int32_t sourceSize = -1;  // what seeking to a source's end answers, when set
    int abortStatus = -1;     // the status kind answered with -1
    bool abortPlaced = false;
    bool refuseNext = false;
    // Lines "placed <cabinet> <member> <size>[ cont]", "next <index>" and "status <type> <cb1>
    // <cb2>", in call order.
    std::vector<std::string> log;
};

bool Starts(const std::string& name, const std::string& prefix) {
    // An empty prefix never matches, so a failure field left unset never fires.
    return !prefix.empty() && name.compare(0, prefix.size(), prefix) == 0;
}

// pv is the client pointer given to FCICreate; Create passes the MemFci.
MemFci& M(void* pv) { return *static_cast<MemFci*>(pv); }

void* MemAlloc(uint32_t cb) { return std::malloc(cb); }
void MemFree(void* p) { std::free(p); }

intptr_t MemOpen(char* name, int oflag, int, int* err, void* pv) {
    MemFci& m = M(pv);
    // Injected failures come first. The comma expression stores the error code and then returns
    // -1.
    if (Starts(name, m.failOpen)) return *err = m.failErr, -1;
    // Creating empties an existing file unless exclusive creation is asked for, which fails with
    // EEXIST. Opening without creating needs the file to exist.
    if (oflag & CAB_O_CREAT) {
        if ((oflag & CAB_O_EXCL) && m.files.count(name)) return *err = EEXIST, -1;
        m.files[name].clear();
    } else if (!m.files.count(name)) {
        return *err = ENOENT, -1;
    }
    m.handles[m.nextHandle] = {name};
    return m.nextHandle++;
}

uint32_t MemRead(intptr_t hf, void* buffer, uint32_t cb, int* err, void* pv) {
    MemFci& m = M(pv);
    MemFci::Handle& h = m.handles.at(hf);
    if (Starts(h.name, m.failRead)) return *err = m.failErr, static_cast<uint32_t>(-1);
    const std::string& data = m.files[h.name];
    // A seek can leave pos past the end, so that case reads 0 bytes instead of underflowing the
    // length.
    const size_t n = h.pos >= data.size() ? 0 : std::min<size_t>(cb, data.size() - h.pos);
    std::memcpy(buffer, data.data() + h.pos, n);
    h.pos += n;
    return static_cast<uint32_t>(n);
}

uint32_t MemWrite(intptr_t hf, void* buffer, uint32_t cb, int* err, void* pv) {
    MemFci& m = M(pv);
    MemFci::Handle& h = m.handles.at(hf);
    if (Starts(h.name, m.failWrite)) return *err = m.failErr, static_cast<uint32_t>(-1);
    std::string& data = m.files[h.name];
    // Writing past the end grows the file first; a gap left by seeking is filled with zero bytes.
    if (data.size() < h.pos + cb) data.resize(h.pos + cb);
    data.replace(h.pos, cb, static_cast<const char*>(buffer), cb);
    h.pos += cb;
    return cb;
}

// Returns 0 when the handle was open and -1 for an unknown one.
int MemClose(intptr_t hf, int*, void* pv) { return M(pv).handles.erase(hf) ? 0 : -1; }

int32_t MemSeek(intptr_t hf, int32_t dist, int type, int*, void* pv) {
    MemFci& m = M(pv);
    MemFci::Handle& h = m.handles.at(hf);
    // Lets a test report a source size that differs from its contents. With 100001 for a
    // 100000-byte source, the library runs short of data and reports FCIERR_READ_SRC.
    if (type == SEEK_END && m.sourceSize >= 0 && Starts(h.name, "src/")) return m.sourceSize;
    const int64_t base = type == SEEK_SET   ? 0
                         : type == SEEK_CUR ? static_cast<int64_t>(h.pos)
                                            : static_cast<int64_t>(m.files[h.name].size());
    h.pos = static_cast<size_t>(base + dist);
    return static_cast<int32_t>(h.pos);
}

// An unknown name fails with ENOENT.
int MemDelete(char* name, int* err, void* pv) { return M(pv).files.erase(name) ? 0 : (*err = ENOENT, -1); }

int MemTempName(char* name, int cb, void* pv) {
    MemFci& m = M(pv);
    // Returning 0 refuses the name, which the library reports as FCIERR_TEMP_FILE.
    if (m.refuseTempName) return 0;
    std::snprintf(name, static_cast<size_t>(cb), "temp%d", ++m.temps);
    return 1;
}

int MemPlaced(PCCAB ccab, char* name, int32_t size, int continuation, void* pv) {
    MemFci& m = M(pv);
    m.log.push_back(std::string("placed ") + ccab->szCab + " " + name + " " + std::to_string(size) +
                    (continuation ? " cont" : ""));
    // Any nonzero return asks the library to abort; here it is -1.
    return m.abortPlaced ? -1 : 0;
}

int MemNext(PCCAB ccab, uint32_t, void* pv) {
    MemFci& m = M(pv);
    m.log.push_back("next " + std::to_string(ccab->iCab));
    // Names the next cabinet after the index the library has already advanced to, so the second
    // cabinet becomes "c2.cab".
    std::snprintf(ccab->szCab, sizeof ccab->szCab, "c%d.cab", ccab->iCab);
    return m.refuseNext ? 0 : 1;
}

int32_t MemStatus(uint32_t type, uint32_t cb1, uint32_t cb2, void* pv) {
    MemFci& m = M(pv);
    m.log.push_back("status " + std::to_string(type) + " " + std::to_string(cb1) + " " + std::to_string(cb2));
    // Only the chosen status type is answered with -1; -1 itself matches no type.
    return static_cast<int>(type) == m.abortStatus ? -1 : 0;
}

intptr_t MemOpenInfo(char* name, uint16_t* date, uint16_t* time, uint16_t* attribs, int* err, void* pv) {
    *date = kDate;
    *time = kTime;
    *attribs = CAB_A_ARCH;
    return MemOpen(name, CAB_O_RDONLY, 0, err, pv);
}

CCAB MakeCcab(uint32_t cb) {
    CCAB ccab{};
    // cb is the cabinet size limit; 0 is used here for a single cabinet. The set starts at index 1
    // with set ID 7, which later headers are checked against.
    ccab.cb = cb;
    ccab.iCab = 1;
    ccab.setID = 7;
    std::strcpy(ccab.szCab, "c1.cab");
    std::strcpy(ccab.szCabPath, "cab/");
    return ccab;
}

HFCI Create(MemFci& m, CCAB& ccab, ERF& erf) {
    // m is handed over as the client pointer that every callback receives.
    return ::FCICreate(&erf, MemPlaced, MemAlloc, MemFree, MemOpen, MemRead, MemWrite, MemClose, MemSeek, MemDelete,
                       MemTempName, &ccab, &m);
}

int Add(HFCI hfci, const std::string& source, const std::string& member, TCOMP type = tcompTYPE_MSZIP) {
    // FCIAddFile takes non-const char*, so the names are copied into strings it may write through.
    std::string s = source, n = member;
    return ::FCIAddFile(hfci, s.data(), n.data(), 0, MemNext, MemStatus, MemOpenInfo, type);
}

size_t Count(const std::vector<std::string>& log, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const auto& l) { return Starts(l, prefix); }));
}

TEST(FciLibraryTest, CallbacksOfASpanningSet) {
    MemFci m;
    // 70000 incompressible bytes against 30000-byte cabinets make a spans two boundaries; b is
    // small enough to follow it in the last cabinet.
    m.files = {{"src/a", Bytes(70000, 1)}, {"src/b", Text(3000, 2)}};
    CCAB ccab = MakeCcab(30000);
    ERF erf{};
    HFCI hfci = Create(m, ccab, erf);
    ASSERT_NE(hfci, nullptr);
    ASSERT_TRUE(Add(hfci, "src/a", "a"));
    ASSERT_TRUE(Add(hfci, "src/b", "sub\\b"));
    // The 0 ends the set, so c3.cab is the last cabinet.
    ASSERT_TRUE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));
    ASSERT_TRUE(::FCIDestroy(hfci));

    // The library counted the cabinet before asking for its name.
    const std::vector<std::string> cabinets = {"cab/c1.cab", "cab/c2.cab", "cab/c3.cab"};
    for (const auto& c : cabinets) ASSERT_TRUE(m.files.count(c)) << c;
    // Two sources plus three cabinets: no temporary file survives FCIDestroy.
    EXPECT_EQ(m.files.size(), 5u);  // the sources and the cabinets: the temporary file is gone
    EXPECT_EQ(Count(m.log, "next "), 2u);
    EXPECT_EQ(m.log.back(), "status 2 " + std::to_string(m.files["cab/c3.cab"].size()) + " " +
                                std::to_string(m.files["cab/c3.cab"].size()));
    // One per block: 32768, 32768, then a's last 4464 bytes end its folder
    // (a reaches across cabinets) and b's 3000 begin the next.
    EXPECT_EQ(Count(m.log, "status 0 "), 4u);
    // A full cabinet is reported with both counts at the 30000-byte limit.
    EXPECT_NE(std::find(m.log.begin(), m.log.end(), "status 2 30000 30000"), m.log.end());
    EXPECT_EQ(Count(m.log, "status 2 "), 3u);
    EXPECT_GE(Count(m.log, "status 1 "), 3u);  // at least one per cabinet's folder
    const std::vector<std::string> placed = {"placed c1.cab a 70000", "placed c2.cab a 70000 cont",
                                             "placed c3.cab a 70000 cont", "placed c3.cab sub\\b 3000"};
    std::vector<std::string> seen;
    for (const auto& l : m.log)
        if (Starts(l, "placed ")) seen.push_back(l);
    EXPECT_EQ(seen, placed);

    ScratchFolder dir;
    // substr(4) strips "cab/", leaving the names the cabinets use for each other.
    for (const auto& c : cabinets) WriteFile(dir / c.substr(4), m.files[c]);
    EXPECT_EQ(ExtractWithReader(dir / "c1.cab", dir / "out"),
              (std::map<std::string, std::string>{{"a", m.files["src/a"]}, {"sub/b", m.files["src/b"]}}));
}

TEST(FciLibraryTest, FoldersAndCabinetsEndWhereAsked) {
    MemFci m;
    for (const char* name : {"a", "b", "c", "d", "e"}) m.files[std::string("src/") + name] = Text(3000, name[0]);
    CCAB ccab = MakeCcab(0);
    ERF erf{};
    HFCI hfci = Create(m, ccab, erf);
    ASSERT_NE(hfci, nullptr);
    ASSERT_TRUE(Add(hfci, "src/a", "a"));
    // A second compression type cannot share a's folder, so b starts the second folder.
    ASSERT_TRUE(Add(hfci, "src/b", "b", tcompTYPE_NONE));  // another method: another folder
    // Ending the folder puts c in a third folder even though it has b's type.
    ASSERT_TRUE(::FCIFlushFolder(hfci, MemNext, MemStatus));
    ASSERT_TRUE(Add(hfci, "src/c", "c", tcompTYPE_NONE));
    ASSERT_TRUE(::FCIFlushCabinet(hfci, 1, MemNext, MemStatus));  // the set goes on in c2.cab
    ASSERT_TRUE(Add(hfci, "src/d", "d"));
    ASSERT_TRUE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));  // the set ends
    ASSERT_TRUE(Add(hfci, "src/e", "e"));                         // and a new one begins
    ASSERT_TRUE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));
    ASSERT_TRUE(::FCIDestroy(hfci));

    const auto c1 = HeaderOf(m.files["cab/c1.cab"]), c2 = HeaderOf(m.files["cab/c2.cab"]),
               c3 = HeaderOf(m.files["cab/c3.cab"]);
    ASSERT_EQ(c1.folders.size(), 3u);
    EXPECT_EQ(c1.folders[0].compression, tcompTYPE_MSZIP);
    EXPECT_EQ(c1.folders[1].compression, tcompTYPE_NONE);
    EXPECT_EQ(c1.folders[2].compression, tcompTYPE_NONE);
    // The third file entry, c, refers to folder index 2.
    EXPECT_EQ(c1.files[2].folderIndex, 2);
    EXPECT_EQ(c1.nextName, "c2.cab");
    EXPECT_EQ(c2.prevName, "c1.cab");
    EXPECT_EQ(c2.flags, cabfmt::kFlagPrevCabinet);
    EXPECT_EQ(c2.cabinetIndex, 1);
    // After a flush with 0 the next cabinet starts a new set: no flags, index 0, and still set ID
    // 7.
    EXPECT_EQ(c3.flags, 0);
    EXPECT_EQ(c3.cabinetIndex, 0);
    EXPECT_EQ(c3.setID, 7);

    ScratchFolder dir;
    for (const char* name : {"c1.cab", "c2.cab", "c3.cab"}) WriteFile(dir / name, m.files[std::string("cab/") + name]);
    EXPECT_EQ(ExtractWithReader(dir / "c1.cab", dir / "set"),
              (std::map<std::string, std::string>{
                  {"a", m.files["src/a"]}, {"b", m.files["src/b"]}, {"c", m.files["src/c"]}, {"d", m.files["src/d"]}}));
    // c3.cab stands alone and holds only e.
    EXPECT_EQ(ExtractWithReader(dir / "c3.cab", dir / "alone"),
              (std::map<std::string, std::string>{{"e", m.files["src/e"]}}));

    // A folder threshold of one byte: every member in a folder of its own.
    MemFci t;
    t.files = m.files;
    CCAB small = MakeCcab(0);
    // Every member passes the one-byte threshold, so each one closes its folder.
    small.cbFolderThresh = 1;
    hfci = Create(t, small, erf);
    ASSERT_NE(hfci, nullptr);
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(Add(hfci, std::string("src/") + name, name));
    ASSERT_TRUE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));
    ASSERT_TRUE(::FCIDestroy(hfci));
    EXPECT_EQ(HeaderOf(t.files["cab/c1.cab"]).folders.size(), 3u);
}

// Reserved areas in every header, folder entry and data block, across a set.
TEST(FciLibraryTest, ReservedAreasAcrossASet) {
    MemFci m;
    m.files = {{"src/a", Bytes(50000, 3)}, {"src/b", Text(20000, 4)}};
    // 50000 random and 20000 text bytes against 20000-byte cabinets give at least three cabinets,
    // each checked for all three reserve sizes.
    CCAB ccab = MakeCcab(20000);
    ccab.cbReserveCFHeader = 10;
    ccab.cbReserveCFFolder = 3;
    ccab.cbReserveCFData = 5;
    ERF erf{};
    HFCI hfci = Create(m, ccab, erf);
    ASSERT_NE(hfci, nullptr);
    ASSERT_TRUE(Add(hfci, "src/a", "a"));
    ASSERT_TRUE(Add(hfci, "src/b", "b"));
    ASSERT_TRUE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));
    ASSERT_TRUE(::FCIDestroy(hfci));
    ASSERT_TRUE(m.files.count("cab/c3.cab"));
    ScratchFolder dir;
    for (const auto& [name, data] : m.files) {
        if (!Starts(name, "cab/")) continue;
        const auto h = HeaderOf(data);
        EXPECT_EQ(h.headerReserve, 10);
        EXPECT_EQ(h.folderReserve, 3);
        EXPECT_EQ(h.dataReserve, 5);
        WriteFile(dir / name.substr(4), data);
    }
    const std::map<std::string, std::string> expected = {{"a", m.files["src/a"]}, {"b", m.files["src/b"]}};
    EXPECT_EQ(ExtractWithReader(dir / "c1.cab", dir / "ours"), expected);
    if (!HaveProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed: only our reader was checked";
    ASSERT_EQ(RunQuietly({"cabextract", "-q", "-d", dir / "peer", dir / "c1.cab"}), 0);
    EXPECT_EQ(ReadTree(dir / "peer"), expected);
}

struct ErrorCase {
    const char* name;
    void (*setup)(MemFci&, CCAB&);
    FCIERROR code;
    int osError;
};

// Create, add a 100 000-byte member, flush; the first step that fails must
// fill the record as the case says, and destroying leaves no temporary file.
TEST(FciLibraryTest, ErrorRecordOfEachFailure) {
    // Each case changes the client or the CCAB before creation. code and osError are the expected
    // erfOper and erfType.
    const ErrorCase cases[] = {
        {"temp name refused", [](MemFci& m, CCAB&) { m.refuseTempName = true; }, FCIERR_TEMP_FILE, 0},
        {"temp open fails", [](MemFci& m, CCAB&) { m.failOpen = "temp", m.failErr = EACCES; }, FCIERR_TEMP_FILE,
         EACCES},
        {"temp write fails", [](MemFci& m, CCAB&) { m.failWrite = "temp", m.failErr = ENOSPC; }, FCIERR_TEMP_FILE,
         ENOSPC},
        {"source missing", [](MemFci& m, CCAB&) { m.files.erase("src/a"); }, FCIERR_OPEN_SRC, ENOENT},
        {"source read fails", [](MemFci& m, CCAB&) { m.failRead = "src/", m.failErr = EIO; }, FCIERR_READ_SRC, EIO},
        {"source shorter than its size", [](MemFci& m, CCAB&) { m.sourceSize = 100001; }, FCIERR_READ_SRC, 0},
        {"member over the limit", [](MemFci& m, CCAB&) { m.sourceSize = 0x7FFFFFFF; }, FCIERR_CAB_FORMAT_LIMIT, 0},
        {"cabinet not created", [](MemFci& m, CCAB&) { m.failOpen = "cab/", m.failErr = EROFS; }, FCIERR_CAB_FILE,
         EROFS},
        {"cabinet write fails", [](MemFci& m, CCAB&) { m.failWrite = "cab/", m.failErr = ENOSPC; }, FCIERR_CAB_FILE,
         ENOSPC},
        {"status aborts a block", [](MemFci& m, CCAB&) { m.abortStatus = statusFile; }, FCIERR_USER_ABORT, 0},
        {"status aborts a cabinet", [](MemFci& m, CCAB&) { m.abortStatus = statusCabinet; }, FCIERR_USER_ABORT, 0},
        {"file placed aborts", [](MemFci& m, CCAB&) { m.abortPlaced = true; }, FCIERR_USER_ABORT, 0},
        {"next cabinet refused", [](MemFci& m, CCAB& c) { m.refuseNext = true, c.cb = 50000; }, FCIERR_USER_ABORT, 0},
        {"cabinet too small", [](MemFci&, CCAB& c) { c.cb = 60; }, FCIERR_CAB_FORMAT_LIMIT, 0},
        {"reserve too large", [](MemFci&, CCAB& c) { c.cbReserveCFData = 256; }, FCIERR_CAB_FORMAT_LIMIT, 0},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemFci m;
        m.files["src/a"] = Bytes(100000, 1);
        CCAB ccab = MakeCcab(0);
        c.setup(m, ccab);
        ERF erf{};
        HFCI hfci = Create(m, ccab, erf);
        // Short-circuits at the first failing step. A failed FCICreate leaves no context to
        // destroy.
        const bool ok = hfci && Add(hfci, "src/a", "a") && ::FCIFlushCabinet(hfci, 0, MemNext, MemStatus);
        EXPECT_FALSE(ok);
        EXPECT_EQ(erf.erfOper, c.code);
        EXPECT_EQ(erf.erfType, c.osError);
        EXPECT_EQ(erf.fError, 1);
        if (hfci) {
            // Once broken inside the data, the context says so again.
            if (c.code != FCIERR_OPEN_SRC && c.code != FCIERR_CAB_FORMAT_LIMIT) {
                erf = {};
                EXPECT_FALSE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));
                EXPECT_EQ(erf.erfOper, c.code);
            }
            EXPECT_TRUE(::FCIDestroy(hfci));
        }
        // Destroying must delete every temporary file and close every handle, whichever step
        // failed.
        for (const auto& [name, data] : m.files) EXPECT_FALSE(Starts(name, "temp")) << name;
        EXPECT_TRUE(m.handles.empty());
    }
}

TEST(FciLibraryTest, RefusedMemberLeavesTheContextUsable) {
    MemFci m;
    m.files = {{"src/a", "payload"}};
    CCAB ccab = MakeCcab(0);
    ERF erf{};
    HFCI hfci = Create(m, ccab, erf);
    ASSERT_NE(hfci, nullptr);
    // Only stored and MSZIP are accepted; MSZIP with extra bits set in the upper byte is refused
    // as well.
    for (TCOMP type : {TCOMP{tcompTYPE_LZX}, TCOMP{tcompTYPE_QUANTUM}, TCOMP{tcompTYPE_MSZIP | 0x0F00}}) {
        erf = {};
        EXPECT_FALSE(Add(hfci, "src/a", "a", type));
        EXPECT_EQ(erf.erfOper, FCIERR_BAD_COMPR_TYPE);
    }
    // 256 bytes is over the name length the format allows.
    EXPECT_FALSE(Add(hfci, "src/a", std::string(256, 'n')));
    EXPECT_EQ(erf.erfOper, FCIERR_CAB_FORMAT_LIMIT);
    EXPECT_FALSE(Add(hfci, "src/missing", "m"));
    EXPECT_EQ(erf.erfOper, FCIERR_OPEN_SRC);
    // The earlier refusals added nothing: the cabinet holds just this one stored member.
    EXPECT_TRUE(Add(hfci, "src/a", "a", tcompTYPE_NONE));
    EXPECT_TRUE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));
    EXPECT_TRUE(::FCIDestroy(hfci));
    const auto h = HeaderOf(m.files["cab/c1.cab"]);
    ASSERT_EQ(h.files.size(), 1u);
    EXPECT_EQ(h.files[0].name, "a");
    EXPECT_EQ(h.folders[0].compression, tcompTYPE_NONE);
}

TEST(FciLibraryTest, MoreMembersThanACabinetListsAreRefused) {
    MemFci m;
    m.files = {{"src/e", ""}};
    CCAB ccab = MakeCcab(0);
    ERF erf{};
    HFCI hfci = Create(m, ccab, erf);
    ASSERT_NE(hfci, nullptr);
    // The loop runs kMaxFiles + 1 times. Each add succeeds, and the count is refused only when the
    // cabinet is flushed.
    for (uint32_t i = 0; i <= cabfmt::kMaxFiles; ++i) ASSERT_TRUE(Add(hfci, "src/e", std::to_string(i)));
    EXPECT_FALSE(::FCIFlushCabinet(hfci, 0, MemNext, MemStatus));
    EXPECT_EQ(erf.erfOper, FCIERR_CAB_FORMAT_LIMIT);
    // The refused flush writes no cabinet at all.
    EXPECT_FALSE(m.files.count("cab/c1.cab"));
    EXPECT_TRUE(::FCIDestroy(hfci));
}

TEST(FciLibraryTest, InvalidContextsFailWithoutARecord) {
    // An int's address stands for a pointer that is no context. Calls on it and on null return
    // false and, lacking an ERF, fill no record.
    int notAContext = 0;
    EXPECT_FALSE(::FCIAddFile(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, tcompTYPE_MSZIP));
    EXPECT_FALSE(::FCIFlushCabinet(&notAContext, 0, nullptr, nullptr));
    EXPECT_FALSE(::FCIFlushFolder(nullptr, nullptr, nullptr));
    EXPECT_FALSE(::FCIDestroy(&notAContext));
    ERF erf{};
    // With no callbacks, creation fails and reports FCIERR_ALLOC_FAIL in the given record.
    EXPECT_EQ(::FCICreate(&erf, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(erf.erfOper, FCIERR_ALLOC_FAIL);
}

}  // namespace
}  // namespace tsk::test

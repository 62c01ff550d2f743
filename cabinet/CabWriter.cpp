/*
 * Drives the cabinet library's compression interface. The constructor splits the cabinet path into
 * folder, stem and extension, then creates the library context with this writer as its user data.
 * AddFile hands each member to the library, and Finish flushes the last cabinet and then commits
 * every cabinet file in set order. The static callbacks are the library's file operations: Open
 * tells apart working files (whose folders GetTempFile records), new cabinets (held as
 * TReplacingFile until Finish) and sources. Every library failure goes through Fail, which
 * abandons everything written before it throws, so the writer refuses any later call.
 */
#include "CabWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "CabFiles.h"
#include "CabSTComps.h"
#include "CabSTConsts.h"
#include "OS.h"
#include "ReplacingFile.h"
#include "SignalCleanup.h"

namespace tsk {

namespace {

// The library's compression error codes 0 to 9, in order.
constexpr const char* kFCIErrorTexts[] = {
    "No error",
    "Cannot open a file to be stored in the cabinet",
    "Cannot read a file to be stored in the cabinet",
    "Could not allocate enough memory",
    "Cannot create or write a temporary file",
    "Unknown compression type",
    "Cannot create or write the cabinet file",
    "Cabinet writing aborted",
    "Failure compressing data",
    "Member name, size or count beyond what a cabinet can hold",
};
// Used when the library reports a code outside kFCIErrorTexts.
constexpr const char* kFCIError = "FCI error";
constexpr const char* kNoMembers = "A cabinet needs at least one member";
constexpr const char* kWriterDone = "The cabinet writer takes no more members";
constexpr const char* kPathTooLong = "Cabinet path is too long: %s";

// Room for the largest set number before the extension.
constexpr size_t kNumberRoom = 5;

// Strips trailing spaces, line breaks and dots because SCabOSErrorFormat supplies its own, so "No
// such file.\r\n" becomes "No such file".
std::string CleanOSText(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

// Stores errno where the library reads the OS error and returns the all-ones value that Read and
// Write give back as failure; Seek casts it to -1.
uint32_t Fail(int* err) {
    *err = errno;
    return static_cast<uint32_t>(-1);
}

void* Alloc(uint32_t cb) { return std::malloc(cb); }

void Free(void* memory) { std::free(memory); }

uint32_t Read(intptr_t hf, void* memory, uint32_t cb, int* err, void*) {
    ssize_t n;
    // Retries a read cut short by a signal; 0 is passed on as end of file.
    while ((n = ::read(static_cast<int>(hf), memory, cb)) < 0 && errno == EINTR) {}
    return n < 0 ? Fail(err) : static_cast<uint32_t>(n);
}

uint32_t Write(intptr_t hf, void* memory, uint32_t cb, int* err, void*) {
    const auto* p = static_cast<const char*>(memory);
    uint32_t done = 0;
    // write may take fewer bytes than asked, so the loop runs until all cb bytes are out; a write
    // of zero bytes counts as failure, so the loop cannot spin.
    while (done < cb) {
        const ssize_t n = ::write(static_cast<int>(hf), p + done, cb - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(err);
        done += static_cast<uint32_t>(n);
    }
    return done;
}

int Close(intptr_t hf, int* err, void*) {
    if (::close(static_cast<int>(hf)) == 0) return 0;
    *err = errno;
    return -1;
}

int32_t Seek(intptr_t hf, int32_t dist, int seektype, int* err, void*) {
    const off_t pos = ::lseek(static_cast<int>(hf), dist, seektype);
    if (pos < 0) return static_cast<int32_t>(Fail(err));
    // The library's offsets are 32-bit: a position past INT32_MAX is reported as EOVERFLOW rather
    // than cut down.
    if (pos > INT32_MAX) {
        *err = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(pos);
}

// A point in time as a stored FAT date and time (local time, two-second
// steps), kept within the years the fields can hold.
void TimeToFatDateTime(time_t when, uint16_t& date, uint16_t& time) {
    tm local{};
    // A failed conversion or a year before 1980 gives the earliest value: year field 0, month 1 at
    // bit 5, day 1.
    if (!::localtime_r(&when, &local) || local.tm_year + 1900 < 1980) {
        date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        time = 0;
        return;
    }
    // The 7-bit year field holds 1980 + 127 = 2107 at most, so later times are held at its last
    // day, 23:59:58.
    if (local.tm_year + 1900 > 2107) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = static_cast<uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Leap second 60 is held at 59, so the seconds field stays within 0 to 29; 14:30:47 gives
    // (14<<11)|(30<<5)|23 = 29655.
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
}

bool IsAscii(const std::string& text) {
    // Any byte of 0x80 or above makes GetOpenInfo mark the member's name as UTF-8.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    // Copies at most N-1 bytes and always ends with NUL, cutting longer text; the constructor
    // checks the lengths before it fills the CCAB buffers.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The members' data before the cabinet is written, for our eyes only and
// without a name, so that however the process ends nothing is left in the
// folder. Where the file system cannot make a file without a name, it loses
// its name right after it is made, with the ending signals held meanwhile.
int OpenWorkingFile(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    // O_TMPFILE on a folder makes a file with no name; only EOPNOTSUPP and EISDIR, meaning this
    // file system or kernel cannot, lead to the fallback, and any other error is returned as it
    // is.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    // GetTempFile ensures the folder ends with '/'; mkostemp replaces the XXXXXX.
    std::string name = folder + "tskcab-XXXXXX";
    // Signals stay held from creation to unlink, so no ending signal can leave the named file
    // behind.
    const TSignalsHeld held;
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0 && ::unlink(name.c_str()) != 0) {
        const int error = errno;
        ::close(named);
        // errno is restored after close so the caller sees the unlink's error.
        errno = error;
        return -1;
    }
    return named;
}

}  // namespace

TSTCabWriter::TSTCabWriter(std::string cabinetPath, TCabWriterOptions options) : FOptions(options) {
    FFolder = ExtractFilePath(cabinetPath);
    const std::string name = ExtractFileName(cabinetPath);
    // A leading dot starts a name, not an extension.
    const size_t dot = name.rfind('.');
    // "out.tsk" gives stem "out" and ".tsk", "a.b.c" gives "a.b" and ".c", and ".cab" stays whole
    // with no extension.
    FStem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    FExt = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    // The name with kNumberRoom digits added must fit the library's name buffer, so later set
    // names such as "out12345.tsk" still fit; checked before any context exists.
    if (name.empty() || name.size() + kNumberRoom >= CB_MAX_CABINET_NAME || FFolder.size() >= CB_MAX_CAB_PATH) {
        FFailed = true;
        throw ESTCabinet(Format(kPathTooLong, cabinetPath.c_str()), FCIERR_CAB_FILE, ENAMETOOLONG);
    }

    CCAB ccab{};
    ccab.cb = options.MaxCabinetSize;
    // One folder for all members: MSZIP history runs across them.
    ccab.cbFolderThresh = 0;
    ccab.setID = options.SetId;
    // Counted from 1; GetNextCabinet names later cabinets by the number the library puts here.
    ccab.iCab = 1;
    Put(ccab.szCab, name);
    Put(ccab.szCabPath, FFolder);
    // this is passed as user data, which every callback casts back; the library fills FError on
    // failure.
    FContext = tsk::FCICreate(&FError, FilePlaced, Alloc, Free, Open, Read, Write, Close, Seek, Delete, GetTempFile,
                              &ccab, this);
    if (!FContext) Fail(cabinetPath);
}

TSTCabWriter::~TSTCabWriter() {
    // A writer that failed or never finished is abandoned; calling Abandon again on a failed
    // writer finds no context and empty lists.
    if (!FFinished) Abandon();
}

const std::vector<std::string>& TSTCabWriter::CabinetPaths() const { return FCabinets; }

void TSTCabWriter::CheckUsable() const {
    // Refuses every call after Finish or after any failure.
    if (FFinished || FFailed) throw ESTCabinet(kWriterDone, FCIERR_NONE, 0);
}

void TSTCabWriter::AddFile(const std::string& sourcePath, const std::string& memberName) {
    CheckUsable();
    // Kept in the writer because GetOpenInfo, called by the library within FCIAddFile, marks UTF-8
    // names from it.
    FMemberName = memberName;
    std::replace(FMemberName.begin(), FMemberName.end(), '/', '\\');
    // Copied because the library takes a non-const char*.
    std::string source = sourcePath;
    const TCOMP type = FOptions.Compression == TCabCompression::MSZIP ? tcompTYPE_MSZIP : tcompTYPE_NONE;
    if (!tsk::FCIAddFile(FContext, source.data(), FMemberName.data(), 0, GetNextCabinet, Status, GetOpenInfo, type))
        Fail(sourcePath);
    // Counted only once the library has accepted the member, so Finish can refuse an empty
    // cabinet.
    ++FMembers;
}

void TSTCabWriter::Finish() {
    CheckUsable();
    if (FMembers == 0) {
        Abandon();
        throw ESTCabinet(kNoMembers, FCIERR_NONE, 0);
    }
    // The last cabinet opened is named when the failure concerns a cabinet file.
    if (!tsk::FCIFlushCabinet(FContext, 0, GetNextCabinet, Status)) Fail(FCabinets.empty() ? "" : FCabinets.back());
    // std::exchange leaves FContext null, so a later Abandon does not destroy the context again.
    tsk::FCIDestroy(std::exchange(FContext, nullptr));
    for (size_t i = 0; i < FCabinetFiles.size(); ++i) {
        try {
            // A failing commit abandons the writer and is raised as ESTCabinet with the commit's
            // message.
            FCabinetFiles[i]->Commit();
        } catch (const Exception& e) {
            Abandon();
            throw ESTCabinet(e.Message, FCIERR_CAB_FILE, 0);
        }
    }
    FCabinetFiles.clear();
    FFinished = true;
}

void TSTCabWriter::Fail(const std::string& subject) {
    // Taken before Abandon, so the message reports the failure that started it.
    const ERF erf = FError;
    Abandon();
    const int32_t code = erf.erfOper;
    std::string text =
        code >= 0 && code < static_cast<int32_t>(std::size(kFCIErrorTexts)) ? kFCIErrorTexts[code] : kFCIError;
    // Which file it was matters for the source and cabinet failures.
    if (!subject.empty() && (code == FCIERR_OPEN_SRC || code == FCIERR_READ_SRC || code == FCIERR_CAB_FILE))
        text += ": " + subject;
    // Example: code 1 for "a.txt" with OS error 2 reads "Cannot open a file to be stored in the
    // cabinet: a.txt [0x0001].\r\nNo such file or directory [0x0002]."
    std::string message = Format(SCabErrorFormat, text.c_str(), static_cast<unsigned>(code));
    if (erf.erfType != 0)
        message += Format(SCabOSErrorFormat, CleanOSText(SysErrorMessage(erf.erfType)).c_str(),
                          static_cast<unsigned>(erf.erfType));
    throw ESTCabinet(message, code, erf.erfType);
}

void TSTCabWriter::Abandon() noexcept {
    // noexcept because the destructor calls it; FFailed makes CheckUsable refuse any further call.
    FFailed = true;
    if (FContext) tsk::FCIDestroy(std::exchange(FContext, nullptr));
    // The working file has no name: closing it, which the library does, frees it.
    FTempFiles.clear();
    // Dropping the uncommitted TReplacingFile objects removes the new cabinet files; clearing
    // FCabinets empties CabinetPaths.
    FCabinetFiles.clear();
    FCabinets.clear();
}

// Nothing to record per placed file; 0 tells the library it succeeded.
int TSTCabWriter::FilePlaced(PCCAB, char*, int32_t, int, void*) { return 0; }

intptr_t TSTCabWriter::Open(char* pszFile, int oflag, int /*pmode*/, int* err, void* pv) {
    auto* self = static_cast<TSTCabWriter*>(pv);
    const std::string path = pszFile;
    intptr_t fd;
    // A path that GetTempFile handed out is a working file's folder.
    if (std::find(self->FTempFiles.begin(), self->FTempFiles.end(), path) != self->FTempFiles.end()) {
        fd = OpenWorkingFile(path);
    } else if (oflag & CAB_O_CREAT) {
        // A cabinet: the library gets its own handle on the new file, whose
        // close it checks; the file takes its name at Finish.
        auto file = std::make_unique<TReplacingFile>(path);
        // The duplicate, at 1 or above and close-on-exec, is the library's own handle to close,
        // while the TReplacingFile keeps its handle for the commit.
        fd = file->Handle() < 0 ? -1 : ::fcntl(file->Handle(), F_DUPFD_CLOEXEC, 1);
        if (fd == -1) {
            *err = file->Handle() < 0 ? file->Error() : errno;
            return -1;
        }
        // A cabinet path opened again replaces its file at the same index, keeping FCabinets and
        // FCabinetFiles aligned with each path listed once.
        const auto known = std::find(self->FCabinets.begin(), self->FCabinets.end(), path);
        if (known == self->FCabinets.end()) {
            self->FCabinets.push_back(path);
            self->FCabinetFiles.push_back(std::move(file));
        } else {
            self->FCabinetFiles[static_cast<size_t>(known - self->FCabinets.begin())] = std::move(file);
        }
        return fd;
    } else {
        // Sources are opened relative to the working directory.
        fd = cabfiles::OpenMapped(AT_FDCWD, pszFile, oflag);
    }
    if (fd == -1) *err = errno;
    return fd;
}

int TSTCabWriter::Delete(char* pszFile, int* err, void* pv) {
    auto* self = static_cast<TSTCabWriter*>(pv);
    const std::string path = pszFile;
    // For a working file only its folder entry is dropped: the file has no name, and closing it
    // frees it.
    if (const auto temp = std::find(self->FTempFiles.begin(), self->FTempFiles.end(), path);
        temp != self->FTempFiles.end()) {
        self->FTempFiles.erase(temp);
        return 0;
    }
    if (::unlink(pszFile) == 0) return 0;
    *err = errno;
    return -1;
}

int TSTCabWriter::GetTempFile(char* pszTempName, int cbTempName, void* pv) {
    auto* self = static_cast<TSTCabWriter*>(pv);
    // The working file's folder with a '/' after it, which no cabinet's name
    // ends with: Open makes the file there, without a name.
    const char* base = std::getenv("TMPDIR");
    // Each call records one entry, so two working files in the same folder give two entries, and
    // each Delete removes one.
    std::string name = std::string(base && *base ? base : "/tmp");
    if (name.back() != '/') name += '/';
    // The name and its NUL must fit the library's buffer; 0 reports failure.
    if (name.size() >= static_cast<size_t>(cbTempName)) return 0;
    std::memcpy(pszTempName, name.c_str(), name.size() + 1);
    self->FTempFiles.push_back(name);
    return 1;
}

int TSTCabWriter::GetNextCabinet(PCCAB pccab, uint32_t, void* pv) {
    auto* self = static_cast<TSTCabWriter*>(pv);
    // The library has counted the cabinet already: 2 for the second one.
    Put(pccab->szCab, self->FStem + std::to_string(pccab->iCab) + self->FExt);
    return 1;
}

int32_t TSTCabWriter::Status(uint32_t typeStatus, uint32_t, uint32_t cb2, void*) {
    // For statusCabinet, cb2 is handed back unchanged; other kinds of status get 0.
    return typeStatus == statusCabinet ? static_cast<int32_t>(cb2) : 0;
}

intptr_t TSTCabWriter::GetOpenInfo(char* pszName, uint16_t* pdate, uint16_t* ptime, uint16_t* pattribs, int* err,
                                   void* pv) {
    auto* self = static_cast<TSTCabWriter*>(pv);
    const intptr_t fd = cabfiles::OpenMapped(AT_FDCWD, pszName, CAB_O_RDONLY | CAB_O_SEQUENTIAL);
    struct stat st {};
    if (fd == -1 || ::fstat(static_cast<int>(fd), &st) != 0) {
        *err = errno;
        if (fd != -1) ::close(static_cast<int>(fd));
        return -1;
    }
    // The library learns sizes through 32-bit seeks: a larger member is
    // refused here, with the reason.
    if (st.st_size > INT32_MAX) {
        ::close(static_cast<int>(fd));
        *err = EFBIG;
        return -1;
    }
    TimeToFatDateTime(st.st_mtim.tv_sec, *pdate, *ptime);
    uint16_t attribs = CAB_A_ARCH;
    // Read-only when the owner lacks write permission; the archive bit is always set.
    if (!(st.st_mode & S_IWUSR)) attribs |= CAB_A_RDONLY;
    // AddFile sets FMemberName before the library calls this.
    if (!IsAscii(self->FMemberName)) attribs |= CAB_A_NAME_IS_UTF;
    *pattribs = attribs;
    return fd;
}

}  // namespace tsk

#include "CabSTComps.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "CabFiles.h"
#include "CabSTConsts.h"
#include "OS.h"
#include "Printable.h"

namespace tsk {

int32_t LastCabinetOSError = 0;

namespace {

constexpr intptr_t kAbort = -1;

std::string Str(const char* text) { return text ? std::string(text) : std::string(); }

std::string CleanOSText(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string ErrorMessage(const ERF& erf) {
    if (!erf.fError) return SFDIError;
    const int32_t code = erf.erfOper;
    const char* text =
        code >= 0 && code < static_cast<int32_t>(std::size(SFDIErrorTexts)) ? SFDIErrorTexts[code] : SFDIError;
    std::string message = Format(SCabErrorFormat, text, static_cast<unsigned>(code));
    if (erf.erfType != 0)
        message += Format(SCabOSErrorFormat, CleanOSText(SysErrorMessage(erf.erfType)).c_str(),
                          static_cast<unsigned>(erf.erfType));
    return message;
}

int Find(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (::strcasecmp(names[i].c_str(), name.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

// A stored name climbs out of its folder when one of its components is "..".
bool HasParentComponent(const std::string& name) {
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("\\/", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// A stored name as a path below the destination: backslashes separate
// folders, and leading separators are dropped so that an absolute name
// cannot leave the destination.
std::string MemberPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    name.erase(0, name.find_first_not_of('/'));
    return name;
}

// Files read in one extraction, by identity, so that a chain that comes back
// to one of them ends.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

bool Identify(const std::string& path, FileId& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// The library's callbacks. Every failing file callback records its OS error.
uint32_t Fail() {
    LastCabinetOSError = errno;
    return static_cast<uint32_t>(-1);
}

void* CabAlloc(uint32_t cb) { return std::malloc(cb); }

void CabFree(void* pv) { std::free(pv); }

intptr_t CabOpen(char* pszFile, int oflag, int /*pmode*/) {
    intptr_t fd = cabfiles::OpenMapped(AT_FDCWD, pszFile, oflag);
    if (fd == -1 && errno == ENOENT && !(oflag & CAB_O_CREAT)) {
        const std::string match = cabfiles::ResolveFileName(pszFile);
        if (!match.empty()) fd = cabfiles::OpenMapped(AT_FDCWD, match.c_str(), oflag);
        if (fd == -1 && match.empty()) errno = ENOENT;
    }
    if (fd == -1) LastCabinetOSError = errno;
    return fd;
}

uint32_t CabRead(intptr_t hf, void* pv, uint32_t cb) {
    ssize_t n;
    while ((n = ::read(static_cast<int>(hf), pv, cb)) < 0 && errno == EINTR) {}
    return n < 0 ? Fail() : static_cast<uint32_t>(n);
}

uint32_t CabWrite(intptr_t hf, void* pv, uint32_t cb) {
    const auto* p = static_cast<const char*>(pv);
    uint32_t done = 0;
    while (done < cb) {
        const ssize_t n = ::write(static_cast<int>(hf), p + done, cb - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail();
        done += static_cast<uint32_t>(n);
    }
    return done;
}

int CabClose(intptr_t hf) {
    if (::close(static_cast<int>(hf)) == 0) return 0;
    LastCabinetOSError = errno;
    return -1;
}

int32_t CabSeek(intptr_t hf, int32_t dist, int seektype) {
    const off_t pos = ::lseek(static_cast<int>(hf), dist, seektype);
    if (pos < 0) return static_cast<int32_t>(Fail());
    if (pos > INT32_MAX) {
        LastCabinetOSError = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(pos);
}

}  // namespace

ESTCabinet::ESTCabinet(const ERF& erf)
    : Exception(ErrorMessage(erf)), ErrorCode(erf.erfOper), ErrorType(erf.erfType), ErrorPresent(erf.fError != 0) {}

ESTCabinet::ESTCabinet(const std::string& message, int32_t errorCode, int32_t errorType)
    : Exception(message), ErrorCode(errorCode), ErrorType(errorType), ErrorPresent(true) {}

TSTCabReader::TSTCabReader() = default;

TSTCabReader::~TSTCabReader() {
    // Raising out of destruction helps no one; the context is gone either way.
    try {
        DestroyContext();
    } catch (const ESTCabinet&) {}
    DropFolderAliases();
    DropLastFolder();
    for (const int fd : FRetiredFolders) ::close(fd);
}

HFDI TSTCabReader::Context() {
    if (!FContext) CreateContext();
    return FContext;
}

void TSTCabReader::CreateContext() {
    if (FContext) return;
    ErrorRecord = {};
    LastCabinetOSError = 0;  // creation fails only for want of memory
    FContext =
        tsk::FDICreate(CabAlloc, CabFree, CabOpen, CabRead, CabWrite, CabClose, CabSeek, cpuUNKNOWN, &ErrorRecord);
    CheckFDI(FContext != nullptr);
}

void TSTCabReader::DestroyContext() {
    if (!FContext) return;
    const bool ok = tsk::FDIDestroy(FContext) != 0;
    FContext = nullptr;
    CheckFDI(ok);
}

void TSTCabReader::CheckFDI(bool Success) {
    if (Success) return;
    ErrorRecord.erfType = LastCabinetOSError;
    throw ESTCabinet(ErrorRecord);
}

// A package or successor that is a pipe, device, socket or folder is
// refused before the library opens it; its open callback would refuse it
// too, with a less telling reason.
void TSTCabReader::CheckRegularFile(const std::string& cab) const {
    struct stat st {};
    if (::stat(cab.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    throw ESTCabinet(
        Format(SCabErrorFormat, SFDIErrorTexts[FDIERROR_CABINET_NOT_FOUND], unsigned{FDIERROR_CABINET_NOT_FOUND}) +
            Format(SCabOSErrorFormat, Format(SCabNotRegularFile, PrintableName(cab, false).c_str()).c_str(),
                   static_cast<unsigned>(error)),
        FDIERROR_CABINET_NOT_FOUND, error);
}

// The library holds cabinet folders in fields of 256 bytes. A longer folder
// is handed to it as /proc/self/fd/N/ over a descriptor of the folder, kept
// until the next extraction, so that the set's next cabinet is still found.
std::string TSTCabReader::FitFolder(const std::string& folder) {
    if (folder.size() < CB_MAX_CAB_PATH) return folder;
    for (const TFolderAlias& a : FFolderAliases)
        if (a.Folder == folder) return a.Alias;
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string alias = "/proc/self/fd/" + std::to_string(fd) + "/";
    struct stat viaAlias {
    }, held{};
    if (fd >= 0 && ::stat(alias.c_str(), &viaAlias) == 0 && ::fstat(fd, &held) == 0 && viaAlias.st_dev == held.st_dev &&
        viaAlias.st_ino == held.st_ino) {
        FFolderAliases.push_back({folder, alias, fd});
        return alias;
    }
    if (fd >= 0) ::close(fd);
    throw ESTCabinet(Format(SCabPathTooLong, CB_MAX_CAB_PATH - 1, PrintableName(folder, false).c_str()),
                     FDIERROR_USER_ABORT, ENAMETOOLONG);
}

// A path the library reports, with the folder an alias stands for.
std::string TSTCabReader::RealPath(const std::string& path) const {
    for (const TFolderAlias& a : FFolderAliases)
        if (path.compare(0, a.Alias.size(), a.Alias) == 0) return a.Folder + path.substr(a.Alias.size());
    return path;
}

void TSTCabReader::DropFolderAliases() {
    for (const TFolderAlias& a : FFolderAliases) ::close(a.Fd);
    FFolderAliases.clear();
}

std::string TSTCabReader::JoinPathParts(std::initializer_list<std::string> parts) { return JoinPath(parts); }

void TSTCabReader::ExtractCabinet(const std::string& CabinetFile, const std::string& DestFolder,
                                  TSTCabExtractFlags Flags) {
    // The library's chain may name cabinets through the aliases of an
    // earlier extraction: both go together.
    if (!FFolderAliases.empty()) {
        DestroyContext();
        DropFolderAliases();
    }
    FCabinetFile = CabinetFile.empty() ? std::string() : ExpandFileName(CabinetFile);
    FDestFolder = DestFolder;
    if (FDestFolder.empty() || FDestFolder.back() != '/') FDestFolder += '/';
    OpenSourceNames.clear();
    OpenDestNames.clear();
    OpenNewFiles.clear();
    DropLastFolder();
    FUnpacked = 0;
    FDestHandle = DestFolderHandle >= 0 ? ::fcntl(DestFolderHandle, F_DUPFD_CLOEXEC, 0) : -1;
    struct CloseAtEnd {
        int& Handle;
        ~CloseAtEnd() {
            if (Handle >= 0) ::close(std::exchange(Handle, -1));
        }
    } closeDest{FDestHandle};

    std::vector<FileId> read;
    ContinuedCabinetFiles.clear();
    std::string cab = FCabinetFile;
    while (!cab.empty()) {
        NextCabinetFile.clear();
        if (FileId id; Identify(cab, id)) read.push_back(id);

        CheckRegularFile(cab);
        std::string name = ExtractFileName(cab);
        std::string path = FitFolder(ExtractFilePath(cab));
        // An OS error left from an earlier call must not be reported as the
        // cause of this one's failure.
        LastCabinetOSError = 0;
        bool ok = tsk::FDICopy(Context(), name.data(), path.data(), 0, CabNotify, nullptr, this) != 0;
        FinishMembers(ok);
        if (PendingException) std::rethrow_exception(std::exchange(PendingException, nullptr));
        CheckFDI(ok);

        // The successor where the library found it (the next-cabinet handler
        // may have named another folder), else where this cabinet names it.
        if (!ContinuedCabinetFiles.empty()) {
            cab = std::move(ContinuedCabinetFiles.front());
            ContinuedCabinetFiles.pop_front();
        } else if (::strcasecmp(cab.c_str(), NextCabinetFile.c_str()) != 0)
            cab = NextCabinetFile;
        else
            cab.clear();  // the cabinet names itself

        if (Flags.Contains(cefThisCabinetOnly)) {
            cab.clear();
        } else if (!cab.empty()) {
            // A missing successor ends the extraction silently, and so does
            // one already read (a chain that loops).
            cab = cabfiles::ResolveFileName(cab);
            FileId id;
            if (cab.empty() || !FileExists(cab) || !Identify(cab, id) ||
                std::find(read.begin(), read.end(), id) != read.end())
                cab.clear();
        }
    }
}

intptr_t TSTCabReader::CabNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification) {
    auto* reader = static_cast<TSTCabReader*>(notification->pv);
    try {
        return reader->HandleNotification(type, *notification);
    } catch (...) {
        // Raised again once the library has returned.
        reader->PendingException = std::current_exception();
        return kAbort;
    }
}

intptr_t TSTCabReader::HandleNotification(TFDINOTIFICATIONTYPE type, TFDINOTIFICATION& n) {
    LastCabinetOSError = 0;
    bool abort = false;
    switch (type) {
    case fdintCABINET_INFO: {
        // The successor is looked for beside this cabinet; a name that holds
        // a folder would lead elsewhere and counts as none.
        const std::string next = Str(n.psz1);
        const std::string folder = RealPath(Str(n.psz3));
        NextCabinetFile =
            next.empty() || next.find('/') != std::string::npos ? std::string() : JoinPathParts({folder, next});
        if (OnCabinetInfo) OnCabinetInfo(this, next, Str(n.psz2), folder, n.setID, n.iCabinet, abort);
        return abort ? kAbort : 0;
    }
    case fdintPARTIAL_FILE: {
        const std::string src = Str(n.psz1);
        const int i = Find(OpenSourceNames, src);
        const std::string dst = i >= 0 ? OpenDestNames[static_cast<size_t>(i)] : std::string();
        if (OnCopyPartialFile) OnCopyPartialFile(this, src, Str(n.psz2), Str(n.psz3), dst, abort);
        return abort ? kAbort : 0;
    }
    case fdintCOPY_FILE: return CopyFile(n, abort);
    case fdintCLOSE_FILE_INFO: return CloseFile(n, abort);
    case fdintNEXT_CABINET: return NextCabinet(n, abort);
    default: {
        int32_t result = 0;
        if (OnUnrecognizedNotify) OnUnrecognizedNotify(this, type, n, result);
        return result;
    }
    }
}

intptr_t TSTCabReader::CopyFile(TFDINOTIFICATION& n, bool& abort) {
    const std::string src = Str(n.psz1);
    // A name that climbs out of the destination, or that names no file once
    // its leading separators are gone, is skipped without the event.
    const std::string rel = MemberPath(src);
    if (HasParentComponent(src) || rel.empty() || rel.back() == '/') return 0;
    std::string dst = JoinPathParts({FDestFolder, rel});
    if (OnCopyFile) OnCopyFile(this, src, n.cb, n.date, n.time, n.attribs, n.iFolder, dst, abort);
    if (abort) return kAbort;
    if (dst.empty()) return 0;
    // Refused before anything is made for it, its folders included.
    const int64_t size = static_cast<uint32_t>(n.cb);
    CheckBudget(src, size);

    // Waiting members take their names before another folder is made or
    // entered, so that a member's folder meets the earlier members' files as
    // it would one member at a time.
    if (!FComplete.empty() && ExtractFilePath(dst) != FLastFolder && !PlaceCompleteMembers()) return kAbort;
    std::string leaf;
    const int dir = DestinationFolder(dst, leaf);
    if (dir < 0) {
        LastCabinetOSError = errno;
        return kAbort;
    }
    // Only a regular file is replaced, never a link, folder or device.
    struct stat st {};
    const bool exists = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        const int refusal = S_ISLNK(st.st_mode)   ? ELOOP
                            : S_ISDIR(st.st_mode) ? EISDIR
                            : S_ISREG(st.st_mode) ? 0
                                                  : EINVAL;
        const bool skip = !refusal && !(st.st_mode & S_IWUSR) && Options.Contains(croDontOverwriteReadOnlyFiles);
        if (refusal) {
            LastCabinetOSError = refusal;
            return kAbort;
        }
        if (skip) {
            if (OnReadOnlySkipped) OnReadOnlySkipped(this, dst);
            return 0;
        }
    }
    TMember member{.File = {}, .Folder = dir, .Size = size, .Source = src, .Dest = dst};
    // Made read-only when the member is, so that stamping it later needs no
    // further call.
    const mode_t mode = (n.attribs & CAB_A_RDONLY) ? 0444 : 0666;
    if (!member.File.Open(dir, leaf, exists ? &st : nullptr, FlushMembers, false, mode)) {
        LastCabinetOSError = errno;
        return kAbort;
    }
    const intptr_t fd = member.File.Handle();
    FUnpacked += size;
    OpenSourceNames.push_back(src);
    OpenDestNames.push_back(dst);
    OpenNewFiles.push_back(std::move(member));
    return fd;
}

// Members of one folder follow each other: its descriptor is kept from one
// to the next rather than walked to again, and for as long as a member in it
// waits for its name.
int TSTCabReader::DestinationFolder(const std::string& dst, std::string& leaf) {
    const std::string folder = ExtractFilePath(dst);
    if (FLastFolderFd < 0 || folder != FLastFolder) {
        DropLastFolder();
        const int dir = cabfiles::OpenDestinationFolder(dst, FDestFolder, FDestHandle, leaf);
        if (dir < 0) return -1;
        FLastFolder = folder;
        FLastFolderFd = dir;
    }
    leaf = ExtractFileName(dst);
    return FLastFolderFd;
}

void TSTCabReader::DropLastFolder() {
    if (FLastFolderFd >= 0) {
        if (FComplete.empty() && OpenNewFiles.empty())
            ::close(FLastFolderFd);
        else
            FRetiredFolders.push_back(FLastFolderFd);
    }
    FLastFolderFd = -1;
    FLastFolder.clear();
}

// Refused in the form of every abort, with the budget as the reason.
void TSTCabReader::CheckBudget(const std::string& src, int64_t size) const {
    std::string reason;
    if (size > MemberBudget)
        reason = Format(SCabMemberTooLarge, PrintableName(src, false).c_str(), static_cast<long long>(MemberBudget));
    else if (size > TotalBudget - FUnpacked)
        reason = Format(SCabPackageTooLarge, PrintableName(src, false).c_str(), static_cast<long long>(TotalBudget));
    if (reason.empty()) return;
    throw ESTCabinet(Format(SCabErrorFormat, SFDIErrorTexts[FDIERROR_USER_ABORT], unsigned{FDIERROR_USER_ABORT}) +
                         Format(SCabOSErrorFormat, reason.c_str(), unsigned{EFBIG}),
                     FDIERROR_USER_ABORT, EFBIG);
}

// The library closes a member's handle when it fails while writing it. A
// member cut short never takes its name: what stood there stays as it was.
// The complete ones before it take theirs, whatever ended the cabinet.
void TSTCabReader::FinishMembers(bool& ok) {
    for (TMember& member : OpenNewFiles) member.File.DiscardClosed();
    OpenNewFiles.clear();
    OpenSourceNames.clear();
    OpenDestNames.clear();
    if (PlaceCompleteMembers() || !ok) return;
    ok = false;
    ErrorRecord = {FDIERROR_USER_ABORT, 0, 1};
}

bool TSTCabReader::PlaceCompleteMembers() {
    if (FComplete.empty()) return true;
    std::vector<TMember> wave = std::move(FComplete);
    FComplete.clear();
    FCompleteBytes = 0;
    FCompleteHidden = 0;
    std::vector<int> folders;
    // The folders are flushed whatever ends the wave, so that the names
    // given hold.
    struct FlushAtEnd {
        TSTCabReader& Reader;
        std::vector<int>& Folders;
        bool& Ok;
        ~FlushAtEnd() {
            for (const int dir : Folders)
                if (Reader.FlushMembers && !FlushFolder(dir) && Ok) {
                    Ok = false;
                    LastCabinetOSError = errno;
                }
            if (!Reader.OpenNewFiles.empty()) return;
            for (const int fd : Reader.FRetiredFolders) ::close(fd);
            Reader.FRetiredFolders.clear();
        }
    };
    bool ok = true;
    {
        const FlushAtEnd flushAtEnd{*this, folders, ok};
        // Once per file system the wave's folders lie on (a folder below the
        // destination may be a mount point).
        std::vector<dev_t> flushed;
        for (const TMember& m : wave) {
            if (!FlushMembers || std::find(folders.begin(), folders.end(), m.Folder) != folders.end()) continue;
            folders.push_back(m.Folder);
            struct stat st {};
            if (::fstat(m.Folder, &st) != 0 ||
                (std::find(flushed.begin(), flushed.end(), st.st_dev) == flushed.end() && ::syncfs(m.Folder) != 0)) {
                LastCabinetOSError = errno;
                return false;
            }
            flushed.push_back(st.st_dev);
        }
        for (TMember& m : wave) {
            if (!m.File.Place(true)) {
                LastCabinetOSError = errno;
                ok = false;
                break;
            }
            bool abort = false;
            bool exec = m.Exec;
            if (OnCloseFile) OnCloseFile(this, m.Source, m.Date, m.Time, m.Attribs, m.FolderNo, exec, m.Dest, abort);
            if (abort) {
                LastCabinetOSError = 0;
                ok = false;
                break;
            }
            if (exec && Options.Contains(croExecuteOnExtract)) cabfiles::OpenWithDefaultHandler(m.Dest);
        }
    }
    return ok;
}

intptr_t TSTCabReader::CloseFile(TFDINOTIFICATION& n, bool& abort) {
    const std::string src = Str(n.psz1);
    const int i = Find(OpenSourceNames, src);
    if (i < 0) {
        if (::close(static_cast<int>(n.hf)) != 0) {
            LastCabinetOSError = errno;
            return kAbort;
        }
        // Announced in the order the members came.
        if (!PlaceCompleteMembers()) return kAbort;
        bool exec = (n.cb & 1) != 0;
        if (OnCloseFile) OnCloseFile(this, src, n.date, n.time, n.attribs, n.iFolder, exec, std::string(), abort);
        return abort ? kAbort : 1;
    }
    const auto at = static_cast<size_t>(i);
    TMember member = std::move(OpenNewFiles[at]);
    OpenSourceNames.erase(OpenSourceNames.begin() + i);
    OpenDestNames.erase(OpenDestNames.begin() + i);
    OpenNewFiles.erase(OpenNewFiles.begin() + i);
    // The stored date and time become the modification time (there is no
    // creation time here), the read-only bit the owner's write permission;
    // hidden, system and archive have no meaning on this system.
    if (timespec when{}; cabfiles::FatDateTimeToTime(n.date, n.time, when)) member.File.SetModificationTime(when);
    member.File.SetOwnerWritable(!(n.attribs & CAB_A_RDONLY));
    member.Date = n.date;
    member.Time = n.time;
    member.Attribs = n.attribs;
    member.FolderNo = n.iFolder;
    member.Exec = (n.cb & 1) != 0;
    FCompleteBytes += member.Size;
    FCompleteHidden += member.File.HasHiddenName() ? 1 : 0;
    FComplete.push_back(std::move(member));
    // A file run after extraction, and scratch copies, are named at once.
    // Hidden names hold places in the signal cleanup table, of which there
    // are few.
    constexpr size_t kWaveMembers = 128, kWaveHidden = 16;
    constexpr int64_t kWaveBytes = int64_t{64} << 20;
    if (!FlushMembers || FComplete.back().Exec || FComplete.size() >= kWaveMembers || FCompleteHidden >= kWaveHidden ||
        FCompleteBytes >= kWaveBytes)
        return PlaceCompleteMembers() ? 1 : kAbort;
    return 1;
}

intptr_t TSTCabReader::NextCabinet(TFDINOTIFICATION& n, bool& abort) {
    intptr_t answer;
    if (OnNextCabinet) {
        std::string path = RealPath(Str(n.psz3));
        OnNextCabinet(this, Str(n.psz1), Str(n.psz2), path, n.fdie, abort);
        if (abort) {
            answer = kAbort;
        } else {
            if (path.empty() || path.back() != '/') path += '/';
            path = FitFolder(path);
            std::copy(path.begin(), path.end(), n.psz3);
            n.psz3[path.size()] = '\0';
            answer = 0;
        }
    } else {
        answer = n.fdie == FDIERROR_NONE ? 0 : kAbort;
    }
    // A request that carries an error asks again for the same cabinet.
    std::string continued = JoinPathParts({RealPath(Str(n.psz3)), Str(n.psz1)});
    if (n.fdie != FDIERROR_NONE && !ContinuedCabinetFiles.empty())
        ContinuedCabinetFiles.back() = std::move(continued);
    else
        ContinuedCabinetFiles.push_back(std::move(continued));
    return answer;
}

}  // namespace tsk

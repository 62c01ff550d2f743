// The cabinet reader: unpacks every member of a cabinet, and of the cabinets
// chained after it, into a folder through the cabinet library.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "CabIntf.h"
#include "Exceptions.h"
#include "Limits.h"
#include "ReplacingFile.h"
#include "SignalCleanup.h"
#include "SmallSet.h"

namespace tsk {

using TFDINOTIFICATIONTYPE = FDINOTIFICATIONTYPE;
using TFDINOTIFICATION = FDINOTIFICATION;
using TFDIERROR = FDIERROR;

enum TSTCabReaderOption : uint8_t {
    croExecuteOnExtract,            // open members marked run-after-extract
    croDontOverwriteReadOnlyFiles,  // skip a member whose destination is read-only
};
using TSTCabReaderOptions = TSmallSet<TSTCabReaderOption>;

enum TSTCabExtractFlag : uint8_t {
    cefThisCabinetOnly,  // do not follow the chain of cabinets
};
using TSTCabExtractFlags = TSmallSet<TSTCabExtractFlag>;

// A failure of the cabinet library, with its error code and the OS error.
class ESTCabinet : public Exception {
public:
    explicit ESTCabinet(const ERF& erf);
    ESTCabinet(const std::string& message, int32_t errorCode, int32_t errorType);
    int32_t ErrorCode;
    int32_t ErrorType;
    bool ErrorPresent;
};

// OS error of the reader's last failing file operation, shared by all readers.
extern int32_t LastCabinetOSError;

class TSTCabReader;

using TSTCabReaderCabinetInfoEvent =
    std::function<void(TSTCabReader* Sender, const std::string& aNextCabName, const std::string& aNextDiskName,
                       const std::string& aCabPath, uint16_t aSetID, uint16_t aCabNo, bool& anAbort)>;
using TSTCabReaderCopyFileEvent = std::function<void(
    TSTCabReader* Sender, const std::string& aSrcFileName, int32_t anUncompressedSize, uint16_t aDate, uint16_t aTime,
    uint16_t anAttrs, uint16_t aFolderNo, std::string& aDstFullFileName, bool& anAbort)>;
using TSTCabReaderCopyPartialFileEvent =
    std::function<void(TSTCabReader* Sender, const std::string& aSrcFileName, const std::string& aStartCabName,
                       const std::string& aStartDiskName, const std::string& aDstFullFileName, bool& anAbort)>;
using TSTCabReaderCloseFileEvent = std::function<void(
    TSTCabReader* Sender, const std::string& aSrcFileName, uint16_t aDate, uint16_t aTime, uint16_t anAttrs,
    uint16_t aFolderNo, bool& anExec, const std::string& aDstFullFileName, bool& anAbort)>;
using TSTCabReaderNextCabinetEvent =
    std::function<void(TSTCabReader* Sender, const std::string& aCabName, const std::string& aDiskName,
                       std::string& aCabPath, TFDIERROR anError, bool& anAbort)>;
using TSTCabReaderUnrecognizedNotifyEvent = std::function<void(TSTCabReader* Sender, TFDINOTIFICATIONTYPE aNotifyType,
                                                               TFDINOTIFICATION& aNotify, int32_t& aResult)>;

class TSTCabReader {
public:
    TSTCabReader();
    ~TSTCabReader();
    // The library keeps the reader's address (user data, error record).
    TSTCabReader(const TSTCabReader&) = delete;
    TSTCabReader& operator=(const TSTCabReader&) = delete;

    // Extracts every member of the cabinet, and of the cabinets it chains to
    // unless cefThisCabinetOnly, into DestFolder. Library failures raise
    // ESTCabinet; an exception from an event handler ends the extraction and
    // reaches the caller unchanged.
    void ExtractCabinet(const std::string& CabinetFile, const std::string& DestFolder, TSTCabExtractFlags Flags = {});

    // The library context, created on first use.
    HFDI Context();
    const std::string& CabinetFile() const { return FCabinetFile; }
    const std::string& DestFolder() const { return FDestFolder; }

    // Answers one library notification. Public so that notification kinds
    // the library does not send can be handed to the reader too.
    intptr_t HandleNotification(TFDINOTIFICATIONTYPE type, TFDINOTIFICATION& notification);

    // Joins the non-empty parts with exactly one separator between neighbours.
    static std::string JoinPathParts(std::initializer_list<std::string> parts);

    TSTCabReaderOptions Options;
    // Bytes one member, and all members of one extraction together, may
    // unpack to, by the sizes the cabinet declares. A member beyond either is
    // refused with ESTCabinet before its file is created; the members before
    // it stay.
    int64_t MemberBudget = kMaxUnpackMemberBytes;
    int64_t TotalBudget = kMaxUnpackTotalBytes;
    // When set, DestFolder is reached through this open folder, which the
    // caller keeps open during ExtractCabinet, and never by its path.
    // Otherwise DestFolder is made when missing and opened once, at the first
    // member. Either way a path swapped during the extraction redirects no
    // member; DestFolder still names the members in events.
    int DestFolderHandle = -1;
    // Whether a member must survive a crash once it has its name (its data
    // and its folder are flushed); off for scratch copies.
    bool FlushMembers = true;
    TSTCabReaderCabinetInfoEvent OnCabinetInfo;
    TSTCabReaderCopyFileEvent OnCopyFile;
    TSTCabReaderCopyPartialFileEvent OnCopyPartialFile;
    TSTCabReaderCloseFileEvent OnCloseFile;
    TSTCabReaderNextCabinetEvent OnNextCabinet;
    TSTCabReaderUnrecognizedNotifyEvent OnUnrecognizedNotify;
    // A member skipped because croDontOverwriteReadOnlyFiles keeps the
    // read-only file at its destination.
    std::function<void(TSTCabReader* Sender, const std::string& aDstFullFileName)> OnReadOnlySkipped;

private:
    void CreateContext();
    void DestroyContext();
    void CheckFDI(bool Success);
    intptr_t CopyFile(TFDINOTIFICATION& n, bool& abort);
    intptr_t CloseFile(TFDINOTIFICATION& n, bool& abort);
    intptr_t NextCabinet(TFDINOTIFICATION& n, bool& abort);
    void CheckBudget(const std::string& src, int64_t size) const;
    void CheckRegularFile(const std::string& cab) const;
    std::string FitFolder(const std::string& folder);
    std::string RealPath(const std::string& path) const;
    void DropFolderAliases();
    int DestinationFolder(const std::string& dst, std::string& leaf);
    void DropLastFolder();
    static intptr_t CabNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification);

    HFDI FContext = nullptr;
    std::string FCabinetFile;
    std::string FDestFolder;
    int FDestHandle = -1;  // DestFolder, open during an extraction
    std::string NextCabinetFile;
    // Cabinets the library crossed into while finishing members, in chain
    // order, that the walk has not read yet: a member may start in any of
    // them, so each is read in turn, whatever the library crossed beyond it.
    std::deque<std::string> ContinuedCabinetFiles;
    ERF ErrorRecord{};
    // Members created and not yet finished, with their destinations (same
    // index); looked up without regard to letter case, first match.
    std::vector<std::string> OpenSourceNames;
    std::vector<std::string> OpenDestNames;
    // Members are written to new files (same index as the lists above),
    // which take their names once complete.
    struct TMember {
        TNewFile File;
        int Folder;    // the destination's folder, held by the reader
        int64_t Size;  // as the cabinet declares it
        std::string Source, Dest;
        uint16_t Date = 0, Time = 0, Attribs = 0, FolderNo = 0;
        bool Exec = false;
    };
    std::vector<TMember> OpenNewFiles;
    // Complete members waiting for their names. Flushing each on its own
    // would wait for the disk once per member: they are named in waves, after
    // one flush of the file system, each announced (OnCloseFile) once named.
    std::vector<TMember> FComplete;
    int64_t FCompleteBytes = 0;
    size_t FCompleteHidden = 0;  // of them under hidden names
    // Folders of earlier members, kept open until their members are named.
    std::vector<int> FRetiredFolders;
    // Names the waiting members; false when one cannot be named (the OS error
    // in LastCabinetOSError) or an event handler asks to abort.
    bool PlaceCompleteMembers();
    void FinishMembers(bool& ok);
    int64_t FUnpacked = 0;  // declared bytes of the members created so far
    // Cabinet folders too long for the library, each with the short alias it
    // is handed as and the descriptor behind the alias.
    struct TFolderAlias {
        std::string Folder, Alias;
        int Fd;
    };
    std::vector<TFolderAlias> FFolderAliases;
    // The folder of the last member created, and its descriptor (-1: none).
    std::string FLastFolder;
    int FLastFolderFd = -1;
    // An exception from an event handler, carried across the library.
    std::exception_ptr PendingException;
};

}  // namespace tsk

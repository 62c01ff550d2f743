// The cabinet writer: makes a cabinet, or a set of them, from files through
// the cabinet library's compression interface (FCI).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CabIntf.h"

namespace tsk {

class TReplacingFile;

enum class TCabCompression : uint8_t { Stored, MSZIP };

struct TCabWriterOptions {
    TCabCompression Compression = TCabCompression::MSZIP;
    uint32_t MaxCabinetSize = 0;  // bytes per cabinet file; 0: the format's limit, one file
    uint16_t SetId = 0;
};

// Writes one cabinet (or a spanning set when MaxCabinetSize is reached)
// through the cabinet library's FCI. Errors raise ESTCabinet with a clear
// message (the FCI error's text plus the OS error's text where there is
// one). Each cabinet file is written beside its name and takes the name at
// Finish (TReplacingFile: links stay links, a device or pipe is written in
// place). Nothing is left half-written on failure: the new files are
// removed, files that stood under the names stay as they were, and the
// writer takes no further members.
//
// The set's later files are named after the first one with their number
// before the extension: "out.tsk", "out2.tsk", "out3.tsk" (beside it); their
// disk names are empty. A MaxCabinetSize too small for a cabinet's headers,
// one member's entry and a byte of data fails (FCIERR_CAB_FORMAT_LIMIT).
class TSTCabWriter {
public:
    explicit TSTCabWriter(std::string cabinetPath, TCabWriterOptions options = {});
    ~TSTCabWriter();  // without Finish: abandons and removes what was written
    // The library keeps the writer's address (user data, error record).
    TSTCabWriter(const TSTCabWriter&) = delete;
    TSTCabWriter& operator=(const TSTCabWriter&) = delete;

    // memberName as stored (sub-folders separated by '\\'; '/' is turned
    // into '\\'). Date, time and attributes come from the source file (DOS
    // date/time of its mtime, local time; read-only from the owner's write
    // bit, archive always, UTF-8 names marked as such). Sources over 2 GiB
    // are refused.
    void AddFile(const std::string& sourcePath, const std::string& memberName);
    // Flushes the last cabinet; after it the cabinet(s) are complete. A
    // writer without members has no cabinet to make and raises ESTCabinet.
    void Finish();
    // Paths of the cabinet files written, in set order (valid after Finish).
    const std::vector<std::string>& CabinetPaths() const;

private:
    [[noreturn]] void Fail(const std::string& subject);
    void Abandon() noexcept;
    void CheckUsable() const;

    static int FilePlaced(PCCAB, char*, int32_t, int, void*);
    static intptr_t Open(char* pszFile, int oflag, int pmode, int* err, void* pv);
    static int Delete(char* pszFile, int* err, void* pv);
    static int GetTempFile(char* pszTempName, int cbTempName, void* pv);
    static int GetNextCabinet(PCCAB pccab, uint32_t cbPrevCab, void* pv);
    static int32_t Status(uint32_t typeStatus, uint32_t cb1, uint32_t cb2, void* pv);
    static intptr_t GetOpenInfo(char* pszName, uint16_t* pdate, uint16_t* ptime, uint16_t* pattribs, int* err,
                                void* pv);

    HFCI FContext = nullptr;
    ERF FError{};
    std::string FFolder;  // with its trailing '/', or empty
    std::string FStem, FExt;
    TCabWriterOptions FOptions;
    std::string FMemberName;  // of the member being added
    std::vector<std::string> FCabinets;
    std::vector<std::unique_ptr<TReplacingFile>> FCabinetFiles;  // in FCabinets' order
    std::vector<std::string> FTempFiles;                         // folders of the library's working files
    size_t FMembers = 0;
    bool FFinished = false;
    bool FFailed = false;
};

}  // namespace tsk

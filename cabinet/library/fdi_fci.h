/* The cabinet library's C interface: decompression (FDI) and compression (FCI).
 *
 * Record layouts, constants and entry points follow the cabinet library's
 * published form; `long`, `UINT` and `BOOL` of that form are 32-bit values
 * here whatever the host's `long` is, and handles are pointer-sized integers
 * with -1 for failure. All entry points and callbacks use the platform's C
 * calling convention. Callbacks must not throw. */
#ifndef TSK_FDI_FCI_H
#define TSK_FDI_FCI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CABINET_API __attribute__((visibility("default")))

/* Error record shared by FDI and FCI: the library fills it when an operation
 * fails (erfOper the library's error code, erfType an OS error or 0, fError
 * set). */
typedef struct {
    int32_t erfOper;
    int32_t erfType;
    int32_t fError;
} ERF, *PERF;

/* Open flags the library passes to the client's open callback. */
#define CAB_O_RDONLY 0x0000
#define CAB_O_WRONLY 0x0001
#define CAB_O_RDWR 0x0002
#define CAB_O_ACCMODE 0x0003
#define CAB_O_APPEND 0x0008
#define CAB_O_RANDOM 0x0010
#define CAB_O_SEQUENTIAL 0x0020
#define CAB_O_TEMPORARY 0x0040
#define CAB_O_CREAT 0x0100
#define CAB_O_TRUNC 0x0200
#define CAB_O_EXCL 0x0400
#define CAB_O_SHORT_LIVED 0x1000
#define CAB_O_BINARY 0x8000

/* Member attributes as stored in a cabinet. */
#define CAB_A_RDONLY 0x01
#define CAB_A_HIDDEN 0x02
#define CAB_A_SYSTEM 0x04
#define CAB_A_ARCH 0x20
#define CAB_A_EXEC 0x40
#define CAB_A_NAME_IS_UTF 0x80

/* Permission mode FCI passes with CAB_O_CREAT for its temporary files. */
#define CAB_S_IREAD 0x0100
#define CAB_S_IWRITE 0x0080

/* Maximum lengths, terminator included. */
#define CB_MAX_CHUNK 32768
#define CB_MAX_FILENAME 256
#define CB_MAX_CABINET_NAME 256
#define CB_MAX_CAB_PATH 256
#define CB_MAX_DISK_NAME 256

/* Processor type passed to FDICreate; ignored (any value is accepted). */
#define cpuUNKNOWN (-1)
#define cpu80286 0
#define cpu80386 1

typedef void* (*PFNALLOC)(uint32_t cb);
typedef void (*PFNFREE)(void* pv);
typedef intptr_t (*PFNOPEN)(char* pszFile, int oflag, int pmode);
typedef uint32_t (*PFNREAD)(intptr_t hf, void* pv, uint32_t cb);
typedef uint32_t (*PFNWRITE)(intptr_t hf, void* pv, uint32_t cb);
typedef int (*PFNCLOSE)(intptr_t hf);
typedef int32_t (*PFNSEEK)(intptr_t hf, int32_t dist, int seektype);

/* ---- FDI: decompression ------------------------------------------------ */

typedef void* HFDI;

typedef enum {
    FDIERROR_NONE = 0,
    FDIERROR_CABINET_NOT_FOUND = 1,
    FDIERROR_NOT_A_CABINET = 2,
    FDIERROR_UNKNOWN_CABINET_VERSION = 3,
    FDIERROR_CORRUPT_CABINET = 4,
    FDIERROR_ALLOC_FAIL = 5,
    FDIERROR_BAD_COMPR_TYPE = 6,
    FDIERROR_MDI_FAIL = 7,
    FDIERROR_TARGET_FILE = 8,
    FDIERROR_RESERVE_MISMATCH = 9,
    FDIERROR_WRONG_CABINET = 10,
    FDIERROR_USER_ABORT = 11
} FDIERROR;

typedef enum {
    fdintCABINET_INFO = 0,
    fdintPARTIAL_FILE = 1,
    fdintCOPY_FILE = 2,
    fdintCLOSE_FILE_INFO = 3,
    fdintNEXT_CABINET = 4,
    fdintENUMERATE = 5
} FDINOTIFICATIONTYPE;

/* The record handed with every notification. Which fields are meaningful
 * depends on the notification type:
 * - fdintCABINET_INFO: psz1 next cabinet's name, psz2 next disk's name,
 *   psz3 this cabinet's path, setID, iCabinet;
 * - fdintPARTIAL_FILE: psz1 member name, psz2 first cabinet's name, psz3
 *   first disk's name;
 * - fdintCOPY_FILE: psz1 member name, cb size, date, time, attribs, iFolder;
 *   answer a handle, 0 to skip or -1 to abort;
 * - fdintCLOSE_FILE_INFO: hf, psz1, date, time, attribs (without the run bit),
 *   iFolder, cb 1 when the member is to be run after extraction; answer TRUE,
 *   or FALSE to abort;
 * - fdintNEXT_CABINET: psz1 next cabinet's name, psz2 its disk's name, psz3 a
 *   CB_MAX_CAB_PATH buffer holding the path the client may change, fdie 0 on
 *   the first request or why the previous answer did not do.
 * Every notification carries pv, the client's user data. An answer of -1
 * ends FDICopy with FDIERROR_USER_ABORT. */
typedef struct {
    int32_t cb;
    char* psz1;
    char* psz2;
    char* psz3;
    void* pv;
    intptr_t hf;
    uint16_t date;
    uint16_t time;
    uint16_t attribs;
    uint16_t setID;
    uint16_t iCabinet;
    uint16_t iFolder;
    FDIERROR fdie;
} FDINOTIFICATION, *PFDINOTIFICATION;

typedef intptr_t (*PFNFDINOTIFY)(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin);

/* Decryption is not supported: FDICopy never calls this callback. */
typedef int (*PFNFDIDECRYPT)(void* pfdid);

typedef struct {
    int32_t cbCabinet;
    uint16_t cFolders;
    uint16_t cFiles;
    uint16_t setID;
    uint16_t iCabinet;
    int32_t fReserve;
    int32_t hasprev;
    int32_t hasnext;
} FDICABINETINFO, *PFDICABINETINFO;

/* FDICopy extracts the members listed in one cabinet. A member continued in
 * later cabinets is completed through fdintNEXT_CABINET; the context keeps
 * the cabinets it crossed into, so that FDICopy on the next cabinet of the set
 * goes on where the previous call stopped. When a cabinet's first folder
 * begins in earlier cabinets that this context has not read, FDICopy opens
 * them by the names the headers give, in the same path, to decompress the
 * folder from its start. Cabinets are opened (read-only), read and sought
 * only through the client's callbacks; members are written only through the
 * handle the client returned for fdintCOPY_FILE, which FDICopy closes through
 * the close callback when it fails before fdintCLOSE_FILE_INFO. */
CABINET_API HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
                           PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, PERF perf);
CABINET_API int FDIIsCabinet(HFDI hfdi, intptr_t hf, PFDICABINETINFO pfdici);
CABINET_API int FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin,
                        PFNFDIDECRYPT pfnfdid, void* pvUser);
CABINET_API int FDIDestroy(HFDI hfdi);

/* ---- FCI: compression ------------------------------------------------- */

typedef void* HFCI;

typedef enum {
    FCIERR_NONE = 0,
    FCIERR_OPEN_SRC = 1,
    FCIERR_READ_SRC = 2,
    FCIERR_ALLOC_FAIL = 3,
    FCIERR_TEMP_FILE = 4,
    FCIERR_BAD_COMPR_TYPE = 5,
    FCIERR_CAB_FILE = 6,
    FCIERR_USER_ABORT = 7,
    FCIERR_MCI_FAIL = 8,
    FCIERR_CAB_FORMAT_LIMIT = 9
} FCIERROR;

/* Largest cabinet FCI writes (the client's seek offsets are 32-bit); a CCAB
 * size of 0 asks for it. */
#define CB_MAX_DISK 0x7FFFFFFF

/* Kinds of the status callback:
 * - statusFile, once per data block: cb1 its compressed size, cb2 its
 *   uncompressed size;
 * - statusFolder, while a cabinet's data is copied: cb1 the bytes of the
 *   folder copied so far, cb2 the folder's size in this cabinet;
 * - statusCabinet, when a cabinet is complete: cb1 the size estimated when
 *   its successor was asked for (else its size), cb2 its size; the answer
 *   is the size the client wants to count for it (never less than cb2).
 * An answer of -1 aborts with FCIERR_USER_ABORT. */
#define statusFile 0
#define statusFolder 1
#define statusCabinet 2

typedef uint16_t TCOMP;
#define tcompTYPE_NONE 0x0000
#define tcompTYPE_MSZIP 0x0001
#define tcompTYPE_QUANTUM 0x0002
#define tcompTYPE_LZX 0x0003

/* The current cabinet's parameters, filled by the client. */
typedef struct {
    uint32_t cb;
    uint32_t cbFolderThresh;
    uint32_t cbReserveCFHeader;
    uint32_t cbReserveCFFolder;
    uint32_t cbReserveCFData;
    int32_t iCab;
    int32_t iDisk;
    int32_t fFailOnIncompressible;
    uint16_t setID;
    char szDisk[CB_MAX_DISK_NAME];
    char szCab[CB_MAX_CABINET_NAME];
    char szCabPath[CB_MAX_CAB_PATH];
} CCAB, *PCCAB;

typedef int (*PFNFCIFILEPLACED)(PCCAB pccab, char* pszFile, int32_t cbFile, int fContinuation, void* pv);
typedef void* (*PFNFCIALLOC)(uint32_t cb);
typedef void (*PFNFCIFREE)(void* memory);
typedef intptr_t (*PFNFCIOPEN)(char* pszFile, int oflag, int pmode, int* err, void* pv);
typedef uint32_t (*PFNFCIREAD)(intptr_t hf, void* memory, uint32_t cb, int* err, void* pv);
typedef uint32_t (*PFNFCIWRITE)(intptr_t hf, void* memory, uint32_t cb, int* err, void* pv);
typedef int (*PFNFCICLOSE)(intptr_t hf, int* err, void* pv);
typedef int32_t (*PFNFCISEEK)(intptr_t hf, int32_t dist, int seektype, int* err, void* pv);
typedef int (*PFNFCIDELETE)(char* pszFile, int* err, void* pv);
typedef int (*PFNFCIGETTEMPFILE)(char* pszTempName, int cbTempName, void* pv);
typedef int (*PFNFCIGETNEXTCABINET)(PCCAB pccab, uint32_t cbPrevCab, void* pv);
typedef int32_t (*PFNFCISTATUS)(uint32_t typeStatus, uint32_t cb1, uint32_t cb2, void* pv);
typedef intptr_t (*PFNFCIGETOPENINFO)(char* pszName, uint16_t* pdate, uint16_t* ptime, uint16_t* pattribs, int* err,
                                      void* pv);

/* FCI writes cabinets through the client's callbacks only: sources are
 * opened by the open-info callback (which gives the member's date, time and
 * attributes), read, sought (for their size) and closed; one temporary file,
 * named by the temp-file callback and opened with CAB_O_CREAT | CAB_O_EXCL,
 * holds the current cabinet's data until the cabinet is written, and is
 * deleted by FCIDestroy; memory comes from the client's allocator. Members
 * go into the open folder until the compression type changes, the folder's
 * compressed size (a partly filled block counted uncompressed) reaches
 * cbFolderThresh (0: no threshold), FCIFlushFolder or FCIFlushCabinet. A CCAB
 * size cb of 0 means CB_MAX_DISK. When the next block does not fit in the
 * cabinet's size, the cabinet is closed with the next one's names (asked for
 * through the next-cabinet callback, CCAB.iCab already incremented; it may be
 * asked for in vain when the data ends first) and the member reaching across
 * goes on in the next one, a block split across them as the format allows;
 * its folder ends with it. The "file placed" callback
 * is called once per member per cabinet (fContinuation set in the cabinets
 * it continues into); answering -1 aborts. The set id and the reserve sizes
 * are those of the first CCAB. On failure the entry points return FALSE with
 * the error record filled (erfType the callback's *err, or 0); after a
 * failure inside a cabinet's data only FCIDestroy is useful. FCIFlushCabinet
 * with fGetNextCab FALSE ends the set: a later FCIAddFile starts a new one in
 * the next cabinet the client names. Callbacks must not throw. */
CABINET_API HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
                           PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
                           PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv);
CABINET_API int FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, int fExecute,
                           PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi,
                           TCOMP typeCompress);
CABINET_API int FCIFlushCabinet(HFCI hfci, int fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
CABINET_API int FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
CABINET_API int FCIDestroy(HFCI hfci);

#ifdef __cplusplus
}
#endif

#endif /* TSK_FDI_FCI_H */

/*
 * Loads the cabinet library on first need with dlopen, looks up its nine entry points into a
 * file-scope table, and forwards each tsk:: wrapper to the matching pointer. FDICreate and
 * FCICreate bind when the handle is null; the other wrappers take a context made through them, so
 * the table is already filled. The table is a static object whose destructor closes the library at
 * program end, which is why the two destroy wrappers test the handle first. A failed bind raises
 * EOSError with an errno code naming the failed step and the loader's own text.
 */
#include "CabIntf.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "Exceptions.h"

namespace tsk {

namespace {

// Resolved in this order; the reader never calls FDIIsCabinet, but a library
// without it is not the one we expect.
constexpr const char* kEntryNames[] = {"FCICreate", "FCIAddFile",   "FCIFlushCabinet", "FCIFlushFolder", "FCIDestroy",
                                       "FDICreate", "FDIIsCabinet", "FDICopy",         "FDIDestroy"};
// Positions in kEntryNames; index 6, FDIIsCabinet, has no constant because no wrapper calls it.
constexpr size_t kFCICreate = 0, kFCIAddFile = 1, kFCIFlushCabinet = 2, kFCIFlushFolder = 3, kFCIDestroy = 4;
constexpr size_t kFDICreate = 5, kFDICopy = 7, kFDIDestroy = 8;

// A null handle is the sole sign of being unbound; Release clears the handle and every entry
// together, so a later bind starts from an empty table.
struct Binding {
    void* handle = nullptr;
    void* entries[std::size(kEntryNames)] = {};
    void Release() {
        if (handle) dlclose(handle);
        handle = nullptr;
        for (void*& e : entries) e = nullptr;
    }
    ~Binding() { Release(); }
} CabinetLibrary;

// The loader reports only a text; these codes say which step failed.
constexpr int kLoadFailed = ELIBACC;
constexpr int kEntryMissing = ENOSYS;

// Trims trailing spaces, line breaks and periods so the text can sit inside a larger message; for
// example "x: not found.\n" becomes "x: not found". A null dlerror result gives an empty string.
std::string LoaderText() {
    const char* text = dlerror();
    std::string message = text ? text : "";
    while (!message.empty() &&
           (message.back() == ' ' || message.back() == '\r' || message.back() == '\n' || message.back() == '.'))
        message.pop_back();
    return message;
}

// The stored pointer is cast to the exact type declared in the library header (via decltype in the
// callers), so each forwarded call is checked against that signature.
template <typename Fn>
Fn Entry(size_t index) {
    return reinterpret_cast<Fn>(CabinetLibrary.entries[index]);
}

}  // namespace

void BindCabinetLibrary() {
    // Clears any earlier loader error so that the text read on failure belongs to this dlopen.
    dlerror();
    CabinetLibrary.handle = dlopen(CabinetLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!CabinetLibrary.handle) throw EOSError(kLoadFailed, LoaderText());
    for (size_t i = 0; i < std::size(kEntryNames); ++i) {
        dlerror();
        CabinetLibrary.entries[i] = dlsym(CabinetLibrary.handle, kEntryNames[i]);
        if (!CabinetLibrary.entries[i]) {
            const std::string text = LoaderText();  // before dlclose replaces it
            // Closing at once leaves the handle null, so the next FDICreate or FCICreate tries the
            // whole bind again.
            CabinetLibrary.Release();
            throw EOSError(kEntryMissing, text);
        }
    }
}

void* CabinetLibraryHandle() { return CabinetLibrary.handle; }

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, PERF perf) {
    // A throw from the bind reaches the caller before any context exists.
    if (!CabinetLibrary.handle) BindCabinetLibrary();
    return Entry<decltype(&::FDICreate)>(kFDICreate)(pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek,
                                                     cpuType, perf);
}

int FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT pfnfdid,
            void* pvUser) {
    // There is no bind check here: hfdi can only come from FDICreate, which has already bound the
    // library.
    return Entry<decltype(&::FDICopy)>(kFDICopy)(hfdi, pszCabinet, pszCabPath, flags, pfnfdin, pfnfdid, pvUser);
}

int FDIDestroy(HFDI hfdi) {
    // A reader destroyed after the library's release at program end (a
    // static one) finds it gone: its context went with it.
    if (!CabinetLibrary.handle) return 0;
    return Entry<decltype(&::FDIDestroy)>(kFDIDestroy)(hfdi);
}

HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv) {
    if (!CabinetLibrary.handle) BindCabinetLibrary();
    return Entry<decltype(&::FCICreate)>(kFCICreate)(perf, pfnfcifp, pfna, pfnf, pfnopen, pfnread, pfnwrite, pfnclose,
                                                     pfnseek, pfndelete, pfnfcigtf, pccab, pv);
}

int FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, int fExecute, PFNFCIGETNEXTCABINET pfnfcignc,
               PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi, TCOMP typeCompress) {
    // Like FDICopy, these compression wrappers rely on hfci from FCICreate having bound the
    // library.
    return Entry<decltype(&::FCIAddFile)>(kFCIAddFile)(hfci, pszSourceFile, pszFileName, fExecute, pfnfcignc, pfnfcis,
                                                       pfnfcigoi, typeCompress);
}

int FCIFlushCabinet(HFCI hfci, int fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis) {
    return Entry<decltype(&::FCIFlushCabinet)>(kFCIFlushCabinet)(hfci, fGetNextCab, pfnfcignc, pfnfcis);
}

int FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis) {
    return Entry<decltype(&::FCIFlushFolder)>(kFCIFlushFolder)(hfci, pfnfcignc, pfnfcis);
}

int FCIDestroy(HFCI hfci) {
    // As for FDIDestroy: after the release at program end the context is gone.
    if (!CabinetLibrary.handle) return 0;
    return Entry<decltype(&::FCIDestroy)>(kFCIDestroy)(hfci);
}

}  // namespace tsk

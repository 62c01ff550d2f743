// Binding of the cabinet library: loaded by file name at the first FDICreate
// or FCICreate, its nine entry points resolved by name, released at program
// end.
#pragma once

#include "library/fdi_fci.h"

namespace tsk {

inline constexpr const char* CabinetLibraryName = "libtskcabinet.so";

// Loads the library and resolves every entry point; on any failure the
// library is released, the handle left empty, and EOSError raised with the
// loader's text. Every later call tries again.
void BindCabinetLibrary();
// The loaded library's handle; null while unbound.
void* CabinetLibraryHandle();

// The library's operations of the same names. FDICreate binds first when
// needed; the others are only called with a context it returned. Call them
// qualified (tsk::FDICopy): the library header declares the same names.
HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, PERF perf);
int FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT pfnfdid,
            void* pvUser);
int FDIDestroy(HFDI hfdi);

// The library's compression operations. FCICreate binds first when needed;
// the others are only called with a context it returned.
HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv);
int FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, int fExecute, PFNFCIGETNEXTCABINET pfnfcignc,
               PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi, TCOMP typeCompress);
int FCIFlushCabinet(HFCI hfci, int fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
int FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
int FCIDestroy(HFCI hfci);

}  // namespace tsk

// A cabinet library without FCIFlushFolder: the binding must refuse it
// although that function is never called.
#include "library/fdi_fci.h"

extern "C" {
// Each function matches its declaration in fdi_fci.h and only returns null or zero. What counts is
// which names the library exports, and FCIFlushFolder is the one left out of the FCI group.
CABINET_API HFCI FCICreate(PERF, PFNFCIFILEPLACED, PFNFCIALLOC, PFNFCIFREE, PFNFCIOPEN, PFNFCIREAD, PFNFCIWRITE,
                           PFNFCICLOSE, PFNFCISEEK, PFNFCIDELETE, PFNFCIGETTEMPFILE, PCCAB, void*) {
    return nullptr;
}
CABINET_API int FCIAddFile(HFCI, char*, char*, int, PFNFCIGETNEXTCABINET, PFNFCISTATUS, PFNFCIGETOPENINFO, TCOMP) {
    return 0;
}
CABINET_API int FCIFlushCabinet(HFCI, int, PFNFCIGETNEXTCABINET, PFNFCISTATUS) { return 0; }
CABINET_API int FCIDestroy(HFCI) { return 0; }
// FDICreate also returns null, so no FDI context can come from this library.
CABINET_API HFDI FDICreate(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK, int, PERF) {
    return nullptr;
}
CABINET_API int FDIIsCabinet(HFDI, intptr_t, PFDICABINETINFO) { return 0; }
CABINET_API int FDICopy(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*) { return 0; }
CABINET_API int FDIDestroy(HFDI) { return 0; }
}

// FCI entry points. Writing cabinets is not part of this library yet: every
// call fails cleanly, FCICreate with its error record set.
#include <cerrno>

#include "fdi_fci.h"

extern "C" {

HFCI FCICreate(PERF perf, PFNFCIFILEPLACED, PFNFCIALLOC, PFNFCIFREE, PFNFCIOPEN, PFNFCIREAD, PFNFCIWRITE,
               PFNFCICLOSE, PFNFCISEEK, PFNFCIDELETE, PFNFCIGETTEMPFILE, PCCAB, void*) {
    // No cabinet can be made; ENOSYS tells why.
    if (perf) *perf = {static_cast<int32_t>(FCIERR_CAB_FILE), ENOSYS, 1};
    return nullptr;
}

// Without a context from FCICreate there is no record to fill.
int FCIAddFile(HFCI, char*, char*, int, PFNFCIGETNEXTCABINET, PFNFCISTATUS, PFNFCIGETOPENINFO, TCOMP) { return 0; }
int FCIFlushCabinet(HFCI, int, PFNFCIGETNEXTCABINET, PFNFCISTATUS) { return 0; }
int FCIFlushFolder(HFCI, PFNFCIGETNEXTCABINET, PFNFCISTATUS) { return 0; }
int FCIDestroy(HFCI) { return 0; }

}  // extern "C"

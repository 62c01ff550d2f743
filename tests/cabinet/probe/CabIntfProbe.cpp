// Binds the cabinet library the way the reader does, in a process whose
// library search the test controls, and reports each attempt on stdout:
//   cabintf_probe N   creates and destroys N contexts, then says whether the
//                     library was loaded once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CabIntf.h"
#include "Exceptions.h"

namespace {

void* Alloc(uint32_t cb) { return std::malloc(cb); }
void Free(void* p) { std::free(p); }
intptr_t Open(char*, int, int) { return -1; }
uint32_t Transfer(intptr_t, void*, uint32_t) { return static_cast<uint32_t>(-1); }
int Close(intptr_t) { return -1; }
int32_t Seek(intptr_t, int32_t, int) { return -1; }

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    void* first = nullptr;
    bool same = true;
    for (int i = 0; i < count; ++i) {
        try {
            ERF erf{};
            HFDI hfdi = tsk::FDICreate(Alloc, Free, Open, Transfer, Transfer, Close, Seek, cpuUNKNOWN, &erf);
            if (!hfdi || !tsk::FDIDestroy(hfdi)) {
                std::printf("context failed %d\n", erf.erfOper);
                return 1;
            }
            if (!first) first = tsk::CabinetLibraryHandle();
            same = same && tsk::CabinetLibraryHandle() == first;
        } catch (const tsk::EOSError& e) {
            std::printf("EOSError %d [%s] handle %s\n", e.ErrorCode, e.Message.c_str(),
                        tsk::CabinetLibraryHandle() ? "kept" : "empty");
        }
    }
    if (first) std::printf("bound %s\n", same ? "once" : "again");
    return 0;
}

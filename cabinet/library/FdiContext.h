// The decompression context behind an HFDI: the client's callbacks, the
// libmspack decompressor that works through them, and the cabinets of the set
// read so far.
#pragma once

#include <mspack.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CabFormat.h"
#include "fdi_fci.h"

namespace tsk::fdi {

struct Context;

// A failure carried from the protocol's steps to the entry point, which puts
// it into the client's error record.
struct Failure {
    FDIERROR code;
};

// libmspack's file and memory access, forwarded to the client's callbacks of
// the context named current for the duration of an entry point.
void InitSystem(mspack_system& system);
class CurrentContext {
public:
    explicit CurrentContext(Context* ctx);
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    Context* previous_;
};
// The name under which libmspack opens the member being extracted: it stands
// for the client's handle instead of a file (compared by address).
extern const char kTargetName[];

// One cabinet as both we and libmspack read it.
struct Cabinet {
    explicit Cabinet(mscab_decompressor* cabd) : cabd(cabd) {}
    ~Cabinet();
    Cabinet(const Cabinet&) = delete;
    Cabinet& operator=(const Cabinet&) = delete;

    mscab_decompressor* cabd;
    std::string folder;  // as given, separator included
    std::string path;    // folder + name; libmspack keeps a pointer to it
    cabfmt::CabinetHeader header;
    // libmspack's view. Merged cabinets share one set, which only its owner
    // (the first cabinet of the chain) closes.
    mscabd_cabinet* set = nullptr;
    bool ownsSet = false;
    // libmspack's folder for each of header.folders. Merging frees a
    // cabinet's first folder when it continues the previous cabinet's last
    // one; its slot then names that folder.
    std::vector<mscabd_folder*> folders;

    bool FirstFolderContinued() const;
    bool LastFolderContinues() const;
};

struct Context {
    static constexpr uint32_t kMagic = 0x49444654;  // "TFDI"

    uint32_t magic = kMagic;
    PFNALLOC alloc;
    PFNFREE free;
    PFNOPEN open;
    PFNREAD read;
    PFNWRITE write;
    PFNCLOSE close;
    PFNSEEK seek;
    PERF erf;
    mspack_system system{};
    mscab_decompressor* cabd = nullptr;
    // Cabinets of one set, in order, merged into one libmspack set.
    std::deque<std::unique_ptr<Cabinet>> chain;
    // The client's handle for the member being extracted.
    intptr_t target = -1;

    void SetError(FDIERROR code);
};

// Reads a cabinet through the client's read callback.
class ClientSource : public cabfmt::ByteSource {
public:
    ClientSource(Context& ctx, intptr_t hf) : ctx_(ctx), hf_(hf) {}
    int64_t Read(void* buffer, uint32_t count) override;

private:
    Context& ctx_;
    intptr_t hf_;
};

// Opens a cabinet through the client's callbacks and reads its header tables
// (ours and libmspack's, which must agree). Names that come from a cabinet's
// header are file names only: one holding a path separator is not opened.
FDIERROR OpenCabinet(Context& ctx, const std::string& folder, const std::string& name, bool nameFromHeader,
                     std::unique_ptr<Cabinet>& out);

// Chain of the set read so far.
void CloseChain(Context& ctx);
// Whether next directly follows prev in the same set.
bool IsSuccessor(const Cabinet& prev, const Cabinet& next);
bool SameCabinet(const Cabinet& a, const Cabinet& b);
// Merge a cabinet behind the last or before the first one of the chain. False
// (cabinet untouched) when libmspack refuses; throws Failure (chain closed)
// when the merged set is not what the headers describe.
bool AppendToChain(Context& ctx, std::unique_ptr<Cabinet>& cab);
bool PrependToChain(Context& ctx, std::unique_ptr<Cabinet>& cab);
// Makes cab the chain's last cabinet: reuses the chain when cab is its last
// cabinet or follows it, else starts a new chain.
Cabinet* AttachToChain(Context& ctx, std::unique_ptr<Cabinet> cab);

}  // namespace tsk::fdi

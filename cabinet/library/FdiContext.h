// The decompression context behind an HFDI: the client's callbacks, the
// cabinets of the set read so far, and the one folder being decompressed.
#pragma once

#include <mspack.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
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
// The names under which libmspack opens the member being extracted (the
// client's handle) and the folder it decompresses (a virtual cabinet, see
// FdiFolder.cpp); compared by address.
extern const char kTargetName[];
extern const char kVirtualName[];

// A block of the client's memory.
class ClientBuffer {
public:
    ClientBuffer(Context& ctx, uint32_t size);
    ~ClientBuffer();
    ClientBuffer(const ClientBuffer&) = delete;
    ClientBuffer& operator=(const ClientBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    Context& ctx_;
    uint8_t* data_;
};

// One cabinet of the set, as its header tables describe it.
struct Cabinet {
    std::string folder;  // as given, separator included
    std::string path;    // folder + name
    cabfmt::CabinetHeader header;
    // Whether its first folder goes on from the previous cabinet and its last
    // folder in the next one: files are listed as continued there.
    bool firstContinued = false;
    bool lastContinues = false;
    // The first file whose data overlaps that of a file listed before it in
    // the same folder (files.size() when none does). No writer makes such
    // members; they would let a small cabinet unpack to any size.
    size_t firstOverlap = 0;
    // Neighbours in the context's chain.
    Cabinet* prev = nullptr;
    Cabinet* next = nullptr;
};

// Where a folder begins: its first part, in the cabinet it starts in.
struct FolderStart {
    Cabinet* cab = nullptr;
    size_t index = 0;
    bool operator==(const FolderStart&) const = default;
};

// Decompresses one folder, whose parts may lie in several cabinets, and
// writes members from it.
class FolderDecoder {
public:
    virtual ~FolderDecoder() = default;
    // Writes the folder's bytes [offset, offset + length) to the handle.
    virtual void Copy(uint64_t offset, uint64_t length, intptr_t target) = 0;
};
std::unique_ptr<FolderDecoder> MakeFolderDecoder(Context& ctx, FolderStart start);

// The bytes libmspack reads under kVirtualName.
class VirtualCabinet {
public:
    virtual ~VirtualCabinet() = default;
    // Up to count bytes from pos; the number read (0 at the end), or -1.
    virtual int64_t Read(uint64_t pos, void* buffer, uint32_t count) = 0;
    virtual bool Seek(uint64_t pos) = 0;
};

// The cabinet that follows cab in the set: from the chain, else asked of
// the client (the chain's last cabinet only). The folder that ends cab must
// go on in it; throws Failure otherwise.
Cabinet& FollowingCabinet(Context& ctx, Cabinet& cab);

// The steps that need the client's answers, supplied by the FDICopy call in
// progress.
class ChainExtender {
public:
    virtual ~ChainExtender() = default;
    // Appends the cabinet that follows the chain's last one.
    virtual void AppendNext() = 0;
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
    // libmspack's live memory blocks and their sizes: a folder's decoding
    // state is kept by copying them (FdiFolder.cpp).
    std::map<void*, size_t> mspackBlocks;
    // Cabinets of one set, consecutive, in order.
    std::deque<std::unique_ptr<Cabinet>> chain;
    Cabinet* lastRead = nullptr;  // the chain's cabinet the last FDICopy read
    // The folder being decompressed, kept between members and calls so that
    // each folder is decompressed once from its start.
    FolderStart decoding{};
    std::unique_ptr<FolderDecoder> decoder;
    VirtualCabinet* virtualCabinet = nullptr;
    // Set during FDICopy.
    ChainExtender* extender = nullptr;
    // The client's handle for the member libmspack is extracting, and the
    // bytes written to it.
    intptr_t target = -1;
    uint64_t targetWritten = 0;
    // A failure met inside a libmspack callback, reported once libmspack
    // has returned.
    std::optional<FDIERROR> pending;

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

// Opens a cabinet through the client's callbacks and reads its header
// tables. Names that come from a cabinet's header are file names only: one
// holding a path separator is not opened.
FDIERROR OpenCabinet(Context& ctx, const std::string& folder, const std::string& name, bool nameFromHeader,
                     std::unique_ptr<Cabinet>& out);

// Drops the chain and the folder being decompressed.
void CloseChain(Context& ctx);
// Whether next directly follows prev in the same set.
bool IsSuccessor(const Cabinet& prev, const Cabinet& next);
bool SameCabinet(const Cabinet& a, const Cabinet& b);
// Whether next's first folder goes on with prev's last one.
bool ContinuesFolder(const Cabinet& prev, const Cabinet& next);
void AppendToChain(Context& ctx, std::unique_ptr<Cabinet> cab);
void PrependToChain(Context& ctx, std::unique_ptr<Cabinet> cab);
// The chain's cabinet that cab is when it follows the one the last call read
// or is the chain's last, else cab appended to the chain when it follows its
// last cabinet, else cab as the start of a new chain.
Cabinet* AttachToChain(Context& ctx, std::unique_ptr<Cabinet> cab);

}  // namespace tsk::fdi

// The compression context behind an HFCI: the client's callbacks, the
// cabinet being filled (its tables in memory, its data in the temporary
// file) and the open folder with its block buffers and deflate stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "CabFormat.h"
#include "fdi_fci.h"

namespace tsk::fci {

// A failure carried from the steps to the entry point, which puts it into the
// client's error record. A fatal one leaves the context unusable: it struck
// while data was on its way into a cabinet.
struct Failure {
    FCIERROR code;
    int osError = 0;
    bool fatal = true;
};

struct Context;

// The client's allocator; std::bad_alloc when it has nothing.
void* Allocate(Context& ctx, size_t bytes);
void Release(Context& ctx, void* block);

template <typename T>
struct ClientAllocator {
    using value_type = T;
    Context* ctx;
    explicit ClientAllocator(Context* c) noexcept : ctx(c) {}
    template <typename U>
    ClientAllocator(const ClientAllocator<U>& other) noexcept : ctx(other.ctx) {}
    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(Allocate(*ctx, n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { Release(*ctx, p); }
    template <typename U>
    bool operator==(const ClientAllocator<U>& other) const noexcept {
        return ctx == other.ctx;
    }
};
template <typename T>
using Vector = std::vector<T, ClientAllocator<T>>;

// A member as FCIAddFile describes it.
struct Member {
    uint32_t size = 0;
    uint32_t offset = 0;  // in its folder's uncompressed data
    uint16_t date = 0;
    uint16_t time = 0;
    uint16_t attribs = 0;
    uint16_t nameLength = 0;
    char name[CB_MAX_FILENAME];
};

// A member as the current cabinet lists it.
struct Entry {
    Member member;
    uint16_t folder = 0;  // among the cabinet's folders
    bool fromPrev = false;
    bool toNext = false;
};

// A folder (or the part of one) in the current cabinet.
struct FolderEntry {
    uint32_t dataStart = 0;  // in the temporary file
    uint32_t dataSize = 0;
    uint32_t records = 0;
    TCOMP compression = tcompTYPE_NONE;
};

// Largest member and folder: the data a folder's 65535 blocks can hold.
inline constexpr uint32_t kMaxFolderBytes = 0xFFFF * cabfmt::kBlockMax;
// Largest compressed block: "CK" and deflate data within the format's growth.
inline constexpr uint32_t kMaxCompressed = cabfmt::kBlockMax + cabfmt::kMaxBlockGrowth;
inline constexpr uint32_t kMaxCabinets = 0x10000;

struct Context {
    static constexpr uint32_t kMagic = 0x49434654;  // "TFCI"

    uint32_t magic = kMagic;
    PERF erf;
    PFNFCIFILEPLACED filePlaced;
    PFNFCIALLOC alloc;
    PFNFCIFREE free;
    PFNFCIOPEN open;
    PFNFCIREAD read;
    PFNFCIWRITE write;
    PFNFCICLOSE close;
    PFNFCISEEK seek;
    PFNFCIDELETE remove;
    PFNFCIGETTEMPFILE tempName;
    void* pv;
    // Callbacks of the entry point being run.
    PFNFCIGETNEXTCABINET nextCabinet = nullptr;
    PFNFCISTATUS status = nullptr;

    bool broken = false;
    Failure failure{FCIERR_NONE};

    // Fixed for the whole set.
    uint16_t setID = 0;
    uint16_t headerReserve = 0;
    uint8_t folderReserve = 0;
    uint8_t dataReserve = 0;

    char tempPath[CB_MAX_CAB_PATH] = {};
    intptr_t temp = -1;
    uint32_t tempSize = 0;  // bytes of the current cabinet's data in it

    // The cabinet being filled.
    bool cabinetOpen = false;
    CCAB ccab{};
    CCAB next{};
    bool haveNext = false;
    uint32_t nextEstimate = 0;
    uint32_t index = 0;  // in the set
    bool hasPrev = false;
    char prevName[CB_MAX_CABINET_NAME] = {};
    char prevDisk[CB_MAX_DISK_NAME] = {};
    uint64_t limit = 0;
    uint64_t used = 0;  // everything but the next cabinet's names
    Vector<FolderEntry> folders{ClientAllocator<FolderEntry>(this)};
    Vector<Entry> entries{ClientAllocator<Entry>(this)};

    // The open folder.
    bool folderOpen = false;  // holds members
    TCOMP compression = tcompTYPE_NONE;
    uint32_t folderSize = 0;                                // uncompressed bytes so far
    uint64_t folderCompressed = 0;                          // of the blocks made so far
    uint32_t blockStart = 0;                                // folder offset of the buffered block
    uint32_t fill = 0;                                      // its bytes
    bool havePrev = false;                                  // the previous block is history for this one
    bool folderInCabinet = false;                           // the folder has an entry in this cabinet
    bool closing = false;                                   // its last member reaches into a later cabinet
    uint32_t carry = 0;                                     // buffered bytes after a block cut short
    ptrdiff_t lastCharged = -1;                             // its last member listed in this cabinet
    Vector<Member> pending{ClientAllocator<Member>(this)};  // members not listed anywhere yet
    size_t head = 0;

    uint8_t* block[2] = {};  // this block and the previous one
    int cur = 0;
    uint8_t* packed = nullptr;  // the compressed block
    const uint8_t* out = nullptr;
    uint32_t outSize = 0;
    uint8_t* copyBuffer = nullptr;
    z_stream zs{};
    bool zsReady = false;

    int32_t Status(uint32_t type, uint32_t cb1, uint32_t cb2);
    void Report() const;
};

// Size of the temporary file's copy buffer.
inline constexpr uint32_t kCopyBuffer = 65536;

// Block compression (FciCompress.cpp).
bool InitCompressor(Context& ctx);
void EndCompressor(Context& ctx);
// Compresses block[cur] (fill bytes) by the folder's method into out/outSize,
// with the previous block as history where there is one.
void CompressBlock(Context& ctx);

// Layout and writing (FciCabinet.cpp).
void StartSet(Context& ctx);
// Takes the buffered block into the cabinet; final when the folder ends
// with it.
void EmitBlock(Context& ctx, bool final);
void FlushFolder(Context& ctx);
// Writes the current cabinet; linkNext keeps the set going in the next one.
void FlushCabinet(Context& ctx, bool linkNext);
void WriteTemp(Context& ctx, const void* data, uint32_t size);

}  // namespace tsk::fci

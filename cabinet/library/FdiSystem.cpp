// libmspack's I/O table over the FDI client's callbacks: memory comes from
// the client's allocator, the folder is read from the virtual cabinet we
// serve, and the member being extracted is written to the client's handle.
#include <cstring>
#include <limits>
#include <new>

#include "FdiContext.h"

namespace tsk::fdi {

const char kTargetName[] = "<member>";
const char kVirtualName[] = "<folder>";

namespace {

struct File {
    Context* ctx;
    intptr_t hf;   // the client's handle, for the target
    bool target;   // else the virtual cabinet
    uint64_t pos;  // in the virtual cabinet
};

// libmspack hands its decompressors a copy of the I/O table, so `self` does
// not lead back to our context; libmspack runs only inside our entry points,
// which name the context they work for.
thread_local Context* tCurrent = nullptr;

File& F(mspack_file* file) { return *reinterpret_cast<File*>(file); }

// libmspack's free() gets no context, so every block carries its context in
// front of it; the prefix keeps the block's alignment.
constexpr size_t kPrefix = alignof(std::max_align_t);
static_assert(kPrefix >= sizeof(Context*) + sizeof(PFNFREE));

void* Alloc(mspack_system*, size_t bytes) {
    if (!tCurrent) return nullptr;
    Context* ctx = tCurrent;
    if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix) return nullptr;
    auto* block = static_cast<unsigned char*>(ctx->alloc(static_cast<uint32_t>(bytes + kPrefix)));
    if (!block) return nullptr;
    try {
        ctx->mspackBlocks.emplace(block + kPrefix, bytes);
    } catch (const std::bad_alloc&) {
        ctx->free(block);
        return nullptr;
    }
    std::memcpy(block, &ctx, sizeof ctx);
    return block + kPrefix;
}

void Free(void* ptr) {
    if (!ptr) return;
    auto* block = static_cast<unsigned char*>(ptr) - kPrefix;
    Context* ctx;
    std::memcpy(&ctx, block, sizeof ctx);
    ctx->mspackBlocks.erase(ptr);
    ctx->free(block);
}

mspack_file* Open(mspack_system* self, const char* filename, int mode) {
    if (!tCurrent) return nullptr;
    Context& ctx = *tCurrent;
    const bool target = filename == kTargetName;
    if (target ? mode != MSPACK_SYS_OPEN_WRITE : (filename != kVirtualName || mode != MSPACK_SYS_OPEN_READ))
        return nullptr;
    if (target ? ctx.target == -1 : !ctx.virtualCabinet) return nullptr;
    auto* file = static_cast<File*>(Alloc(self, sizeof(File)));
    if (!file) return nullptr;
    *file = {&ctx, target ? ctx.target : -1, target, 0};
    return reinterpret_cast<mspack_file*>(file);
}

void Close(mspack_file* file) { Free(file); }

// A failure while we serve the folder's blocks (a corrupt block, a cabinet
// the client cannot supply) is kept for the caller of libmspack.
int Read(mspack_file* file, void* buffer, int bytes) {
    File& f = F(file);
    if (bytes < 0 || f.target || !f.ctx->virtualCabinet) return -1;
    try {
        const int64_t n = f.ctx->virtualCabinet->Read(f.pos, buffer, static_cast<uint32_t>(bytes));
        if (n < 0) return -1;
        f.pos += static_cast<uint64_t>(n);
        return static_cast<int>(n);
    } catch (const Failure& e) {
        f.ctx->pending = e.code;
    } catch (const std::bad_alloc&) {
        f.ctx->pending = FDIERROR_ALLOC_FAIL;
    }
    return -1;
}

int Write(mspack_file* file, void* buffer, int bytes) {
    if (bytes < 0 || !F(file).target) return -1;
    const uint32_t n = F(file).ctx->write(F(file).hf, buffer, static_cast<uint32_t>(bytes));
    if (n != static_cast<uint32_t>(bytes)) return -1;
    F(file).ctx->targetWritten += n;
    return bytes;
}

int Seek(mspack_file* file, off_t offset, int mode) {
    File& f = F(file);
    if (f.target || !f.ctx->virtualCabinet) return 1;
    int64_t pos;
    switch (mode) {
    case MSPACK_SYS_SEEK_START: pos = offset; break;
    case MSPACK_SYS_SEEK_CUR: pos = static_cast<int64_t>(f.pos) + offset; break;
    default: return 1;  // the virtual cabinet has no known end
    }
    if (pos < 0 || !f.ctx->virtualCabinet->Seek(static_cast<uint64_t>(pos))) return 1;
    f.pos = static_cast<uint64_t>(pos);
    return 0;
}

off_t Tell(mspack_file* file) { return static_cast<off_t>(F(file).pos); }

// libmspack's warnings have no reader here: the outcome is in its error codes.
void Message(mspack_file*, const char*, ...) {}

void Copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

}  // namespace

CurrentContext::CurrentContext(Context* ctx) : previous_(tCurrent) { tCurrent = ctx; }
CurrentContext::~CurrentContext() { tCurrent = previous_; }

void InitSystem(mspack_system& system) {
    system.open = Open;
    system.close = Close;
    system.read = Read;
    system.write = Write;
    system.seek = Seek;
    system.tell = Tell;
    system.message = Message;
    system.alloc = Alloc;
    system.free = Free;
    system.copy = Copy;
    system.null_ptr = nullptr;
}

}  // namespace tsk::fdi

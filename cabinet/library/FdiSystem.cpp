// libmspack's I/O table over the FDI client's callbacks: cabinets are opened,
// read and sought only through them, memory comes from the client's
// allocator, and the member being extracted is written to the client's handle.
#include <cstring>
#include <limits>

#include "FdiContext.h"

namespace tsk::fdi {

const char kTargetName[] = "<member>";

namespace {

struct File {
    Context* ctx;
    intptr_t hf;
    bool target;  // the client's handle: not ours to close
};

// libmspack hands its decompressors a copy of the I/O table, so `self` does
// not lead back to our context; libmspack runs only inside our entry points,
// which name the context they work for.
thread_local Context* tCurrent = nullptr;

File& F(mspack_file* file) { return *reinterpret_cast<File*>(file); }

// libmspack's free() gets no context, so every block carries its context in
// front of it; the prefix keeps the block's alignment.
constexpr size_t kPrefix = alignof(std::max_align_t);

void* Alloc(mspack_system*, size_t bytes) {
    if (!tCurrent) return nullptr;
    Context& ctx = *tCurrent;
    if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix) return nullptr;
    auto* block = static_cast<unsigned char*>(ctx.alloc(static_cast<uint32_t>(bytes + kPrefix)));
    if (!block) return nullptr;
    std::memcpy(block, &ctx.free, sizeof ctx.free);
    return block + kPrefix;
}

void Free(void* ptr) {
    if (!ptr) return;
    auto* block = static_cast<unsigned char*>(ptr) - kPrefix;
    PFNFREE free;
    std::memcpy(&free, block, sizeof free);
    free(block);
}

mspack_file* Open(mspack_system* self, const char* filename, int mode) {
    if (!tCurrent) return nullptr;
    Context& ctx = *tCurrent;
    const bool target = filename == kTargetName;
    // libmspack opens cabinets for reading only; writing goes to the target.
    if (target ? mode != MSPACK_SYS_OPEN_WRITE : mode != MSPACK_SYS_OPEN_READ) return nullptr;
    const intptr_t hf =
        target ? ctx.target : ctx.open(const_cast<char*>(filename), CAB_O_BINARY | CAB_O_RDONLY | CAB_O_SEQUENTIAL, 0);
    if (hf == -1) return nullptr;
    auto* file = static_cast<File*>(Alloc(self, sizeof(File)));
    if (!file) {
        if (!target) ctx.close(hf);
        return nullptr;
    }
    *file = {&ctx, hf, target};
    return reinterpret_cast<mspack_file*>(file);
}

void Close(mspack_file* file) {
    if (!file) return;
    if (!F(file).target) F(file).ctx->close(F(file).hf);
    Free(file);
}

int Read(mspack_file* file, void* buffer, int bytes) {
    if (bytes < 0) return -1;
    const uint32_t n = F(file).ctx->read(F(file).hf, buffer, static_cast<uint32_t>(bytes));
    return n > static_cast<uint32_t>(bytes) ? -1 : static_cast<int>(n);
}

int Write(mspack_file* file, void* buffer, int bytes) {
    if (bytes < 0) return -1;
    const uint32_t n = F(file).ctx->write(F(file).hf, buffer, static_cast<uint32_t>(bytes));
    return n == static_cast<uint32_t>(bytes) ? bytes : -1;
}

int Seek(mspack_file* file, off_t offset, int mode) {
    if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max()) return 1;
    return F(file).ctx->seek(F(file).hf, static_cast<int32_t>(offset), mode) == -1 ? 1 : 0;
}

off_t Tell(mspack_file* file) { return F(file).ctx->seek(F(file).hf, 0, MSPACK_SYS_SEEK_CUR); }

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

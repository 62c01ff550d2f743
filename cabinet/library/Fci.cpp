// FCI entry points: the context's life, reading members into the open
// folder's blocks, and the error record.
#include <algorithm>
#include <cstring>
#include <new>

#include "FciContext.h"

namespace tsk::fci {

namespace {

// Origins passed to the client's seek callback: from the start, and from the end.
constexpr int kSeekSet = 0;
constexpr int kSeekEnd = 2;

// A handle is accepted only when it is non-null and still carries the magic value; Destroy sets
// magic to 0 before releasing the context.
Context* FromHandle(HFCI hfci) {
    auto* ctx = static_cast<Context*>(hfci);
    return ctx && ctx->magic == Context::kMagic ? ctx : nullptr;
}

// Closes a member's source on every path.
class Source {
public:
    // Owns a handle from the client's open-info callback; the destructor closes it and ignores
    // close errors, so a throw while reading still closes the source.
    Source(Context& ctx, intptr_t hf) : ctx_(ctx), hf_(hf) {}
    ~Source() {
        int err = 0;
        ctx_.close(hf_, &err, ctx_.pv);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    intptr_t Handle() const { return hf_; }

private:
    Context& ctx_;
    intptr_t hf_;
};

// Opens and measures the source, flushes the open folder when the member may not join it, lists
// the member as pending, then reads its data into the block buffer. For example, a 70000-byte
// member with an empty buffer reads 32768 bytes, emits that block when the loop comes round, reads
// 32768 more, emits again, and leaves 4464 bytes buffered for whatever follows.
void AddFile(Context& ctx, const char* source, const char* name, bool execute, PFNFCIGETOPENINFO openInfo, TCOMP type) {
    // Checked before anything changes: these failures leave the context usable.
    if (type != tcompTYPE_NONE && type != tcompTYPE_MSZIP) throw Failure{FCIERR_BAD_COMPR_TYPE, 0, false};
    if (!source || !name || !openInfo) throw Failure{FCIERR_OPEN_SRC, 0, false};
    Member m{};
    const size_t nameLength = ::strnlen(name, CB_MAX_FILENAME);
    // strnlen returns CB_MAX_FILENAME when no NUL lies within it, so a name that long and an empty
    // name are both refused.
    if (nameLength == 0 || nameLength >= CB_MAX_FILENAME) throw Failure{FCIERR_CAB_FORMAT_LIMIT, 0, false};
    std::memcpy(m.name, name, nameLength);
    m.name[nameLength] = '\0';
    m.nameLength = static_cast<uint16_t>(nameLength);

    int err = 0;
    // The callback fills the member's date, time and attributes; it takes a non-const path, hence
    // the cast.
    const intptr_t hf = openInfo(const_cast<char*>(source), &m.date, &m.time, &m.attribs, &err, ctx.pv);
    if (hf == -1) throw Failure{FCIERR_OPEN_SRC, err, false};
    Source file(ctx, hf);
    // The size goes into the member's entry before its data is read: a
    // member reaching into the next cabinet is listed in this one first.
    const int32_t size = ctx.seek(hf, 0, kSeekEnd, &err, ctx.pv);
    // Seeking to the end yields the size; the rewind must then land exactly at 0, or the data
    // would be read from the wrong place.
    if (size < 0 || ctx.seek(hf, 0, kSeekSet, &err, ctx.pv) != 0) throw Failure{FCIERR_READ_SRC, err, false};
    // A member larger than a folder can hold is refused before StartSet or any folder state
    // changes.
    if (static_cast<uint32_t>(size) > kMaxFolderBytes) throw Failure{FCIERR_CAB_FORMAT_LIMIT, 0, false};
    m.size = static_cast<uint32_t>(size);
    if (execute) m.attribs |= CAB_A_EXEC;

    // A cabinet is closed after FCIFlushCabinet without a next cabinet; the next member starts a
    // new set.
    if (!ctx.cabinetOpen) StartSet(ctx);
    // The buffered block counts with its uncompressed size: its compressed
    // size is known only once it is full.
    const uint64_t threshold = ctx.ccab.cbFolderThresh;
    // For example, with threshold 100000, folderCompressed 90000 and fill 12000, the sum 102000
    // reaches the threshold and the folder is flushed. closing is set once a member reaches into
    // the next cabinet, after which no member may join that folder.
    if (ctx.folderOpen &&
        (ctx.closing || ctx.compression != type || (threshold != 0 && ctx.folderCompressed + ctx.fill >= threshold) ||
         static_cast<uint64_t>(ctx.folderSize) + m.size > kMaxFolderBytes))
        FlushFolder(ctx);
    ctx.compression = type;
    ctx.folderOpen = true;
    // The member's offset is measured in the folder's uncompressed bytes, buffered ones included.
    m.offset = ctx.folderSize;
    // Pending members are listed in a cabinet only when the block they begin in is placed.
    ctx.pending.push_back(m);

    for (uint32_t left = m.size; left > 0;) {
        // A full block is taken only once more data follows: the folder's
        // last block is known as such.
        if (ctx.fill == cabfmt::kBlockMax) EmitBlock(ctx, false);
        // Never more than the room left in the current buffer.
        const uint32_t want = std::min(left, cabfmt::kBlockMax - ctx.fill);
        const uint32_t got = ctx.read(hf, ctx.block[ctx.cur] + ctx.fill, want, &err, ctx.pv);
        // A source ending before its size is a read failure (err 0 when the
        // client saw no error: the file shrank).
        if (got == 0 || got > want) throw Failure{FCIERR_READ_SRC, got == 0 ? 0 : err};
        // folderSize counts every uncompressed byte read into the folder, so it stays equal to the
        // next member's offset.
        ctx.fill += got;
        ctx.folderSize += got;
        left -= got;
    }
}

// Runs one entry point's work and reports its failure.
template <typename Body>
int Run(HFCI hfci, PFNFCIGETNEXTCABINET next, PFNFCISTATUS status, Body&& body) {
    // An unknown handle has no error record to fill, so it only returns 0; a broken context
    // repeats its stored failure.
    Context* ctx = FromHandle(hfci);
    if (!ctx) return 0;
    if (ctx->broken) {
        ctx->Report();
        return 0;
    }
    // The callbacks are replaced on every call, because block placement and cabinet writing invoke
    // them during this call.
    ctx->nextCabinet = next;
    ctx->status = status;
    try {
        body(*ctx);
        return 1;
    } catch (const Failure& f) {
        ctx->failure = f;
    } catch (const std::bad_alloc&) {
        ctx->failure = {FCIERR_ALLOC_FAIL};
    }
    // Only fatal failures break the context. The checks AddFile makes before changing anything
    // throw with fatal false, so the caller may go on.
    ctx->broken = ctx->failure.fatal;
    ctx->Report();
    return 0;
}

void Destroy(Context* ctx) {
    // Kept in a local, because the context's own field is gone once its destructor has run.
    PFNFCIFREE free = ctx->free;
    // Only a temporary file that was actually opened is closed and removed.
    if (ctx->temp != -1) {
        int err = 0;
        ctx->close(ctx->temp, &err, ctx->pv);
        ctx->remove(ctx->tempPath, &err, ctx->pv);
    }
    EndCompressor(*ctx);
    // A buffer may be null when FCICreate failed before allocating it.
    for (uint8_t* buffer : {ctx->block[0], ctx->block[1], ctx->packed, ctx->copyBuffer})
        if (buffer) free(buffer);
    ctx->magic = 0;
    ctx->~Context();
    free(ctx);
}

void CreateTemp(Context& ctx) {
    // The client names the file. The last byte is forced to NUL in case the callback filled the
    // buffer without a terminator.
    if (!ctx.tempName(ctx.tempPath, sizeof ctx.tempPath, ctx.pv)) throw Failure{FCIERR_TEMP_FILE};
    ctx.tempPath[sizeof ctx.tempPath - 1] = '\0';
    int err = 0;
    // CAB_O_EXCL makes the open fail rather than reuse an existing file.
    ctx.temp = ctx.open(ctx.tempPath, CAB_O_RDWR | CAB_O_BINARY | CAB_O_CREAT | CAB_O_EXCL, CAB_S_IREAD | CAB_S_IWRITE,
                        &err, ctx.pv);
    if (ctx.temp == -1) throw Failure{FCIERR_TEMP_FILE, err};
}

}  // namespace

void* Allocate(Context& ctx, size_t bytes) {
    // The client's allocator takes a 32-bit count; a larger request, like a null result, becomes
    // bad_alloc and so FCIERR_ALLOC_FAIL.
    if (bytes > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    void* block = ctx.alloc(static_cast<uint32_t>(bytes));
    if (!block) throw std::bad_alloc();
    return block;
}

void Release(Context& ctx, void* block) { ctx.free(block); }

// Without a status callback the result is 0, which never equals the -1 that aborts.
int32_t Context::Status(uint32_t type, uint32_t cb1, uint32_t cb2) { return status ? status(type, cb1, cb2, pv) : 0; }

void Context::Report() const {
    if (!erf) return;
    erf->erfOper = static_cast<int32_t>(failure.code);
    erf->erfType = failure.osError;
    erf->fError = 1;
}

}  // namespace tsk::fci

using tsk::fci::Context;
using tsk::fci::Failure;

extern "C" {

HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv) {
    // No context exists yet, so errors are written straight into the client's record.
    auto fail = [perf](FCIERROR code, int type) -> HFCI {
        if (perf) *perf = {static_cast<int32_t>(code), type, 1};
        return nullptr;
    };
    // A missing callback or CCAB is reported as FCIERR_ALLOC_FAIL.
    if (!pfnfcifp || !pfna || !pfnf || !pfnopen || !pfnread || !pfnwrite || !pfnclose || !pfnseek || !pfndelete ||
        !pfnfcigtf || !pccab)
        return fail(FCIERR_ALLOC_FAIL, 0);
    if (pccab->cbReserveCFHeader > tsk::cabfmt::kMaxHeaderReserve ||
        pccab->cbReserveCFFolder > tsk::cabfmt::kMaxFolderReserve ||
        pccab->cbReserveCFData > tsk::cabfmt::kMaxDataReserve)
        return fail(FCIERR_CAB_FORMAT_LIMIT, 0);
    void* memory = pfna(sizeof(Context));
    if (!memory) return fail(FCIERR_ALLOC_FAIL, 0);
    // The context lives in client memory; Destroy runs its destructor and returns it through the
    // same free callback.
    auto* ctx = new (memory) Context;
    ctx->erf = perf;
    ctx->filePlaced = pfnfcifp;
    ctx->alloc = pfna;
    ctx->free = pfnf;
    ctx->open = pfnopen;
    ctx->read = pfnread;
    ctx->write = pfnwrite;
    ctx->close = pfnclose;
    ctx->seek = pfnseek;
    ctx->remove = pfndelete;
    ctx->tempName = pfnfcigtf;
    ctx->pv = pv;
    ctx->setID = pccab->setID;
    ctx->headerReserve = static_cast<uint16_t>(pccab->cbReserveCFHeader);
    ctx->folderReserve = static_cast<uint8_t>(pccab->cbReserveCFFolder);
    ctx->dataReserve = static_cast<uint8_t>(pccab->cbReserveCFData);
    Failure failure{FCIERR_NONE};
    try {
        for (uint8_t*& buffer : ctx->block)
            buffer = static_cast<uint8_t*>(tsk::fci::Allocate(*ctx, tsk::cabfmt::kBlockMax));
        ctx->packed = static_cast<uint8_t*>(tsk::fci::Allocate(*ctx, tsk::fci::kMaxCompressed));
        ctx->copyBuffer = static_cast<uint8_t*>(tsk::fci::Allocate(*ctx, tsk::fci::kCopyBuffer));
        if (!tsk::fci::InitCompressor(*ctx)) throw std::bad_alloc();
        tsk::fci::CreateTemp(*ctx);
        // The first cabinet of the set: the client's description.
        ctx->next = *pccab;
        // Because haveNext is set, StartSet takes the client's description and never calls
        // FetchNext, which would need a next-cabinet callback not supplied here.
        ctx->haveNext = true;
        tsk::fci::StartSet(*ctx);
        return ctx;
    } catch (const Failure& f) {
        failure = f;
    } catch (const std::bad_alloc&) {
        failure = {FCIERR_ALLOC_FAIL};
    }
    // Any failure after allocation releases what was set up so far, including a temporary file
    // already created.
    tsk::fci::Destroy(ctx);
    return fail(failure.code, failure.osError);
}

int FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, int fExecute, PFNFCIGETNEXTCABINET pfnfcignc,
               PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi, TCOMP typeCompress) {
    return tsk::fci::Run(hfci, pfnfcignc, pfnfcis, [&](Context& ctx) {
        tsk::fci::AddFile(ctx, pszSourceFile, pszFileName, fExecute != 0, pfnfcigoi, typeCompress);
    });
}

int FCIFlushCabinet(HFCI hfci, int fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis) {
    return tsk::fci::Run(hfci, pfnfcignc, pfnfcis, [&](Context& ctx) {
        // The folder is flushed first so that the buffered block and pending members land in the
        // cabinet being written.
        tsk::fci::FlushFolder(ctx);
        tsk::fci::FlushCabinet(ctx, fGetNextCab != 0);
    });
}

int FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis) {
    // The cabinet stays open; later members begin a new folder in it.
    return tsk::fci::Run(hfci, pfnfcignc, pfnfcis, [&](Context& ctx) { tsk::fci::FlushFolder(ctx); });
}

int FCIDestroy(HFCI hfci) {
    Context* ctx = tsk::fci::FromHandle(hfci);
    // An unrecognised handle returns 0 and leaves the error record untouched.
    if (!ctx) return 0;
    tsk::fci::Destroy(ctx);
    return 1;
}

}  // extern "C"

// FDI entry points: the notification protocol over one cabinet; the data
// path is in FdiFolder.cpp.
#include <algorithm>
#include <cstring>
#include <new>

#include "FdiContext.h"

namespace tsk::fdi {

namespace {

// Returned by a notification to stop the call; Notify also returns it when the client's callback
// throws, so both cases end in FDIERROR_USER_ABORT.
constexpr intptr_t kAbort = -1;

// Only a non-null handle whose magic matches Context::kMagic is accepted; the entry points return
// 0 for anything else without touching it.
Context* FromHandle(HFDI hfdi) {
    auto* ctx = static_cast<Context*>(hfdi);
    return ctx && ctx->magic == Context::kMagic ? ctx : nullptr;
}

// Copies text into a notification buffer, cut to fit.
void Put(char (&buffer)[CB_MAX_CAB_PATH], const std::string& text) {
    // At most one byte fewer than the buffer is copied so the terminator always fits. For a buffer
    // of N bytes and longer text, N-1 bytes are kept and buffer[N-1] is set to '\0'.
    const size_t n = std::min(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// One FDICopy call.
class Session : public ChainExtender {
public:
    // The session registers itself as the context's extender so that FollowingCabinet can have it
    // append the next cabinet while a folder is being decoded. The destructor clears it again, so
    // the pointer never outlives the FDICopy call.
    Session(Context& ctx, PFNFDINOTIFY notify, void* user) : ctx_(ctx), notify_(notify), user_(user) {
        ctx_.extender = this;
    }
    ~Session() override { ctx_.extender = nullptr; }

    void Run(const std::string& folder, const std::string& name);
    void AppendNext() override;

private:
    intptr_t Notify(FDINOTIFICATIONTYPE type, FDINOTIFICATION& n) {
        n.pv = user_;
        // An exception must not cross the library; the client gets an abort.
        try {
            return notify_(type, &n);
        } catch (...) {
            return kAbort;
        }
    }
    void Extract(Cabinet& cab, const cabfmt::FileEntry& entry, intptr_t hf);
    FolderStart StartOf(Cabinet& cab, size_t index);
    void PrependPrevious();

    Context& ctx_;
    PFNFDINOTIFY notify_;
    void* user_;
    char name_[CB_MAX_CABINET_NAME]{};
    char disk_[CB_MAX_DISK_NAME]{};
    char path_[CB_MAX_CAB_PATH]{};  // the path the client may change for the next cabinet
};

// Opens the named cabinet and announces it with CABINET_INFO. It then goes through the members in
// table order. A continued member gets PARTIAL_FILE. Any other member gets COPY_FILE, then its
// data, then CLOSE_FILE_INFO. Every error leaves as a Failure for FDICopy to record.
void Session::Run(const std::string& folder, const std::string& name) {
    std::unique_ptr<Cabinet> opened;
    if (const FDIERROR e = OpenCabinet(ctx_, folder, name, false, opened); e != FDIERROR_NONE) throw Failure{e};

    const auto& h = opened->header;
    FDINOTIFICATION info{};
    Put(name_, h.nextName);
    Put(disk_, h.nextDisk);
    Put(path_, folder);
    info.psz1 = name_;
    info.psz2 = disk_;
    info.psz3 = path_;
    info.setID = h.setID;
    info.iCabinet = h.cabinetIndex;
    if (Notify(fdintCABINET_INFO, info) == kAbort) throw Failure{FDIERROR_USER_ABORT};
    // The CABINET_INFO callback may have written into path_, so it is set back to this call's
    // folder before it serves as the starting answer for a NEXT_CABINET prompt.
    Put(path_, folder);

    // AttachToChain may hand back a cabinet already in the chain instead of the one just read, so
    // everything after this uses cab, not opened.
    Cabinet* cab = AttachToChain(ctx_, std::move(opened));
    for (size_t i = 0; i < cab->header.files.size(); ++i) {
        // Members before the first overlapping one have already been delivered when this stops the
        // call.
        if (i == cab->firstOverlap) throw Failure{FDIERROR_CORRUPT_CABINET};
        const cabfmt::FileEntry& entry = cab->header.files[i];
        std::string member = entry.name;
        FDINOTIFICATION n{};
        n.psz1 = member.data();
        if (entry.ContinuedFromPrev()) {
            // Its data was written when the cabinet where it starts was read.
            std::string prevName = cab->header.prevName, prevDisk = cab->header.prevDisk;
            n.psz2 = prevName.data();
            n.psz3 = prevDisk.data();
            if (Notify(fdintPARTIAL_FILE, n) == kAbort) throw Failure{FDIERROR_USER_ABORT};
            continue;
        }
        n.cb = static_cast<int32_t>(entry.size);
        n.date = entry.date;
        n.time = entry.time;
        n.attribs = entry.attribs;
        n.iFolder = entry.folderIndex;
        const intptr_t hf = Notify(fdintCOPY_FILE, n);
        if (hf == kAbort) throw Failure{FDIERROR_USER_ABORT};
        // A zero handle means the client skips this member.
        if (hf == 0) continue;

        try {
            Extract(*cab, entry, hf);
        } catch (...) {
            ctx_.close(hf);
            throw;
        }

        FDINOTIFICATION done{};
        done.psz1 = member.data();
        done.hf = hf;
        done.date = entry.date;
        done.time = entry.time;
        // The exec bit is taken out of the attributes and reported through cb: 1 when CAB_A_EXEC
        // is set, 0 otherwise.
        done.attribs = static_cast<uint16_t>(entry.attribs & ~CAB_A_EXEC);
        done.iFolder = entry.folderIndex;
        done.cb = (entry.attribs & CAB_A_EXEC) ? 1 : 0;
        const intptr_t answer = Notify(fdintCLOSE_FILE_INFO, done);
        // Here both 0 and -1 count as an abort, unlike COPY_FILE, where 0 only skips.
        if (answer == kAbort || answer == 0) throw Failure{FDIERROR_USER_ABORT};
    }
}

void Session::Extract(Cabinet& cab, const cabfmt::FileEntry& entry, intptr_t hf) {
    const size_t index = cab.header.FolderOf(entry);
    // The method is checked on the cabinet's own folder entry, before any earlier cabinet is read
    // back.
    if (!cabfmt::MethodSupported(cab.header.folders[index].compression)) throw Failure{FDIERROR_BAD_COMPR_TYPE};
    const FolderStart start = StartOf(cab, index);
    // One folder is decompressed at a time, from its start, and kept for the
    // members after this one.
    if (!ctx_.decoder || !(ctx_.decoding == start)) {
        // The old decoder is released before the new one is built, so the two never exist at once.
        ctx_.decoder.reset();
        ctx_.decoding = start;
        ctx_.decoder = MakeFolderDecoder(ctx_, start);
    }
    ctx_.decoder->Copy(entry.folderOffset, entry.size, hf);
}

// Where the folder holding a cabinet's folder begins: in an earlier cabinet
// when it is the first folder and continued, read back to when needed.
FolderStart Session::StartOf(Cabinet& cab, size_t index) {
    // Example: folder 0 of cabinet 3 continues the last folder of cabinet 2. If that is also
    // cabinet 2's folder 0 and continues cabinet 1, the loop steps once more and returns cabinet
    // 1's last folder index.
    Cabinet* at = &cab;
    while (index == 0 && at->firstContinued) {
        if (!at->prev) PrependPrevious();
        // A null prev after PrependPrevious means the chain cannot reach back, so it is treated as
        // corruption.
        if (!at->prev) throw Failure{FDIERROR_CORRUPT_CABINET};
        at = at->prev;
        if (!ContinuesFolder(*at, *at->next)) throw Failure{FDIERROR_CORRUPT_CABINET};
        index = at->header.folders.size() - 1;
    }
    return {at, index};
}

// Reads back the cabinet before the chain's first one, named in its header
// and looked for beside it.
void Session::PrependPrevious() {
    Cabinet& first = *ctx_.chain.front();
    std::unique_ptr<Cabinet> prev;
    // The header's prevName is taken as a name beside the chain's first cabinet, in that cabinet's
    // folder.
    if (const FDIERROR e = OpenCabinet(ctx_, first.folder, first.header.prevName, true, prev); e != FDIERROR_NONE)
        throw Failure{e};
    if (!IsSuccessor(*prev, first)) throw Failure{FDIERROR_WRONG_CABINET};
    // A differing data reserve gets its own error rather than WRONG_CABINET.
    if (prev->header.dataReserve != first.header.dataReserve) throw Failure{FDIERROR_RESERVE_MISMATCH};
    PrependToChain(ctx_, std::move(prev));
}

// Asks the client where the next cabinet is until one fits or it gives up.
void Session::AppendNext() {
    const Cabinet& last = *ctx_.chain.back();
    // Without the next-cabinet flag the folder cannot go on, so a continuation past this cabinet
    // means the cabinet is corrupt.
    if (!(last.header.flags & cabfmt::kFlagNextCabinet)) throw Failure{FDIERROR_CORRUPT_CABINET};
    const std::string nextName = last.header.nextName, nextDisk = last.header.nextDisk;
    FDIERROR previous = FDIERROR_NONE;
    for (;;) {
        FDINOTIFICATION n{};
        Put(name_, nextName);
        Put(disk_, nextDisk);
        n.psz1 = name_;
        n.psz2 = disk_;
        n.psz3 = path_;
        // fdie carries the reason the previous answer failed, or FDIERROR_NONE on the first
        // prompt.
        n.fdie = previous;
        if (Notify(fdintNEXT_CABINET, n) == kAbort) throw Failure{FDIERROR_USER_ABORT};
        // The client may fill path_ without a terminator; forcing one keeps the open within the
        // buffer.
        path_[sizeof path_ - 1] = '\0';

        std::unique_ptr<Cabinet> next;
        previous = OpenCabinet(ctx_, path_, nextName, true, next);
        // A cabinet that cannot be opened, or one that does not follow, re-prompts the client.
        // Only an abort or a reserve mismatch ends the loop with a failure.
        if (previous != FDIERROR_NONE) continue;
        if (!IsSuccessor(last, *next) || !ContinuesFolder(last, *next)) {
            previous = FDIERROR_WRONG_CABINET;
            continue;
        }
        if (next->header.dataReserve != last.header.dataReserve) throw Failure{FDIERROR_RESERVE_MISMATCH};
        AppendToChain(ctx_, std::move(next));
        return;
    }
}

}  // namespace

void Context::SetError(FDIERROR code) {
    // Without an error record the code is dropped; erfType is always 0 here.
    if (!erf) return;
    erf->erfOper = static_cast<int32_t>(code);
    erf->erfType = 0;
    erf->fError = 1;
}

}  // namespace tsk::fdi

using tsk::fdi::Context;
using tsk::fdi::Failure;

extern "C" {

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int /*cpuType*/, PERF perf) {
    auto fail = [perf](FDIERROR code) -> HFDI {
        if (perf) *perf = {static_cast<int32_t>(code), 0, 1};
        return nullptr;
    };
    // Any missing callback is reported as FDIERROR_ALLOC_FAIL, the same as an allocation failure.
    if (!pfnalloc || !pfnfree || !pfnopen || !pfnread || !pfnwrite || !pfnclose || !pfnseek)
        return fail(FDIERROR_ALLOC_FAIL);
    void* memory = pfnalloc(sizeof(Context));
    if (!memory) return fail(FDIERROR_ALLOC_FAIL);
    Context* ctx;
    try {
        // The context is built in the client's memory; if its construction throws bad_alloc, that
        // memory goes back to pfnfree.
        ctx = new (memory) Context;
    } catch (const std::bad_alloc&) {
        pfnfree(memory);
        return fail(FDIERROR_ALLOC_FAIL);
    }
    ctx->alloc = pfnalloc;
    ctx->free = pfnfree;
    ctx->open = pfnopen;
    ctx->read = pfnread;
    ctx->write = pfnwrite;
    ctx->close = pfnclose;
    ctx->seek = pfnseek;
    ctx->erf = perf;
    tsk::fdi::InitSystem(ctx->system);
    tsk::fdi::CurrentContext current(ctx);
    ctx->cabd = mspack_create_cab_decompressor(&ctx->system);
    if (!ctx->cabd) {
        // The destructor is run by hand because the memory came from pfnalloc, not operator new.
        ctx->~Context();
        pfnfree(memory);
        return fail(FDIERROR_ALLOC_FAIL);
    }
    return ctx;
}

int FDIIsCabinet(HFDI hfdi, intptr_t hf, PFDICABINETINFO pfdici) {
    Context* ctx = tsk::fdi::FromHandle(hfdi);
    if (!ctx || !pfdici) return 0;
    tsk::fdi::ClientSource source(*ctx, hf);
    tsk::cabfmt::CabinetHeader h;
    switch (tsk::cabfmt::ReadFixedHeader(source, h)) {
    case tsk::cabfmt::Status::Ok: break;
    // Only the not-a-cabinet status returns 0 without touching the error record.
    case tsk::cabfmt::Status::NotCabinet: return 0;  // an answer, not a failure
    case tsk::cabfmt::Status::UnknownVersion: ctx->SetError(FDIERROR_UNKNOWN_CABINET_VERSION); return 0;
    default: ctx->SetError(FDIERROR_CORRUPT_CABINET); return 0;
    }
    pfdici->cbCabinet = static_cast<int32_t>(h.cabinetSize);
    pfdici->cFolders = h.folderCount;
    pfdici->cFiles = h.fileCount;
    pfdici->setID = h.setID;
    pfdici->iCabinet = h.cabinetIndex;
    pfdici->fReserve = (h.flags & tsk::cabfmt::kFlagReservePresent) ? 1 : 0;
    pfdici->hasprev = (h.flags & tsk::cabfmt::kFlagPrevCabinet) ? 1 : 0;
    pfdici->hasnext = (h.flags & tsk::cabfmt::kFlagNextCabinet) ? 1 : 0;
    return 1;
}

int FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int /*flags*/, PFNFDINOTIFY pfnfdin,
            PFNFDIDECRYPT /*pfnfdid*/, void* pvUser) {
    Context* ctx = tsk::fdi::FromHandle(hfdi);
    if (!ctx) return 0;
    if (!pfnfdin) {
        ctx->SetError(FDIERROR_USER_ABORT);
        return 0;
    }
    tsk::fdi::CurrentContext current(ctx);
    try {
        tsk::fdi::Session session(*ctx, pfnfdin, pvUser);
        // Null strings become empty, so the cabinet path is the name alone.
        session.Run(pszCabPath ? pszCabPath : "", pszCabinet ? pszCabinet : "");
        return 1;
    } catch (const Failure& f) {
        ctx->SetError(f.code);
    } catch (const std::bad_alloc&) {
        ctx->SetError(FDIERROR_ALLOC_FAIL);
    }
    // The next call starts afresh: no decompression state survives a failure.
    tsk::fdi::CloseChain(*ctx);
    return 0;
}

int FDIDestroy(HFDI hfdi) {
    Context* ctx = tsk::fdi::FromHandle(hfdi);
    if (!ctx) return 0;
    // The free callback is copied out first because the context is destroyed before its memory is
    // handed back.
    PFNFREE free = ctx->free;
    {
        tsk::fdi::CurrentContext current(ctx);
        tsk::fdi::CloseChain(*ctx);
        mspack_destroy_cab_decompressor(ctx->cabd);
        ctx->magic = 0;
        ctx->~Context();
    }
    free(ctx);
    return 1;
}

}  // extern "C"

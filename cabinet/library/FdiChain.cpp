// Reading cabinets and keeping the chain of a cabinet set that one context
// has read, merged into one libmspack set so that a folder split across
// cabinets decompresses as one stream.
#include <cstring>
#include <unordered_set>

#include "FdiContext.h"

namespace tsk::fdi {

namespace {

FDIERROR FromStatus(cabfmt::Status status) {
    switch (status) {
    case cabfmt::Status::Ok: return FDIERROR_NONE;
    case cabfmt::Status::NotCabinet: return FDIERROR_NOT_A_CABINET;
    case cabfmt::Status::UnknownVersion: return FDIERROR_UNKNOWN_CABINET_VERSION;
    case cabfmt::Status::ReadFailed:
    case cabfmt::Status::Corrupt: break;
    }
    return FDIERROR_CORRUPT_CABINET;
}

FDIERROR FromOpenError(int error) {
    switch (error) {
    case MSPACK_ERR_OPEN: return FDIERROR_CABINET_NOT_FOUND;
    case MSPACK_ERR_SIGNATURE: return FDIERROR_NOT_A_CABINET;
    case MSPACK_ERR_NOMEMORY: return FDIERROR_ALLOC_FAIL;
    default: return FDIERROR_CORRUPT_CABINET;
    }
}

// After a merge, every entry we expect libmspack to keep must be in its
// list, and nothing else: entries of later cabinets that continue a member
// from the previous one are duplicates, which libmspack drops.
bool VerifyChain(Context& ctx) {
    std::unordered_set<const mscabd_file*> live;
    for (const mscabd_file* f = ctx.chain.front()->set->files; f; f = f->next) live.insert(f);
    size_t kept = 0;
    for (size_t i = 0; i < ctx.chain.size(); ++i) {
        Cabinet& cab = *ctx.chain[i];
        for (size_t k = 0; k < cab.files.size(); ++k) {
            if (i > 0 && cab.header.files[k].ContinuedFromPrev()) {
                cab.files[k] = nullptr;
                continue;
            }
            if (!cab.files[k] || !live.count(cab.files[k])) return false;
            ++kept;
        }
    }
    return kept == live.size();
}

void VerifyOrReset(Context& ctx) {
    if (VerifyChain(ctx)) return;
    CloseChain(ctx);
    throw Failure{FDIERROR_CORRUPT_CABINET};
}

}  // namespace

int64_t ClientSource::Read(void* buffer, uint32_t count) {
    const uint32_t n = ctx_.read(hf_, buffer, count);
    return n > count ? -1 : static_cast<int64_t>(n);
}

Cabinet::~Cabinet() {
    if (set && ownsSet) cabd->close(cabd, set);
}

bool Cabinet::FirstFolderContinued() const {
    for (const auto& f : header.files)
        if (f.ContinuedFromPrev()) return true;
    return false;
}

FDIERROR OpenCabinet(Context& ctx, const std::string& folder, const std::string& name, bool nameFromHeader,
                     std::unique_ptr<Cabinet>& out) {
    // The successor or predecessor a cabinet names is looked for beside it.
    if (nameFromHeader && (name.empty() || name.find('/') != std::string::npos)) return FDIERROR_CABINET_NOT_FOUND;
    auto cab = std::make_unique<Cabinet>(ctx.cabd);
    cab->folder = folder;
    cab->path = folder + name;

    const intptr_t hf = ctx.open(cab->path.data(), CAB_O_BINARY | CAB_O_RDONLY | CAB_O_SEQUENTIAL, 0);
    if (hf == -1) return FDIERROR_CABINET_NOT_FOUND;
    ClientSource source(ctx, hf);
    const cabfmt::Status status = cabfmt::ReadCabinetHeader(source, cab->header);
    ctx.close(hf);
    if (status != cabfmt::Status::Ok) return FromStatus(status);

    cab->set = ctx.cabd->open(ctx.cabd, cab->path.c_str());
    if (!cab->set) return FromOpenError(ctx.cabd->last_error(ctx.cabd));
    cab->ownsSet = true;

    // Both readings must describe the same members in the same order.
    const mscabd_file* f = cab->set->files;
    for (const auto& entry : cab->header.files) {
        if (!f || std::strcmp(f->filename, entry.name.c_str()) != 0 || f->length != entry.size ||
            f->offset != entry.folderOffset)
            return FDIERROR_CORRUPT_CABINET;
        cab->files.push_back(const_cast<mscabd_file*>(f));
        f = f->next;
    }
    if (f) return FDIERROR_CORRUPT_CABINET;
    out = std::move(cab);
    return FDIERROR_NONE;
}

void CloseChain(Context& ctx) {
    // The owner closes the whole merged set; the others only drop their views.
    while (!ctx.chain.empty()) ctx.chain.pop_front();
}

bool IsSuccessor(const Cabinet& prev, const Cabinet& next) {
    const auto& p = prev.header;
    const auto& n = next.header;
    return (p.flags & cabfmt::kFlagNextCabinet) && (n.flags & cabfmt::kFlagPrevCabinet) && p.setID == n.setID &&
           static_cast<uint32_t>(p.cabinetIndex) + 1 == n.cabinetIndex;
}

bool SameCabinet(const Cabinet& a, const Cabinet& b) {
    const auto& x = a.header;
    const auto& y = b.header;
    if (x.cabinetSize != y.cabinetSize || x.flags != y.flags || x.setID != y.setID ||
        x.cabinetIndex != y.cabinetIndex || x.folders.size() != y.folders.size() || x.files.size() != y.files.size())
        return false;
    for (size_t i = 0; i < x.folders.size(); ++i) {
        const auto &f = x.folders[i], &g = y.folders[i];
        if (f.dataOffset != g.dataOffset || f.dataBlocks != g.dataBlocks || f.compression != g.compression)
            return false;
    }
    for (size_t i = 0; i < x.files.size(); ++i) {
        const auto &f = x.files[i], &g = y.files[i];
        if (f.name != g.name || f.size != g.size || f.folderOffset != g.folderOffset ||
            f.folderIndex != g.folderIndex || f.date != g.date || f.time != g.time || f.attribs != g.attribs)
            return false;
    }
    return true;
}

bool AppendToChain(Context& ctx, std::unique_ptr<Cabinet>& cab) {
    if (ctx.cabd->append(ctx.cabd, ctx.chain.back()->set, cab->set) != MSPACK_ERR_OK) return false;
    cab->ownsSet = false;
    ctx.chain.push_back(std::move(cab));
    VerifyOrReset(ctx);
    return true;
}

bool PrependToChain(Context& ctx, std::unique_ptr<Cabinet>& cab) {
    if (ctx.cabd->prepend(ctx.cabd, ctx.chain.front()->set, cab->set) != MSPACK_ERR_OK) return false;
    ctx.chain.front()->ownsSet = false;
    ctx.chain.push_front(std::move(cab));
    VerifyOrReset(ctx);
    return true;
}

Cabinet* AttachToChain(Context& ctx, std::unique_ptr<Cabinet> cab) {
    if (!ctx.chain.empty()) {
        Cabinet& last = *ctx.chain.back();
        // The cabinet the previous call crossed into: go on with its state.
        if (SameCabinet(last, *cab)) return &last;
        if (IsSuccessor(last, *cab) && last.header.dataReserve == cab->header.dataReserve &&
            AppendToChain(ctx, cab))
            return ctx.chain.back().get();
        CloseChain(ctx);
    }
    ctx.chain.push_back(std::move(cab));
    return ctx.chain.back().get();
}

}  // namespace tsk::fdi

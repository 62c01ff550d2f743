// Reading cabinets and keeping the chain of a cabinet set that one context
// has read, merged into one libmspack set so that a folder split across
// cabinets decompresses as one stream.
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

// After a merge, every folder a cabinet of the chain names must be one of the
// merged set's folders.
bool VerifyChain(Context& ctx) {
    std::unordered_set<const mscabd_folder*> live;
    for (const mscabd_folder* f = ctx.chain.front()->set->folders; f; f = f->next) live.insert(f);
    for (const auto& cab : ctx.chain)
        for (const mscabd_folder* f : cab->folders)
            if (!live.count(f)) return false;
    return true;
}

// libmspack merges the last folder of one cabinet with the first of the next
// when either says it continues; it frees the second folder.
bool FoldersMerge(const Cabinet& prev, const Cabinet& next) {
    return prev.LastFolderContinues() || next.FirstFolderContinued();
}

void ReplaceFolder(Context& ctx, const mscabd_folder* gone, mscabd_folder* merged) {
    for (auto& cab : ctx.chain)
        for (mscabd_folder*& f : cab->folders)
            if (f == gone) f = merged;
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

bool Cabinet::LastFolderContinues() const {
    for (const auto& f : header.files)
        if (f.ContinuedToNext()) return true;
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

    // Both readings must describe the same folders.
    const mscabd_folder* f = cab->set->folders;
    for (const auto& folder : cab->header.folders) {
        if (!f || f->comp_type != folder.compression || f->num_blocks != folder.dataBlocks)
            return FDIERROR_CORRUPT_CABINET;
        cab->folders.push_back(const_cast<mscabd_folder*>(f));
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
    Cabinet& last = *ctx.chain.back();
    if (ctx.cabd->append(ctx.cabd, last.set, cab->set) != MSPACK_ERR_OK) return false;
    if (FoldersMerge(last, *cab)) cab->folders.front() = last.folders.back();
    cab->ownsSet = false;
    ctx.chain.push_back(std::move(cab));
    VerifyOrReset(ctx);
    return true;
}

bool PrependToChain(Context& ctx, std::unique_ptr<Cabinet>& cab) {
    Cabinet& first = *ctx.chain.front();
    if (ctx.cabd->prepend(ctx.cabd, first.set, cab->set) != MSPACK_ERR_OK) return false;
    if (FoldersMerge(*cab, first)) ReplaceFolder(ctx, first.folders.front(), cab->folders.back());
    first.ownsSet = false;
    ctx.chain.push_front(std::move(cab));
    VerifyOrReset(ctx);
    return true;
}

Cabinet* AttachToChain(Context& ctx, std::unique_ptr<Cabinet> cab) {
    if (!ctx.chain.empty()) {
        Cabinet& last = *ctx.chain.back();
        // The cabinet the previous call crossed into: go on with its state.
        if (SameCabinet(last, *cab)) return &last;
        if (IsSuccessor(last, *cab) && last.header.dataReserve == cab->header.dataReserve && AppendToChain(ctx, cab))
            return ctx.chain.back().get();
        CloseChain(ctx);
    }
    ctx.chain.push_back(std::move(cab));
    return ctx.chain.back().get();
}

}  // namespace tsk::fdi

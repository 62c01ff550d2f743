// Reading cabinets and keeping the chain of a cabinet set that one context
// has read. What the decompression asks of a cabinet's tables (does its
// folder continue, do its members overlap) is computed once, when the
// cabinet is read.
#include <map>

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

// Members are placed in order; one overlapping an earlier one (per folder of
// this cabinet, empty members aside) is where extraction stops.
size_t FirstOverlap(const cabfmt::CabinetHeader& h) {
    std::vector<std::map<uint64_t, uint64_t>> placed(h.folders.size());  // start -> end
    for (size_t i = 0; i < h.files.size(); ++i) {
        const cabfmt::FileEntry& f = h.files[i];
        if (f.size == 0 || h.folders.empty()) continue;
        auto& taken = placed[h.FolderOf(f)];
        const uint64_t start = f.folderOffset, end = start + f.size;
        auto after = taken.lower_bound(start);
        if (after != taken.end() && after->first < end) return i;
        if (after != taken.begin() && std::prev(after)->second > start) return i;
        taken.emplace_hint(after, start, end);
    }
    return h.files.size();
}

void Link(Cabinet& prev, Cabinet& next) {
    prev.next = &next;
    next.prev = &prev;
}

}  // namespace

int64_t ClientSource::Read(void* buffer, uint32_t count) {
    const uint32_t n = ctx_.read(hf_, buffer, count);
    return n > count ? -1 : static_cast<int64_t>(n);
}

FDIERROR OpenCabinet(Context& ctx, const std::string& folder, const std::string& name, bool nameFromHeader,
                     std::unique_ptr<Cabinet>& out) {
    // The successor or predecessor a cabinet names is looked for beside it.
    if (nameFromHeader && (name.empty() || name.find('/') != std::string::npos)) return FDIERROR_CABINET_NOT_FOUND;
    auto cab = std::make_unique<Cabinet>();
    cab->folder = folder;
    cab->path = folder + name;

    const intptr_t hf = ctx.open(cab->path.data(), CAB_O_BINARY | CAB_O_RDONLY | CAB_O_SEQUENTIAL, 0);
    if (hf == -1) return FDIERROR_CABINET_NOT_FOUND;
    ClientSource source(ctx, hf);
    const cabfmt::Status status = cabfmt::ReadCabinetHeader(source, cab->header);
    ctx.close(hf);
    if (status != cabfmt::Status::Ok) return FromStatus(status);

    const auto& h = cab->header;
    for (const auto& f : h.files) {
        cab->firstContinued = cab->firstContinued || f.ContinuedFromPrev();
        cab->lastContinues = cab->lastContinues || f.ContinuedToNext();
    }
    cab->firstContinued = cab->firstContinued && (h.flags & cabfmt::kFlagPrevCabinet);
    cab->lastContinues = cab->lastContinues && (h.flags & cabfmt::kFlagNextCabinet);
    cab->firstOverlap = FirstOverlap(h);
    out = std::move(cab);
    return FDIERROR_NONE;
}

void CloseChain(Context& ctx) {
    ctx.decoder.reset();
    ctx.decoding = {};
    ctx.chain.clear();
    ctx.lastRead = nullptr;
}

bool IsSuccessor(const Cabinet& prev, const Cabinet& next) {
    const auto& p = prev.header;
    const auto& n = next.header;
    return (p.flags & cabfmt::kFlagNextCabinet) && (n.flags & cabfmt::kFlagPrevCabinet) && p.setID == n.setID &&
           static_cast<uint32_t>(p.cabinetIndex) + 1 == n.cabinetIndex;
}

bool ContinuesFolder(const Cabinet& prev, const Cabinet& next) {
    return next.firstContinued && prev.header.folders.back().compression == next.header.folders.front().compression;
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

void AppendToChain(Context& ctx, std::unique_ptr<Cabinet> cab) {
    if (!ctx.chain.empty()) Link(*ctx.chain.back(), *cab);
    ctx.chain.push_back(std::move(cab));
}

void PrependToChain(Context& ctx, std::unique_ptr<Cabinet> cab) {
    if (!ctx.chain.empty()) Link(*cab, *ctx.chain.front());
    ctx.chain.push_front(std::move(cab));
}

Cabinet* AttachToChain(Context& ctx, std::unique_ptr<Cabinet> cab) {
    if (!ctx.chain.empty()) {
        // The cabinet after the one the previous call read, which that call
        // may have crossed into and beyond: go on with the chain and the
        // folder being decompressed, which its members continue. A client
        // that starts over from an earlier cabinet starts a new chain.
        Cabinet* after = ctx.lastRead ? ctx.lastRead->next : nullptr;
        if (after && SameCabinet(*after, *cab)) return ctx.lastRead = after;
        Cabinet& last = *ctx.chain.back();
        if (SameCabinet(last, *cab)) return ctx.lastRead = &last;
        if (!IsSuccessor(last, *cab) || last.header.dataReserve != cab->header.dataReserve) CloseChain(ctx);
    }
    AppendToChain(ctx, std::move(cab));
    return ctx.lastRead = ctx.chain.back().get();
}

Cabinet& FollowingCabinet(Context& ctx, Cabinet& cab) {
    if (!cab.next) {
        if (&cab != ctx.chain.back().get() || !ctx.extender) throw Failure{FDIERROR_CORRUPT_CABINET};
        ctx.extender->AppendNext();
    }
    if (!ContinuesFolder(cab, *cab.next)) throw Failure{FDIERROR_CORRUPT_CABINET};
    return *cab.next;
}

}  // namespace tsk::fdi

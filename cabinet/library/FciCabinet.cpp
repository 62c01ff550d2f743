// Where blocks and members go: filling a cabinet up to its size, splitting a
// block across two cabinets when a member reaches into the next one, and
// writing a finished cabinet from its tables and the temporary file.
//
// Readers built on libmspack's merging of cabinets (cabextract) follow a
// folder into the next cabinet only through a block whose first part has no
// uncompressed size; they merge the two folders only when the members reaching
// across are listed in both (to-next in the first, from-previous in the
// second), and they drop every other member listed in the continued folder of
// the second cabinet. Our FDI reads more layouts; we write what both read:
// - a cabinet never ends at a plain block boundary inside a folder: either a
//   member reaches across and the block is split, or the folder ends there
//   and the block starts a new folder;
// - the member reaching across is the last of its folder: the folder ends
//   with it (its last block cut short there), and what follows begins a new
//   folder;
// - room for one more split part is kept while a folder is open, and room for
//   the next cabinet's names always.
#include <algorithm>
#include <cstring>

#include "FciContext.h"

namespace tsk::fci {

namespace {

constexpr int kSeekSet = 0;
// The longest next-cabinet and next-disk names with their terminators.
constexpr uint64_t kMaxNames = CB_MAX_CABINET_NAME + CB_MAX_DISK_NAME;

size_t Length(const char* text, size_t capacity) { return ::strnlen(text, capacity); }

uint64_t NamesSize(const char* name, const char* disk) {
    return Length(name, CB_MAX_CABINET_NAME) + 1 + Length(disk, CB_MAX_DISK_NAME) + 1;
}

uint64_t EntrySize(const Member& m) { return cabfmt::kFileSize + m.nameLength + 1u; }

uint64_t FolderEntrySize(const Context& ctx) { return cabfmt::kFolderSize + ctx.folderReserve; }

uint64_t RecordHeaderSize(const Context& ctx) { return cabfmt::kDataSize + ctx.dataReserve; }

bool HasReserve(const Context& ctx) { return ctx.headerReserve || ctx.folderReserve || ctx.dataReserve; }

uint64_t Limit(uint32_t cb) { return cb == 0 || cb > CB_MAX_DISK ? CB_MAX_DISK : cb; }

void Terminate(CCAB& ccab) {
    ccab.szDisk[sizeof ccab.szDisk - 1] = '\0';
    ccab.szCab[sizeof ccab.szCab - 1] = '\0';
    ccab.szCabPath[sizeof ccab.szCabPath - 1] = '\0';
}

uint64_t NamesReserve(const Context& ctx) {
    return ctx.haveNext ? NamesSize(ctx.next.szCab, ctx.next.szDisk) : kMaxNames;
}

// Asks the client for the next cabinet's description; estimate is this
// cabinet's size as far as it can be told.
void FetchNext(Context& ctx, uint64_t estimate) {
    ctx.next = ctx.ccab;
    ++ctx.next.iCab;
    ctx.nextEstimate = static_cast<uint32_t>(std::min<uint64_t>(estimate, CB_MAX_DISK));
    if (!ctx.nextCabinet || !ctx.nextCabinet(&ctx.next, ctx.nextEstimate, ctx.pv)) throw Failure{FCIERR_USER_ABORT};
    Terminate(ctx.next);
    ctx.haveNext = true;
}

// Whether cost more bytes fit, the next cabinet's names still to come; asks
// for those names (to know their real length) before saying no.
bool Fits(Context& ctx, uint64_t cost) {
    if (ctx.used + cost + NamesReserve(ctx) <= ctx.limit) return true;
    if (ctx.haveNext) return false;
    // The cabinet is about full: it will be about its limit.
    FetchNext(ctx, ctx.limit);
    return ctx.used + cost + NamesReserve(ctx) <= ctx.limit;
}

void BeginCabinet(Context& ctx, const CCAB& ccab, bool hasPrev) {
    if (hasPrev) {
        std::memcpy(ctx.prevName, ctx.ccab.szCab, sizeof ctx.prevName);
        std::memcpy(ctx.prevDisk, ctx.ccab.szDisk, sizeof ctx.prevDisk);
        if (++ctx.index >= kMaxCabinets) throw Failure{FCIERR_CAB_FORMAT_LIMIT};
    } else {
        ctx.index = 0;
    }
    ctx.ccab = ccab;
    ctx.hasPrev = hasPrev;
    ctx.haveNext = false;
    ctx.limit = Limit(ccab.cb);
    ctx.used = cabfmt::kHeaderSize + (HasReserve(ctx) ? cabfmt::kReserveFieldsSize + ctx.headerReserve : 0) +
               (hasPrev ? NamesSize(ctx.prevName, ctx.prevDisk) : 0);
    ctx.folders.clear();
    ctx.entries.clear();
    ctx.tempSize = 0;
    ctx.folderInCabinet = false;
    ctx.lastCharged = -1;
    ctx.cabinetOpen = true;
}

void OpenFolderInCabinet(Context& ctx) {
    if (ctx.folderInCabinet) return;
    if (ctx.folders.size() >= cabfmt::kMaxFolders) throw Failure{FCIERR_CAB_FORMAT_LIMIT};
    FolderEntry f;
    f.dataStart = ctx.tempSize;
    f.compression = ctx.compression;
    ctx.folders.push_back(f);
    ctx.used += FolderEntrySize(ctx);
    ctx.folderInCabinet = true;
}

// Lists a member of the open folder in this cabinet.
void Charge(Context& ctx, const Member& m, bool continuation) {
    if (ctx.entries.size() >= cabfmt::kMaxFiles) throw Failure{FCIERR_CAB_FORMAT_LIMIT};
    Entry e;
    e.member = m;
    e.folder = static_cast<uint16_t>(ctx.folders.size() - 1);
    e.fromPrev = continuation;
    ctx.entries.push_back(e);
    ctx.used += EntrySize(m);
    ctx.lastCharged = static_cast<ptrdiff_t>(ctx.entries.size() - 1);
    Member& listed = ctx.entries.back().member;
    if (ctx.filePlaced(&ctx.ccab, listed.name, static_cast<int32_t>(listed.size), continuation ? 1 : 0, ctx.pv) == -1)
        throw Failure{FCIERR_USER_ABORT};
}

void ChargePending(Context& ctx, size_t end) {
    for (; ctx.head < end; ++ctx.head) Charge(ctx, ctx.pending[ctx.head], false);
    // Listed members are not needed here any more: memory stays with the
    // members of one block, however many the folder holds.
    if (ctx.head == ctx.pending.size()) {
        ctx.pending.clear();
        ctx.head = 0;
    }
}

uint64_t PendingSize(const Context& ctx, size_t end) {
    uint64_t size = 0;
    for (size_t i = ctx.head; i < end; ++i) size += EntrySize(ctx.pending[i]);
    return size;
}

// One data record (a whole block, or a part of one when uncompressedSize is 0).
void WriteRecord(Context& ctx, const uint8_t* data, uint32_t size, uint32_t uncompressedSize) {
    uint8_t header[cabfmt::kDataSize + cabfmt::kMaxDataReserve] = {};
    const uint32_t sum =
        cabfmt::DataBlockChecksum(data, static_cast<uint16_t>(size), static_cast<uint16_t>(uncompressedSize));
    const uint8_t fields[cabfmt::kDataSize] = {static_cast<uint8_t>(sum),
                                               static_cast<uint8_t>(sum >> 8),
                                               static_cast<uint8_t>(sum >> 16),
                                               static_cast<uint8_t>(sum >> 24),
                                               static_cast<uint8_t>(size),
                                               static_cast<uint8_t>(size >> 8),
                                               static_cast<uint8_t>(uncompressedSize),
                                               static_cast<uint8_t>(uncompressedSize >> 8)};
    std::memcpy(header, fields, sizeof fields);
    const uint32_t headerSize = static_cast<uint32_t>(RecordHeaderSize(ctx));
    WriteTemp(ctx, header, headerSize);
    WriteTemp(ctx, data, size);
    FolderEntry& f = ctx.folders.back();
    f.dataSize += headerSize + size;
    ++f.records;
    ctx.used += headerSize + size;
}

// The member of the open folder listed here that reaches past the start of
// the buffered block; at most one can.
bool Crossing(const Context& ctx) {
    if (ctx.lastCharged < 0) return false;
    const Member& m = ctx.entries[static_cast<size_t>(ctx.lastCharged)].member;
    return static_cast<uint64_t>(m.offset) + m.size > ctx.blockStart;
}

// Closes this cabinet and goes on in the next; the member reaching across
// (continuing) is listed in both.
void Cut(Context& ctx, bool continuing) {
    if (!ctx.haveNext) FetchNext(ctx, ctx.limit);
    Member crossing{};
    if (continuing) {
        Entry& e = ctx.entries[static_cast<size_t>(ctx.lastCharged)];
        e.toNext = true;
        crossing = e.member;
    }
    FlushCabinet(ctx, true);
    if (!continuing) return;
    OpenFolderInCabinet(ctx);
    Charge(ctx, crossing, true);
    // A fresh cabinet must take at least one byte of the folder.
    if (!Fits(ctx, RecordHeaderSize(ctx) + 1)) throw Failure{FCIERR_CAB_FORMAT_LIMIT};
}

// The folder ends before the buffered block, which begins a new folder: no
// member reaches across, so nothing is split.
void RestartFolder(Context& ctx) {
    ctx.folderInCabinet = false;
    ctx.lastCharged = -1;
    for (size_t i = ctx.head; i < ctx.pending.size(); ++i) ctx.pending[i].offset -= ctx.blockStart;
    ctx.folderSize -= ctx.blockStart;
    ctx.blockStart = 0;
    ctx.folderCompressed = 0;
    ctx.havePrev = false;
    CompressBlock(ctx);
}

// The member reaching across ends inside the buffered block: the block ends
// with it (compressed again, with the same history), and the rest of the
// buffer moves to the other buffer, for the folder that follows.
void CutBlockShort(Context& ctx, uint32_t fill) {
    const uint32_t rest = ctx.fill - fill;
    ctx.fill = fill;
    CompressBlock(ctx);
    std::memmove(ctx.block[1 - ctx.cur], ctx.block[ctx.cur] + fill, rest);
    ctx.carry = rest;
}

// Places the buffered block; true when the folder ends with it and the data
// and members after it begin a new folder.
bool PlaceBlock(Context& ctx, bool final) {
    const uint64_t header = RecordHeaderSize(ctx);
    bool ending = final;  // nothing of the folder comes after this block
    bool restart = false;
    uint32_t placed = 0;
    ctx.carry = 0;
    for (;;) {
        const uint64_t blockEnd = static_cast<uint64_t>(ctx.blockStart) + ctx.fill;
        size_t starting = ctx.head;  // members beginning in this block
        while (starting < ctx.pending.size() && ((final && !restart) || ctx.pending[starting].offset < blockEnd))
            ++starting;
        const uint32_t piece = ctx.outSize - placed;
        const uint64_t folderCost = ctx.folderInCabinet ? 0 : FolderEntrySize(ctx);
        const uint64_t whole = folderCost + header + piece + PendingSize(ctx, starting) + (ending ? 0 : header + 1);
        if (Fits(ctx, whole)) {
            OpenFolderInCabinet(ctx);
            WriteRecord(ctx, ctx.out + placed, piece, ctx.fill);
            ChargePending(ctx, starting);
            return restart;
        }
        if (!Crossing(ctx)) {
            if (ctx.folderInCabinet) {
                RestartFolder(ctx);
                continue;
            }
            // The folder's first member with data (and the empty ones at its
            // offset) begins here and reaches across.
            size_t group = ctx.head;
            while (group < starting && ctx.pending[group].size == 0) ++group;
            group = std::min(group + 1, starting);
            if (Fits(ctx, FolderEntrySize(ctx) + PendingSize(ctx, group) + header + 1)) {
                OpenFolderInCabinet(ctx);
                ChargePending(ctx, group);
            } else if (!ctx.folders.empty()) {
                Cut(ctx, false);
                continue;
            } else {
                throw Failure{FCIERR_CAB_FORMAT_LIMIT};
            }
        }
        const Member& across = ctx.entries[static_cast<size_t>(ctx.lastCharged)].member;
        const uint64_t acrossEnd = static_cast<uint64_t>(across.offset) + across.size;
        if (acrossEnd <= blockEnd) {
            ending = restart = true;
            if (acrossEnd < blockEnd) {
                CutBlockShort(ctx, static_cast<uint32_t>(acrossEnd - ctx.blockStart));
                continue;
            }
        } else {
            ctx.closing = true;  // no member joins the folder after this one
        }
        // As much as fits, leaving at least one byte for the next cabinet.
        const uint64_t room = ctx.limit - std::min(ctx.limit, ctx.used + NamesReserve(ctx) + header);
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(room, piece - 1));
        if (part == 0) throw Failure{FCIERR_CAB_FORMAT_LIMIT};
        WriteRecord(ctx, ctx.out + placed, part, 0);
        placed += part;
        Cut(ctx, true);
    }
}

void ResetFolder(Context& ctx) {
    ctx.folderOpen = false;
    ctx.closing = false;
    ctx.folderSize = 0;
    ctx.folderCompressed = 0;
    ctx.blockStart = 0;
    ctx.fill = 0;
    ctx.havePrev = false;
    ctx.folderInCabinet = false;
    ctx.lastCharged = -1;
    ctx.pending.clear();
    ctx.head = 0;
}

// The folder ended with the block just placed; the buffer's rest and the
// members not placed yet begin the next one.
void StartFolderAfterBlock(Context& ctx) {
    const uint32_t end = ctx.blockStart + ctx.fill;
    ctx.pending.erase(ctx.pending.begin(), ctx.pending.begin() + static_cast<ptrdiff_t>(ctx.head));
    ctx.head = 0;
    for (Member& m : ctx.pending) m.offset -= end;
    ctx.folderSize -= end;
    ctx.cur = 1 - ctx.cur;
    ctx.fill = ctx.carry;
    ctx.blockStart = 0;
    ctx.folderCompressed = 0;
    ctx.havePrev = false;
    ctx.folderInCabinet = false;
    ctx.lastCharged = -1;
    ctx.closing = false;
    if (ctx.fill == 0 && ctx.pending.empty()) ResetFolder(ctx);
}

// A folder of empty members only: an entry without data records.
void PlaceEmptyFolder(Context& ctx) {
    const uint64_t cost = FolderEntrySize(ctx) + PendingSize(ctx, ctx.pending.size());
    if (!Fits(ctx, cost)) {
        if (ctx.folders.empty()) throw Failure{FCIERR_CAB_FORMAT_LIMIT};
        Cut(ctx, false);
        if (!Fits(ctx, cost)) throw Failure{FCIERR_CAB_FORMAT_LIMIT};
    }
    OpenFolderInCabinet(ctx);
    ChargePending(ctx, ctx.pending.size());
}

// Buffered writing of a cabinet through the client's callbacks.
class CabinetFile {
public:
    explicit CabinetFile(Context& ctx) : ctx_(ctx) {}
    ~CabinetFile() {
        if (hf_ != -1) {
            int err = 0;
            ctx_.close(hf_, &err, ctx_.pv);
        }
    }
    CabinetFile(const CabinetFile&) = delete;
    CabinetFile& operator=(const CabinetFile&) = delete;

    void Open(char* path) {
        int err = 0;
        hf_ = ctx_.open(path, CAB_O_RDWR | CAB_O_BINARY | CAB_O_CREAT | CAB_O_TRUNC, CAB_S_IREAD | CAB_S_IWRITE, &err,
                        ctx_.pv);
        if (hf_ == -1) throw Failure{FCIERR_CAB_FILE, err};
    }
    void Put8(uint32_t v) { Bytes(&v, 1); }
    void Put16(uint32_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        Bytes(b, 2);
    }
    void Put32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        Bytes(b, 4);
    }
    void Zeros(size_t count) {
        static constexpr uint8_t kZero[256] = {};
        while (count > 0) {
            const size_t n = std::min(count, sizeof kZero);
            Bytes(kZero, n);
            count -= n;
        }
    }
    void String(const char* text, size_t capacity) { Bytes(text, Length(text, capacity) + 1); }
    void Bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            if (fill_ == sizeof buffer_) Drain();
            const size_t n = std::min(size, sizeof buffer_ - fill_);
            std::memcpy(buffer_ + fill_, p, n);
            fill_ += n;
            p += n;
            size -= n;
        }
    }
    // Large data bypasses the buffer.
    void Direct(void* data, uint32_t size) {
        Drain();
        Write(data, size);
    }
    void Close() {
        Drain();
        int err = 0;
        const intptr_t hf = hf_;
        hf_ = -1;
        if (ctx_.close(hf, &err, ctx_.pv) != 0) throw Failure{FCIERR_CAB_FILE, err};
    }

private:
    void Drain() {
        Write(buffer_, static_cast<uint32_t>(fill_));
        fill_ = 0;
    }
    void Write(void* data, uint32_t size) {
        if (size == 0) return;
        int err = 0;
        if (ctx_.write(hf_, data, size, &err, ctx_.pv) != size) throw Failure{FCIERR_CAB_FILE, err};
    }

    Context& ctx_;
    intptr_t hf_ = -1;
    uint8_t buffer_[8192];
    size_t fill_ = 0;
};

uint16_t FolderIndex(const Entry& e) {
    if (e.fromPrev && e.toNext) return cabfmt::kContinuedPrevAndNext;
    if (e.fromPrev) return cabfmt::kContinuedFromPrev;
    if (e.toNext) return cabfmt::kContinuedToNext;
    return e.folder;
}

void SeekTemp(Context& ctx, int32_t offset) {
    int err = 0;
    if (ctx.seek(ctx.temp, offset, kSeekSet, &err, ctx.pv) != offset) throw Failure{FCIERR_TEMP_FILE, err};
}

void WriteCabinet(Context& ctx, bool linkNext) {
    const bool reserve = HasReserve(ctx);
    const uint64_t nextNames = linkNext ? NamesSize(ctx.next.szCab, ctx.next.szDisk) : 0;
    const uint64_t prevNames = ctx.hasPrev ? NamesSize(ctx.prevName, ctx.prevDisk) : 0;
    const uint64_t headerSize =
        cabfmt::kHeaderSize + (reserve ? cabfmt::kReserveFieldsSize + ctx.headerReserve : 0) + prevNames + nextNames;
    uint64_t fileTable = 0;
    for (const Entry& e : ctx.entries) fileTable += EntrySize(e.member);
    const uint64_t filesOffset = headerSize + ctx.folders.size() * FolderEntrySize(ctx);
    const uint64_t dataStart = filesOffset + fileTable;
    const uint64_t total = dataStart + ctx.tempSize;
    // The layout kept every cabinet within its limit; this only guards it.
    if (total > ctx.limit) throw Failure{FCIERR_CAB_FORMAT_LIMIT};

    char path[CB_MAX_CAB_PATH + CB_MAX_CABINET_NAME];
    const size_t dirLength = Length(ctx.ccab.szCabPath, sizeof ctx.ccab.szCabPath);
    const size_t nameLength = Length(ctx.ccab.szCab, sizeof ctx.ccab.szCab);
    std::memcpy(path, ctx.ccab.szCabPath, dirLength);
    std::memcpy(path + dirLength, ctx.ccab.szCab, nameLength);
    path[dirLength + nameLength] = '\0';

    CabinetFile file(ctx);
    file.Open(path);
    file.Put32(cabfmt::kSignature);
    file.Put32(0);
    file.Put32(static_cast<uint32_t>(total));
    file.Put32(0);
    file.Put32(static_cast<uint32_t>(filesOffset));
    file.Put32(0);
    file.Put8(cabfmt::kVersionMinor);
    file.Put8(cabfmt::kVersionMajor);
    file.Put16(static_cast<uint32_t>(ctx.folders.size()));
    file.Put16(static_cast<uint32_t>(ctx.entries.size()));
    file.Put16((ctx.hasPrev ? cabfmt::kFlagPrevCabinet : 0) | (linkNext ? cabfmt::kFlagNextCabinet : 0) |
               (reserve ? cabfmt::kFlagReservePresent : 0));
    file.Put16(ctx.setID);
    file.Put16(ctx.index);
    if (reserve) {
        file.Put16(ctx.headerReserve);
        file.Put8(ctx.folderReserve);
        file.Put8(ctx.dataReserve);
        file.Zeros(ctx.headerReserve);
    }
    if (ctx.hasPrev) {
        file.String(ctx.prevName, sizeof ctx.prevName);
        file.String(ctx.prevDisk, sizeof ctx.prevDisk);
    }
    if (linkNext) {
        file.String(ctx.next.szCab, sizeof ctx.next.szCab);
        file.String(ctx.next.szDisk, sizeof ctx.next.szDisk);
    }
    for (const FolderEntry& f : ctx.folders) {
        file.Put32(static_cast<uint32_t>(dataStart + f.dataStart));
        file.Put16(f.records);
        file.Put16(f.compression);
        file.Zeros(ctx.folderReserve);
    }
    for (const Entry& e : ctx.entries) {
        file.Put32(e.member.size);
        file.Put32(e.member.offset);
        file.Put16(FolderIndex(e));
        file.Put16(e.member.date);
        file.Put16(e.member.time);
        file.Put16(e.member.attribs);
        file.Bytes(e.member.name, e.member.nameLength + 1u);
    }

    SeekTemp(ctx, 0);
    for (const FolderEntry& f : ctx.folders) {
        for (uint32_t copied = 0; copied < f.dataSize;) {
            const uint32_t n = std::min(f.dataSize - copied, kCopyBuffer);
            int err = 0;
            if (ctx.read(ctx.temp, ctx.copyBuffer, n, &err, ctx.pv) != n) throw Failure{FCIERR_TEMP_FILE, err};
            file.Direct(ctx.copyBuffer, n);
            copied += n;
            if (ctx.Status(statusFolder, copied, f.dataSize) == -1) throw Failure{FCIERR_USER_ABORT};
        }
    }
    file.Close();
    SeekTemp(ctx, 0);
    ctx.tempSize = 0;
    const uint32_t estimate = linkNext ? ctx.nextEstimate : static_cast<uint32_t>(total);
    if (ctx.Status(statusCabinet, estimate, static_cast<uint32_t>(total)) == -1) throw Failure{FCIERR_USER_ABORT};
}

}  // namespace

void WriteTemp(Context& ctx, const void* data, uint32_t size) {
    if (size == 0) return;
    int err = 0;
    if (ctx.write(ctx.temp, const_cast<void*>(data), size, &err, ctx.pv) != size) throw Failure{FCIERR_TEMP_FILE, err};
    ctx.tempSize += size;
}

void StartSet(Context& ctx) {
    if (!ctx.haveNext) FetchNext(ctx, ctx.used);
    const CCAB ccab = ctx.next;
    BeginCabinet(ctx, ccab, false);
}

void EmitBlock(Context& ctx, bool final) {
    CompressBlock(ctx);
    const bool restart = PlaceBlock(ctx, final);
    if (ctx.Status(statusFile, ctx.outSize, ctx.fill) == -1) throw Failure{FCIERR_USER_ABORT};
    if (restart) {
        StartFolderAfterBlock(ctx);
    } else if (final) {
        ResetFolder(ctx);
    } else {
        ctx.folderCompressed += ctx.outSize;
        ctx.blockStart += ctx.fill;
        ctx.fill = 0;
        ctx.cur = 1 - ctx.cur;
        ctx.havePrev = true;
    }
}

void FlushFolder(Context& ctx) {
    // A folder that ends with a member reaching across leaves the members
    // after it in a folder of their own, flushed here too.
    while (ctx.folderOpen) {
        if (ctx.fill > 0) {
            EmitBlock(ctx, true);
        } else {
            PlaceEmptyFolder(ctx);
            ResetFolder(ctx);
        }
    }
}

void FlushCabinet(Context& ctx, bool linkNext) {
    if (!ctx.cabinetOpen || ctx.folders.empty()) return;
    if (linkNext && !ctx.haveNext) FetchNext(ctx, ctx.used);
    WriteCabinet(ctx, linkNext);
    if (linkNext) {
        const CCAB next = ctx.next;
        BeginCabinet(ctx, next, true);
    } else {
        // The set ends; a next cabinet asked for in vain starts the next set.
        ctx.cabinetOpen = false;
    }
}

}  // namespace tsk::fci

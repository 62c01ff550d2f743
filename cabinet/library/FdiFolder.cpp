// Decompressing a folder whose data blocks may lie in several cabinets. We
// read the blocks ourselves, across the cabinets of the set, joining a block
// split at a cabinet's end with its rest. Stored blocks are copied; MSZIP
// blocks are inflated one by one with the 32 KB before them as dictionary;
// LZX and Quantum go to libmspack, which sees the folder as the only folder
// of a virtual cabinet whose blocks we serve.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FdiContext.h"
#include "FdiInflate.h"

namespace tsk::fdi {

namespace {

constexpr uint32_t kMaxInput = cabfmt::kBlockMax + cabfmt::kMaxBlockGrowth;

// libmspack's input buffer: large, so that reading a folder takes fewer
// calls, unless the folder goes on in the next cabinet. libmspack fills the
// whole buffer before it decodes, and blocks read ahead past the member
// being written that lie in a cabinet not opened yet must be served as
// filler, after which the decoder's state has to be put back; a small
// buffer reads ahead a few bytes only, so that this is rare.
constexpr int kDecompressionBuffer = 65536;
constexpr int kSetDecompressionBuffer = 16;
// LZX and Quantum decode frames of this many bytes.
constexpr uint64_t kFrame = 32768;
// Blocks served after a kept state, kept to serve them again after it is put
// back; beyond this much the state is dropped instead.
constexpr size_t kMaxReplay = 64 << 20;

FDIERROR FromExtractError(int error) {
    switch (error) {
    case MSPACK_ERR_OPEN: return FDIERROR_CABINET_NOT_FOUND;
    case MSPACK_ERR_WRITE: return FDIERROR_TARGET_FILE;
    case MSPACK_ERR_NOMEMORY: return FDIERROR_ALLOC_FAIL;
    case MSPACK_ERR_DECRUNCH: return FDIERROR_MDI_FAIL;
    default: return FDIERROR_CORRUPT_CABINET;  // short reads, bad blocks
    }
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// The data blocks of one folder, in order, read through the client's
// callbacks. The next cabinet is reached only when a block is wanted from it.
class BlockWalker {
public:
    struct Block {
        const uint8_t* data;
        uint32_t size;
        uint32_t uncompressed;
    };

    BlockWalker(Context& ctx, FolderStart start) : ctx_(ctx), start_(start), input_(ctx, kMaxInput) { Restart(); }
    ~BlockWalker() { CloseFile(); }
    BlockWalker(const BlockWalker&) = delete;
    BlockWalker& operator=(const BlockWalker&) = delete;

    void Restart() {
        delivered_ = 0;
        total_ = 0;
        Enter(*start_.cab, start_.index);
    }

    // The next block, its parts joined; false after the folder's last block.
    bool Next(Block& block) {
        uint32_t size = 0;
        for (;;) {
            if (left_ == 0) {
                // A split block's rest must follow.
                if (size > 0) throw Failure{FDIERROR_CORRUPT_CABINET};
                if (!PartContinues()) return false;
                Enter(FollowingCabinet(ctx_, *cab_), 0);
                continue;
            }
            uint8_t head[cabfmt::kDataSize + cabfmt::kMaxDataReserve];
            ReadExact(head, cabfmt::kDataSize + cab_->header.dataReserve);
            const uint32_t sum = Get32(head);
            const uint16_t csize = Get16(head + 4), usize = Get16(head + 6);
            if (size + csize > kMaxInput || usize > cabfmt::kBlockMax) throw Failure{FDIERROR_CORRUPT_CABINET};
            uint8_t* part = input_.data() + size;
            ReadExact(part, csize);
            if (sum != 0 && cabfmt::DataBlockChecksum(part, csize, usize) != sum)
                throw Failure{FDIERROR_CORRUPT_CABINET};
            size += csize;
            --left_;
            if (usize != 0) {
                block = {input_.data(), size, usize};
                ++delivered_;
                return true;
            }
            // No uncompressed size: the block goes on as the first block of
            // the next cabinet's first folder.
            if (left_ != 0 || index_ + 1 != cab_->header.folders.size()) throw Failure{FDIERROR_CORRUPT_CABINET};
            Enter(FollowingCabinet(ctx_, *cab_), 0);
        }
    }

    // The folder's number of blocks, known once its last part is reached;
    // 0 before.
    uint32_t Total() const { return total_; }

    // Whether the next block may need a cabinet the chain does not hold yet:
    // the current part is used up, or only its last block is left, which
    // may be split with its rest in the next cabinet.
    bool NextMayLeaveChain() const {
        const Cabinet* cab = cab_;
        size_t index = index_;
        uint32_t left = left_;
        while (left <= 1 && index + 1 == cab->header.folders.size() && cab->lastContinues) {
            if (!cab->next) return true;
            cab = cab->next;
            index = 0;
            left += cab->header.folders.front().dataBlocks;
        }
        return false;
    }

private:
    bool PartContinues() const { return index_ + 1 == cab_->header.folders.size() && cab_->lastContinues; }

    void Enter(Cabinet& cab, size_t index) {
        CloseFile();
        cab_ = &cab;
        index_ = index;
        const cabfmt::Folder& folder = cab.header.folders[index];
        left_ = folder.dataBlocks;
        if (!PartContinues()) total_ = delivered_ + left_;
        if (left_ == 0) return;
        hf_ = ctx_.open(cab.path.data(), CAB_O_BINARY | CAB_O_RDONLY | CAB_O_SEQUENTIAL, 0);
        if (hf_ == -1) throw Failure{FDIERROR_CABINET_NOT_FOUND};
        if (folder.dataOffset > INT32_MAX || ctx_.seek(hf_, static_cast<int32_t>(folder.dataOffset), SEEK_SET) == -1) {
            CloseFile();  // the constructor may be the caller
            throw Failure{FDIERROR_CORRUPT_CABINET};
        }
    }

    void CloseFile() {
        if (hf_ != -1) ctx_.close(hf_);
        hf_ = -1;
    }

    void ReadExact(uint8_t* out, uint32_t count) {
        while (count > 0) {
            const uint32_t n = ctx_.read(hf_, out, count);
            if (n == 0 || n > count) throw Failure{FDIERROR_CORRUPT_CABINET};
            out += n;
            count -= n;
        }
    }

    Context& ctx_;
    const FolderStart start_;
    ClientBuffer input_;
    Cabinet* cab_ = nullptr;  // the part being read
    size_t index_ = 0;
    uint32_t left_ = 0;  // its blocks not read yet
    intptr_t hf_ = -1;
    uint32_t delivered_ = 0, total_ = 0;
};

// Stored and MSZIP folders, decoded here.
class NativeFolder : public FolderDecoder {
public:
    NativeFolder(Context& ctx, FolderStart start, bool mszip) : ctx_(ctx), walker_(ctx, start), window_(ctx, kWindow) {
        if (mszip) inflater_ = std::make_unique<BlockInflater>(ctx);
    }

    void Copy(uint64_t offset, uint64_t length, intptr_t target) override {
        if (offset < outStart_) Restart();
        const uint64_t end = offset + length;
        for (uint64_t at = offset; at < end;) {
            if (at >= outStart_ + outSize_) {
                if (!Decode()) throw Failure{FDIERROR_CORRUPT_CABINET};
                continue;
            }
            const uint64_t stop = std::min(end, outStart_ + outSize_);
            const auto n = static_cast<uint32_t>(stop - at);
            if (ctx_.write(target, const_cast<uint8_t*>(out_ + (at - outStart_)), n) != n)
                throw Failure{FDIERROR_TARGET_FILE};
            at = stop;
        }
    }

private:
    // The history MSZIP blocks refer to, and room for several blocks after
    // it, so that it is moved back only now and then.
    static constexpr uint32_t kHistory = 32768;
    static constexpr uint32_t kWindow = kHistory + 8 * cabfmt::kBlockMax;

    void Restart() {
        walker_.Restart();
        outStart_ = 0;
        outSize_ = 0;
        fill_ = 0;
    }

    bool Decode() {
        BlockWalker::Block b;
        if (!walker_.Next(b)) return false;
        outStart_ += outSize_;
        if (!inflater_) {
            if (b.size != b.uncompressed) throw Failure{FDIERROR_CORRUPT_CABINET};
            out_ = b.data;
            outSize_ = b.size;
            return true;
        }
        // Each block is a deflate stream of its own after the "CK" signature.
        if (b.size < 2 || b.data[0] != 'C' || b.data[1] != 'K') throw Failure{FDIERROR_MDI_FAIL};
        uint8_t* window = window_.data();
        if (fill_ + cabfmt::kBlockMax > kWindow) {
            std::memmove(window, window + fill_ - kHistory, kHistory);
            fill_ = kHistory;
        }
        const uint32_t history = std::min(fill_, kHistory);
        const int64_t n = inflater_->Inflate(b.data + 2, b.size - 2, window + fill_ - history, history, window + fill_,
                                             cabfmt::kBlockMax);
        if (n != b.uncompressed) throw Failure{FDIERROR_MDI_FAIL};
        out_ = window + fill_;
        outSize_ = b.uncompressed;
        fill_ += b.uncompressed;
        return true;
    }

    Context& ctx_;
    BlockWalker walker_;
    ClientBuffer window_;
    std::unique_ptr<BlockInflater> inflater_;
    uint32_t fill_ = 0;  // bytes of the window in use
    // The decoded block: its bytes and its offset in the folder.
    const uint8_t* out_ = nullptr;
    uint32_t outSize_ = 0;
    uint64_t outStart_ = 0;
};

// LZX and Quantum folders, decoded by libmspack from a virtual cabinet: a
// header with one folder and one file, then the folder's blocks as we read
// them, joined and without checksums (we checked them).
//
// A folder that goes on in later cabinets is decoded once across them all:
// before each member the decoder's state is kept (libmspack's memory, of its
// window only what decoding the member can overwrite), and when filler read
// ahead for a member has spoiled it, it is put back and the real blocks
// served since are served again.
class MspackFolder : public FolderDecoder, public VirtualCabinet {
public:
    MspackFolder(Context& ctx, FolderStart start)
        : ctx_(ctx),
          walker_(ctx, start),
          keep_(start.index + 1 == start.cab->header.folders.size() && start.cab->lastContinues) {
        const uint16_t compression = start.cab->header.folders[start.index].compression;
        // LZX keeps folder offset p at p modulo its window, a power of two;
        // of a Quantum state the window is kept whole.
        if ((compression & cabfmt::kMethodMask) == cabfmt::kMethodLZX)
            windowSize_ = uint64_t{1} << ((compression >> 8) & 0x1F);
        uint8_t* h = header_;
        std::memcpy(h, "MSCF", 4);
        Put32(h + cabfmt::kOffCabinetSize, UINT32_MAX);
        Put32(h + cabfmt::kOffFilesOffset, kFolderAt + cabfmt::kFolderSize);
        h[cabfmt::kOffVersionMinor] = cabfmt::kVersionMinor;
        h[cabfmt::kOffVersionMajor] = cabfmt::kVersionMajor;
        Put16(h + cabfmt::kOffFolderCount, 1);
        Put16(h + cabfmt::kOffFileCount, 1);
        uint8_t* folder = h + kFolderAt;
        Put32(folder, kHeaderSize);
        Put16(folder + 4, 0xFFFF);  // lowered to the real count once known
        Put16(folder + 6, compression);
        uint8_t* file = folder + cabfmt::kFolderSize;
        Put32(file, 1);
        Put16(file + 10, 0x21);  // 1980-01-01
        file[16] = 'v';
        ctx_.virtualCabinet = this;
        try {
            Open();
        } catch (const Failure&) {
            ctx_.virtualCabinet = nullptr;
            throw;
        }
    }

    ~MspackFolder() override {
        if (set_) ctx_.cabd->close(ctx_.cabd, set_);
        ctx_.virtualCabinet = nullptr;
    }

    void Copy(uint64_t offset, uint64_t length, intptr_t target) override {
        if (offset > UINT32_MAX || length > UINT32_MAX) throw Failure{FDIERROR_CORRUPT_CABINET};
        const uint64_t end = offset + length;
        need_ = end;
        // The state is kept near the member's end, where filler may follow,
        // so that putting it back costs the decoding of a frame or two.
        const uint64_t last = end / kFrame * kFrame;
        if (keep_ && last > offset + 2 * kFrame) {
            Extract(offset, last - kFrame - offset, target, false);
            offset = last - kFrame;
        }
        Extract(offset, end - offset, target, true);
    }

    int64_t Read(uint64_t pos, void* buffer, uint32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        if (pos < kHeaderSize) {
            const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(kHeaderSize - pos));
            std::memcpy(out, header_ + pos, n);
            return n;
        }
        if (pos != streamPos_) return -1;
        uint32_t done = 0;
        while (done < count) {
            if (streamPos_ == blockEnd_) {
                if (!NextBlock()) break;
                continue;
            }
            const uint64_t inBlock = streamPos_ - blockPos_;
            const bool head = inBlock < cabfmt::kDataSize;
            const uint64_t avail = head ? cabfmt::kDataSize - inBlock : cabfmt::kDataSize + block_.size - inBlock;
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(avail, count - done));
            if (head)
                std::memcpy(out + done, blockHead_ + inBlock, n);
            else if (block_.data)
                std::memcpy(out + done, block_.data + (inBlock - cabfmt::kDataSize), n);
            else
                std::memset(out + done, 0, n);
            done += n;
            streamPos_ += n;
        }
        return done;
    }

    bool Seek(uint64_t pos) override {
        if (pos < kHeaderSize || pos == streamPos_) return true;
        if (pos != kHeaderSize) return false;
        Rewind();
        return true;
    }

private:
    static constexpr uint32_t kFolderAt = cabfmt::kHeaderSize;
    static constexpr uint32_t kHeaderSize = kFolderAt + cabfmt::kFolderSize + cabfmt::kFileSize + 2;

    // Writes the folder's bytes [offset, offset + length) through libmspack,
    // the decoder's state kept first when asked.
    void Extract(uint64_t offset, uint64_t length, intptr_t target, bool keep) {
        const uint64_t end = offset + length;
        // libmspack's input holds filler where these bytes need real blocks:
        // go back to the kept state, else decode the folder again from its
        // start.
        if (broken_ || (filler_ && end > realEnd_)) {
            if (!Restore(offset)) Reopen();
        }
        if (keep) Keep();
        CoverWindow(end);
        mscabd_file file{};
        char name[] = "v";
        file.filename = name;
        file.length = static_cast<unsigned>(length);
        file.offset = static_cast<unsigned>(offset);
        file.folder = set_->folders;
        ctx_.target = target;
        ctx_.targetWritten = 0;
        ctx_.pending.reset();
        const int error = ctx_.cabd->extract(ctx_.cabd, &file, kTargetName);
        ctx_.target = -1;
        if (ctx_.pending) throw Failure{*ctx_.pending};
        decodedTo_ = end;
        if (error == MSPACK_ERR_OK) return;
        // libmspack decodes a frame past bytes that end on a frame's end; a
        // frame of filler may fail once they are complete.
        if (filler_ && ctx_.targetWritten == length) {
            broken_ = true;
            return;
        }
        throw Failure{FromExtractError(error)};
    }

    // A real block served after the kept state.
    struct Served {
        std::vector<uint8_t> data;
        uint32_t uncompressed;
    };

    // libmspack reads the folder from its start again: from the blocks
    // served since, when a state kept before its first member holds them.
    void Rewind() {
        if (kept_ && keptAt_ == 0) {
            replayAt_ = 0;
        } else {
            walker_.Restart();
            Drop();
        }
        streamPos_ = blockEnd_ = kHeaderSize;
        realEnd_ = 0;
        decodedTo_ = 0;
        filler_ = broken_ = false;
    }

    // Drops libmspack's state of the folder by opening the virtual cabinet
    // anew; it then reads from the folder's start.
    void Reopen() {
        ctx_.cabd->close(ctx_.cabd, set_);
        set_ = nullptr;
        Rewind();
        Open();
    }

    void Open() {
        ctx_.cabd->set_param(ctx_.cabd, MSCABD_PARAM_DECOMPBUF, keep_ ? kSetDecompressionBuffer : kDecompressionBuffer);
        set_ = ctx_.cabd->open(ctx_.cabd, kVirtualName);
        if (!set_ || !set_->folders) {
            const FDIERROR e = set_ ? FDIERROR_CORRUPT_CABINET : FromExtractError(ctx_.cabd->last_error(ctx_.cabd));
            if (set_) ctx_.cabd->close(ctx_.cabd, set_);
            set_ = nullptr;
            throw Failure{e};
        }
        UpdateCount();
    }

    // Keeps the decoder's state as it is between two members, unless it
    // holds filler or is kept already.
    void Keep() {
        if (!keep_ || filler_ || broken_ || streamPos_ != blockEnd_) return;
        if (kept_ && keptAt_ == decodedTo_) return;
        kept_ = true;
        keptAt_ = decodedTo_;
        keptStream_ = streamPos_;
        keptRealEnd_ = realEnd_;
        // Blocks served again after it: those not served yet since the last.
        replay_.erase(replay_.begin(), replay_.begin() + static_cast<ptrdiff_t>(replayAt_));
        replayAt_ = 0;
        replayBytes_ = 0;
        for (const Served& b : replay_) replayBytes_ += b.data.size();
        // libmspack's window is written by the decoding of what follows only,
        // so of it only that part is kept (CoverWindow); the rest whole.
        window_ = nullptr;
        if (windowSize_ >= 2 * kFrame && std::count_if(ctx_.mspackBlocks.begin(), ctx_.mspackBlocks.end(),
                                                       [this](const auto& b) { return b.second == windowSize_; }) == 1)
            for (const auto& [block, size] : ctx_.mspackBlocks)
                if (size == windowSize_) window_ = static_cast<uint8_t*>(block);
        blocks_.assign(ctx_.mspackBlocks.begin(), ctx_.mspackBlocks.end());
        memory_.resize(blocks_.size());
        for (size_t i = 0; i < blocks_.size(); ++i) {
            const auto* from = static_cast<const uint8_t*>(blocks_[i].first);
            if (from == window_)
                memory_[i].clear();
            else
                memory_[i].assign(from, from + blocks_[i].second);
        }
        if (window_) {
            shadow_.resize(windowSize_);
            windowFrom_ = windowTo_ = decodedTo_ / kFrame * kFrame;
        }
    }

    // Extends the part of the window kept to what decoding up to end can
    // write: the frames up to end's and one more. Those frames have not been
    // written since the state was kept.
    void CoverWindow(uint64_t end) {
        if (!kept_ || !window_) return;
        const uint64_t want = std::min(((end + kFrame - 1) / kFrame + 1) * kFrame, windowFrom_ + windowSize_);
        if (want > windowTo_) CopySlots(windowTo_, want, true);
        windowTo_ = std::max(windowTo_, want);
    }

    // Copies the window's slots of folder offsets [from, to) to the shadow
    // or back.
    void CopySlots(uint64_t from, uint64_t to, bool save) {
        while (from < to) {
            const uint64_t slot = from & (windowSize_ - 1);
            const uint64_t n = std::min(to - from, windowSize_ - slot);
            if (save)
                std::memcpy(shadow_.data() + slot, window_ + slot, n);
            else
                std::memcpy(window_ + slot, shadow_.data() + slot, n);
            from += n;
        }
    }

    // Puts the kept state back, for a member from offset on; false when
    // there is none or libmspack's memory is no longer what was kept.
    bool Restore(uint64_t offset) {
        if (!kept_ || keptAt_ > offset) return false;
        if (ctx_.mspackBlocks.size() != blocks_.size() ||
            !std::equal(blocks_.begin(), blocks_.end(), ctx_.mspackBlocks.begin(),
                        [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }))
            return false;
        for (size_t i = 0; i < blocks_.size(); ++i)
            if (!memory_[i].empty()) std::memcpy(blocks_[i].first, memory_[i].data(), memory_[i].size());
        if (window_) CopySlots(windowFrom_, windowTo_, false);
        streamPos_ = blockPos_ = blockEnd_ = keptStream_;
        block_ = {nullptr, 0, 0};
        realEnd_ = keptRealEnd_;
        decodedTo_ = keptAt_;
        filler_ = broken_ = false;
        replayAt_ = 0;
        return true;
    }

    void Drop() {
        kept_ = false;
        replay_.clear();
        replayAt_ = 0;
        replayBytes_ = 0;
    }

    // libmspack fills its whole input buffer before it decodes, which can
    // reach past the member it writes. Once the blocks read cover the
    // member, a block that may lie in a cabinet nobody has asked for yet is
    // not fetched: libmspack gets a block of filler instead, which it never
    // decodes into the member.
    bool NextBlock() {
        BlockWalker::Block b{nullptr, kMaxInput, cabfmt::kBlockMax};
        if (replayAt_ < replay_.size()) {
            const Served& s = replay_[replayAt_++];
            b = {s.data.data(), static_cast<uint32_t>(s.data.size()), s.uncompressed};
            realEnd_ += b.uncompressed;
        } else {
            if (!filler_ && realEnd_ >= need_ && walker_.NextMayLeaveChain()) filler_ = true;
            if (!filler_) {
                if (!walker_.Next(b)) return false;
                realEnd_ += b.uncompressed;
                Remember(b);
            }
        }
        blockPos_ = streamPos_;
        blockEnd_ = blockPos_ + cabfmt::kDataSize + b.size;
        block_ = b;
        Put32(blockHead_, 0);
        Put16(blockHead_ + 4, b.size);
        Put16(blockHead_ + 6, b.uncompressed);
        UpdateCount();
        return true;
    }

    void Remember(BlockWalker::Block& b) {
        if (!kept_) return;
        if (replayBytes_ + b.size > kMaxReplay) {
            Drop();
            return;
        }
        replay_.push_back({std::vector<uint8_t>(b.data, b.data + b.size), b.uncompressed});
        replayBytes_ += b.size;
        replayAt_ = replay_.size();
    }

    // libmspack tells LZX the folder's length when it reads the last block.
    void UpdateCount() {
        if (walker_.Total() != 0) set_->folders->num_blocks = walker_.Total();
    }

    Context& ctx_;
    BlockWalker walker_;
    const bool keep_;          // the folder goes on in later cabinets
    uint64_t windowSize_ = 0;  // of an LZX window
    uint8_t header_[kHeaderSize]{};
    mscabd_cabinet* set_ = nullptr;
    uint64_t streamPos_ = kHeaderSize;  // where libmspack reads next
    // The block being served: where its header begins and where it ends.
    uint64_t blockPos_ = kHeaderSize;
    uint64_t blockEnd_ = kHeaderSize;
    uint8_t blockHead_[cabfmt::kDataSize]{};
    BlockWalker::Block block_{nullptr, 0, 0};  // no data: filler
    uint64_t need_ = 0;                        // folder offset where the member being written ends
    uint64_t realEnd_ = 0;                     // folder offset where the real blocks served end
    uint64_t decodedTo_ = 0;                   // where libmspack's next member goes on
    bool filler_ = false;                      // filler served after them
    bool broken_ = false;                      // libmspack failed on the filler
    // The kept state: where it was, libmspack's blocks and their contents
    // (empty for the window, kept in part in shadow_), and the real blocks
    // served since, from replayAt_ on not served again yet.
    bool kept_ = false;
    uint64_t keptAt_ = 0, keptStream_ = 0, keptRealEnd_ = 0;
    std::vector<std::pair<void*, size_t>> blocks_;
    std::vector<std::vector<uint8_t>> memory_;
    uint8_t* window_ = nullptr;
    std::vector<uint8_t> shadow_;
    uint64_t windowFrom_ = 0, windowTo_ = 0;
    std::vector<Served> replay_;
    size_t replayAt_ = 0;
    size_t replayBytes_ = 0;
};

}  // namespace

ClientBuffer::ClientBuffer(Context& ctx, uint32_t size) : ctx_(ctx), data_(static_cast<uint8_t*>(ctx.alloc(size))) {
    if (!data_) throw Failure{FDIERROR_ALLOC_FAIL};
}

ClientBuffer::~ClientBuffer() { ctx_.free(data_); }

std::unique_ptr<FolderDecoder> MakeFolderDecoder(Context& ctx, FolderStart start) {
    switch (start.cab->header.folders[start.index].compression & cabfmt::kMethodMask) {
    case cabfmt::kMethodNone: return std::make_unique<NativeFolder>(ctx, start, false);
    case cabfmt::kMethodMSZIP: return std::make_unique<NativeFolder>(ctx, start, true);
    default: return std::make_unique<MspackFolder>(ctx, start);
    }
}

}  // namespace tsk::fdi

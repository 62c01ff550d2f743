// The LZW decoder of GIF image data.
//
// Table entries keep, besides the prefix code and last pixel that define them,
// their length, first pixel and last chunk of up to 8 pixels, so a string is
// written back to front 8 pixels at a time instead of being pushed and popped
// one pixel at a time. That holds while every entry is defined from entries
// made before it. A code beyond the next free entry can make an entry refer to
// one not yet defined; from there until the next clear code the decoder
// expands strings one pixel at a time through the prefix chain, as the
// definition says, with the checks that catch loops in the table.
#include "LZWDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "GIFExtensions.h"
#include "GIFImage.h"

namespace tsk {

namespace {

static_assert(std::endian::native == std::endian::little, "chunks are stored as little-endian words");

constexpr int kMaxCodes = 4096;
constexpr int kMaxMinCodeSize = 11;
constexpr int kPixelStackSize = 8192;
constexpr int kChunkBytes = 8;
// Room written beyond a string's end by its 8-byte stores.
constexpr size_t kSlack = kChunkBytes;
constexpr uint16_t kNoChunk = 0xFFFF;

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads the stream ahead in blocks and gives back what it did not use.
class TDataSource {
public:
    explicit TDataSource(TStream& stream) : stream_(stream) {}
    ~TDataSource() {
        if (end_ > pos_) {
            try {
                stream_.Seek(-static_cast<int64_t>(end_ - pos_), TSeekOrigin::soCurrent);
            } catch (...) {
                // The load fails on its own and puts the stream back where it started.
            }
        }
    }
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    int ReadByte() {
        if (pos_ == end_ && !Fill()) return -1;
        return buffer_[pos_++];
    }

    // Up to count bytes; fewer at the end of the stream.
    size_t Read(uint8_t* out, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (pos_ == end_ && !Fill()) break;
            const size_t n = std::min(count - done, end_ - pos_);
            if (out != nullptr) std::memcpy(out + done, &buffer_[pos_], n);
            pos_ += n;
            done += n;
        }
        return done;
    }

    void Skip(size_t count) { Read(nullptr, count); }

private:
    // Small frames are common in animations and large ones read many blocks:
    // start small and grow.
    static constexpr size_t kFirstBlock = 4096;
    static constexpr size_t kLargestBlock = size_t{1} << 18;

    bool Fill() {
        if (capacity_ < next_) {
            buffer_ = std::make_unique<uint8_t[]>(next_);
            capacity_ = next_;
        }
        pos_ = 0;
        end_ = stream_.Read(buffer_.get(), next_);
        next_ = std::min(next_ * 2, kLargestBlock);
        return end_ > 0;
    }

    TStream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_ = 0, next_ = kFirstBlock;
    size_t pos_ = 0, end_ = 0;
};

// Where decoded pixels go: the whole buffer, or one row at a time in the
// interlaced order (every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1).
class TRowCursor {
public:
    TRowCursor(uint8_t* pixels, int width, int height, bool interlaced)
        : pixels_(pixels), width_(width), height_(height), interlaced_(interlaced) {
        done = pixels == nullptr || width <= 0 || height <= 0;
        if (done) return;
        out = pixels;
        end = interlaced ? pixels + width : pixels + static_cast<size_t>(width) * static_cast<size_t>(height);
    }

    // Copies pixels into the runs; what goes past the last row is dropped.
    void Emit(const uint8_t* src, size_t count) {
        while (count > 0 && !done) {
            const size_t n = std::min(count, static_cast<size_t>(end - out));
            std::memcpy(out, src, n);
            out += n;
            src += n;
            count -= n;
            if (out == end) NextRun();
        }
    }

    void Put(uint8_t pixel) {
        if (done) return;
        *out++ = pixel;
        if (out == end) NextRun();
    }

    uint8_t* out = nullptr;
    uint8_t* end = nullptr;
    bool done;

private:
    void NextRun() {
        if (!interlaced_ || ++rowsDone_ == height_) {
            done = true;
            return;
        }
        row_ += step_;
        while (row_ >= height_) {
            if (pass_ > 0) step_ /= 2;
            ++pass_;
            row_ = step_ / 2;
        }
        out = pixels_ + static_cast<size_t>(row_) * static_cast<size_t>(width_);
        end = out + width_;
    }

    uint8_t* pixels_;
    int width_, height_;
    bool interlaced_;
    int rowsDone_ = 0, row_ = 0, step_ = 8, pass_ = 0;
};

class TLZWDecoder {
public:
    TLZWDecoder(TGIFSubImage& frame, TDataSource& source, int minCodeSize, TRowCursor& rows, uint8_t fill)
        : frame_(frame), source_(source), rows_(rows), minCodeSize_(minCodeSize), fill_(fill * 0x0101010101010101ull) {
        clear_ = 1 << minCodeSize;
        end_ = clear_ + 1;
        for (int k = 0; k < clear_; ++k) {
            const uint8_t pixel = static_cast<uint8_t>(k);
            prefix_[k] = 0;
            suffix_[k] = pixel;
            first_[k] = pixel;
            length_[k] = 1;
            chunk_[k] = uint64_t{pixel} << 56;
            chunkPrefix_[k] = kNoChunk;
        }
        // The clear and end entries are never defined; as prefixes they read as
        // two zero pixels (prefix 0, last pixel 0).
        for (int k = clear_; k <= end_; ++k) {
            prefix_[k] = 0;
            suffix_[k] = 0;
            first_[k] = 0;
            length_[k] = 2;
            chunk_[k] = 0;
            chunkPrefix_[k] = kNoChunk;
        }
        ResetTable();
    }

    void Run() {
        while (!rows_.done) {
            if (!slow_ && !freshStart_) RunFast();
            if (Step<true>() < 0) break;
        }
        // One code more, so that an end code that comes next is consumed with
        // the sub-blocks that follow it.
        Step<false>();
    }

private:
    // The common case, with the decoder's state in locals: pixel stores may
    // alias anything, which would otherwise send the state back to memory at
    // every string. Stops, without taking it, at the first code that needs
    // more than this: a sub-block's end, a clear or end code, a code that
    // leaves the fast tables, a string that does not fit the current run.
    void RunFast() {
        int bitPos = bitPos_;
        const int bitEnd = bitEnd_;
        int codeSize = codeSize_, nextFree = nextFree_, growAt = growAt_;
        int prev = prevCode_;
        uint8_t firstPixel = firstPixel_;
        uint8_t* out = rows_.out;
        uint8_t* const end = rows_.end;
        const int clear = clear_;
        for (;;) {
            if (bitPos + codeSize >= bitEnd || prev >= nextFree) break;
            const int code =
                static_cast<int>((Load32(codeBytes_ + (bitPos >> 3)) >> (bitPos & 7)) & ((1u << codeSize) - 1));
            if (code == clear || code == clear + 1) break;
            unsigned length;
            uint8_t newFirst;
            if (code < nextFree) {
                length = length_[code];
                if (static_cast<size_t>(end - out) < length + kSlack) break;
                newFirst = first_[code];
                WriteString(out, code, length);
            } else {
                length = length_[prev] + 1u;
                if (static_cast<size_t>(end - out) < length + kSlack) break;
                newFirst = first_[prev];
                WriteString(out, prev, length - 1);
                out[length - 1] = firstPixel;
            }
            out += length;
            bitPos += codeSize;
            firstPixel = newFirst;
            if (nextFree < kMaxCodes) {
                const int k = nextFree;
                const unsigned prevLength = length_[prev];
                prefix_[k] = static_cast<uint16_t>(prev);
                suffix_[k] = newFirst;
                first_[k] = first_[prev];
                length_[k] = static_cast<uint16_t>(prevLength + 1);
                if (prevLength % kChunkBytes != 0) {
                    chunk_[k] = (chunk_[prev] >> 8) | (uint64_t{newFirst} << 56);
                    chunkPrefix_[k] = chunkPrefix_[prev];
                } else {
                    chunk_[k] = uint64_t{newFirst} << 56;
                    chunkPrefix_[k] = static_cast<uint16_t>(prev);
                }
                if (++nextFree >= growAt && growAt < kMaxCodes) {
                    growAt *= 2;
                    ++codeSize;
                }
            }
            prev = code;
        }
        bitPos_ = bitPos;
        codeSize_ = codeSize;
        nextFree_ = nextFree;
        growAt_ = growAt;
        prevCode_ = prev;
        firstPixel_ = firstPixel;
        rows_.out = out;
    }

    void ResetTable() {
        codeSize_ = minCodeSize_ + 1;
        growAt_ = 2 * clear_;
        nextFree_ = clear_ + 2;
        slow_ = false;
    }

    // One LZW step: the pixels of one string, or -1 (no data left) or -2 (end code).
    template <bool Emit>
    [[gnu::always_inline]] int Step() {
        int code = ReadCode(codeSize_);
        if (code < 0) return code;
        if (code == clear_) return ClearStep<Emit>();
        if (code == end_) return EndStep();
        if (slow_ || prevCode_ >= nextFree_) return SlowStep<Emit>(code);

        const int prev = prevCode_;
        unsigned length;
        uint8_t newFirst;
        if (code < nextFree_) {
            length = length_[code];
            newFirst = first_[code];
            if constexpr (Emit) {
                if (static_cast<size_t>(rows_.end - rows_.out) >= length + kSlack) {
                    WriteString(rows_.out, code, length);
                    rows_.out += length;
                } else {
                    WriteString(scratch_, code, length);
                    rows_.Emit(scratch_, length);
                }
            }
        } else {
            // The string being defined: the previous one and its first pixel.
            length = length_[prev] + 1u;
            newFirst = first_[prev];
            if constexpr (Emit) {
                if (static_cast<size_t>(rows_.end - rows_.out) >= length + kSlack) {
                    WriteString(rows_.out, prev, length - 1);
                    rows_.out[length - 1] = firstPixel_;
                    rows_.out += length;
                } else {
                    WriteString(scratch_, prev, length - 1);
                    scratch_[length - 1] = firstPixel_;
                    rows_.Emit(scratch_, length);
                }
            }
        }
        firstPixel_ = newFirst;
        if (nextFree_ < kMaxCodes) AddEntry(prev, newFirst);
        prevCode_ = code;
        return newFirst;
    }

    // Writes the string of code (length pixels) at out, back to front, 8
    // pixels a store. Up to 8 bytes past the string's end are overwritten
    // with the fill value, which is what they hold until they are decoded.
    [[gnu::always_inline]] void WriteString(uint8_t* out, int code, unsigned length) const {
        if (length <= kChunkBytes) {
            Store64(out, (chunk_[code] >> (64 - 8 * length)) | ((fill_ << (8 * length - 1)) << 1));
            return;
        }
        uint8_t* e = out + length;
        Store64(e - kChunkBytes, chunk_[code]);
        e -= ((length - 1) & (kChunkBytes - 1)) + 1;
        // Every chunk before the last one is full.
        for (int q = chunkPrefix_[code]; e > out; q = chunkPrefix_[q]) {
            e -= kChunkBytes;
            Store64(e, chunk_[q]);
        }
    }

    [[gnu::always_inline]] void AddEntry(int prev, uint8_t pixel) {
        const int k = nextFree_;
        prefix_[k] = static_cast<uint16_t>(prev);
        suffix_[k] = pixel;
        first_[k] = first_[prev];
        length_[k] = static_cast<uint16_t>(length_[prev] + 1);
        if (length_[prev] % kChunkBytes != 0) {
            chunk_[k] = (chunk_[prev] >> 8) | (uint64_t{pixel} << 56);
            chunkPrefix_[k] = chunkPrefix_[prev];
        } else {
            chunk_[k] = uint64_t{pixel} << 56;
            chunkPrefix_[k] = static_cast<uint16_t>(prev);
        }
        Grow();
    }

    void Grow() {
        ++nextFree_;
        if (nextFree_ >= growAt_ && growAt_ < kMaxCodes) {
            growAt_ *= 2;
            ++codeSize_;
        }
    }

    // After a clear code: the tables start over and the first code that is not
    // another clear code is taken as a pixel as it is (its low 8 bits), making
    // no entry.
    template <bool Emit>
    int ClearStep() {
        ResetTable();
        int code;
        do code = ReadCode(codeSize_);
        while (code == clear_);
        if (code < 0) return code;
        firstPixel_ = static_cast<uint8_t>(code);
        prevCode_ = code;
        if constexpr (Emit) rows_.Put(firstPixel_);
        return firstPixel_;
    }

    int EndStep() {
        if (!endSeen_) {
            for (int length = source_.ReadByte(); length > 0; length = source_.ReadByte())
                source_.Skip(static_cast<size_t>(length));
        }
        endSeen_ = true;
        return -2;
    }

    // Expansion through the prefix chain, one pixel at a time.
    template <bool Emit>
    int SlowStep(int code) {
        if (!slow_) {
            // The entries not defined since the clear are zero.
            std::fill(prefix_ + nextFree_, prefix_ + kMaxCodes, 0);
            std::fill(suffix_ + nextFree_, suffix_ + kMaxCodes, 0);
            slow_ = true;
        }
        const int inCode = code;
        int sp = 0;
        auto push = [&](uint8_t pixel) {
            // Only a loop in the table makes a string longer than the stack.
            if (sp == kPixelStackSize) RaiseGIFError(sGIFCircularTableEntry);
            stack_[sp++] = pixel;
        };
        if (code >= nextFree_) {
            push(firstPixel_);
            code = prevCode_;
        }
        while (code >= clear_) {
            push(suffix_[code]);
            if (prefix_[code] == code) RaiseGIFError(sGIFCircularTableEntry);
            code = prefix_[code];
        }
        firstPixel_ = suffix_[code];
        push(firstPixel_);
        if (nextFree_ < kMaxCodes) {
            prefix_[nextFree_] = static_cast<uint16_t>(prevCode_);
            suffix_[nextFree_] = firstPixel_;
            Grow();
        }
        prevCode_ = inCode;
        if constexpr (Emit) {
            std::reverse_copy(stack_, stack_ + sp, scratch_);
            rows_.Emit(scratch_, static_cast<size_t>(sp));
        }
        return firstPixel_;
    }

    // Codes are taken least significant bit first across bytes and sub-blocks.
    [[gnu::always_inline]] int ReadCode(int bits) {
        if (bitPos_ + bits < bitEnd_) {
            const uint32_t v = Load32(codeBytes_ + (bitPos_ >> 3)) >> (bitPos_ & 7);
            bitPos_ += bits;
            return static_cast<int>(v & ((1u << bits) - 1));
        }
        return ReadCodeAtBlockEnd(bits);
    }

    int ReadCodeAtBlockEnd(int bits) {
        if (freshStart_) {
            // The tables are set up by a clear code before the first real code.
            freshStart_ = false;
            return clear_;
        }
        // A code that ends exactly at the end of a sub-block is read after the
        // next sub-block has been fetched. A sub-block too short to complete
        // the code is followed by the next rather than bits no sub-block holds.
        for (bool first = true; first || bitPos_ + bits > bitEnd_; first = false) {
            if (endSeen_) {
                // Fewer bits than a code are the encoder's padding of the
                // last byte; only a request with no bits at all left warns.
                if (bitPos_ >= bitEnd_) frame_.Warn(kGIFWarningSeverity, sGIFBitBufferUnderrun);
                return -1;
            }
            if (!FetchBlock()) return -1;
        }
        const uint32_t v = Load32(codeBytes_ + (bitPos_ >> 3)) >> (bitPos_ & 7);
        bitPos_ += bits;
        return static_cast<int>(v & ((1u << bits) - 1));
    }

    // The next sub-block after the two last bytes of this one; false when there
    // is none to read.
    bool FetchBlock() {
        const int valid = bitEnd_ >> 3;
        if (valid >= 2) {
            codeBytes_[0] = codeBytes_[valid - 2];
            codeBytes_[1] = codeBytes_[valid - 1];
        }
        int length = source_.ReadByte();
        if (length < 0) return false;
        if (length == 0) {
            endSeen_ = true;
        } else {
            const size_t got = source_.Read(codeBytes_ + 2, static_cast<size_t>(length));
            if (got < static_cast<size_t>(length)) {
                frame_.Warn(kGIFWarningSeverity, sGIFPrematureEnd);
                length = static_cast<int>(got);
            }
        }
        bitPos_ = bitPos_ - bitEnd_ + 16;
        bitEnd_ = (length + 2) * 8;
        return true;
    }

    TGIFSubImage& frame_;
    TDataSource& source_;
    TRowCursor& rows_;
    const int minCodeSize_;
    const uint64_t fill_;  // the fill value in every byte
    int clear_, end_;
    int codeSize_ = 0, growAt_ = 0, nextFree_ = 0;
    int prevCode_ = 0;
    uint8_t firstPixel_ = 0;
    bool slow_ = false, endSeen_ = false, freshStart_ = true;
    int bitPos_ = 0, bitEnd_ = 0;

    uint16_t prefix_[kMaxCodes];
    uint8_t suffix_[kMaxCodes];
    uint8_t first_[kMaxCodes];
    uint16_t length_[kMaxCodes];
    uint16_t chunkPrefix_[kMaxCodes];
    uint64_t chunk_[kMaxCodes];
    // Two carried bytes, a sub-block, and room for 4-byte loads at its end.
    uint8_t codeBytes_[2 + 255 + 4] = {};
    uint8_t stack_[kPixelStackSize];
    uint8_t scratch_[kPixelStackSize + kSlack];
};

}  // namespace

void DecodeFrameData(TGIFSubImage& frame, TStream& stream) {
    const uint8_t fill = frame.HasTransparency && frame.ControlExt != nullptr
                             ? static_cast<uint8_t>(frame.ControlExt->TransparentColorIndex())
                             : 0;
    frame.AllocatePixels(fill);

    TDataSource source(stream);
    const int minCodeSize = source.ReadByte();
    if (minCodeSize < 0) return;
    // Larger sizes would put the clear code beyond the 4096-entry table.
    if (minCodeSize > kMaxMinCodeSize) RaiseGIFError(sGIFInvalidCodeSize);
    TRowCursor rows(frame.PixelData(), frame.Width(), frame.Height(), frame.IsInterlaced());
    auto decoder = std::make_unique<TLZWDecoder>(frame, source, minCodeSize, rows, fill);
    decoder->Run();
}

}  // namespace tsk

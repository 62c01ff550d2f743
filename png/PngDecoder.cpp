// Image data decoding: inflating the IDAT chunks, undoing the row filters,
// de-interlacing and converting rows into the DIB and alpha plane.
//
// Rows are inflated many at a time into one batch buffer (zlib does about 40 %
// more work when fed one row per call), then unfiltered in place and
// converted. The row-at-a-time reading of the original design still decides
// what happens when data ends early: a row that gets only part of its bytes
// keeps, in its missing bytes, what the alternating row buffer held before,
// and that is what the two simulated buffers below reproduce.
//
// Where ISA-L is available it inflates first, at about a third of zlib's
// time. zlib stays the reference: whenever the fast pass meets anything but a
// stream that delivers every row and ends cleanly where zlib would have
// stopped reading, the image data is decoded again with zlib, so that errors,
// short data and the stream position are exactly zlib's.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#if TSK_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#if TSK_HAVE_ISAL && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "PngErrors.h"
#include "PngObject.h"
#include "PngRows.h"

namespace tsk {

namespace {

constexpr size_t kInputBlock = 65535;
constexpr size_t kBatchBytes = 256 * 1024;
constexpr TChunkType kIDAT = {'I', 'D', 'A', 'T'};

// The compressed data from the first IDAT chunk on, in blocks of at most
// kInputBlock bytes, moving into each following IDAT chunk as the data needs
// it and checking every chunk's CRC.
class TImageDataInput {
public:
    TImageDataInput(TStream& stream, uint32_t length) : stream_(stream), block_(kInputBlock), dataLeft_(length) {
        crc_ = ChunkCrc(0xFFFFFFFF, kIDAT.data(), kIDAT.size());
    }

    // The next block into Block(); 0 when the file ends first. Empty IDAT
    // chunks between others are stepped over like any other.
    size_t Read() {
        started_ = true;
        firstOfChunk_ = atChunkStart_;
        while (dataLeft_ == 0) NextChunk();
        const size_t n = stream_.Read(block_.data(), static_cast<size_t>(std::min<uint64_t>(kInputBlock, dataLeft_)));
        crc_ = ChunkCrc(crc_, block_.data(), n);
        dataLeft_ -= n;
        atChunkStart_ = false;
        return n;
    }

    uint8_t* Block() { return block_.data(); }
    // Whether the last block read began an IDAT chunk.
    bool FirstOfChunk() const { return firstOfChunk_; }
    bool Started() const { return started_; }

    // The CRC after the last IDAT data used. When no row needed data (an image
    // without pixels), the chunk's data is passed over first.
    void CheckFinalCrc() {
        if (!started_) {
            while (dataLeft_ > 0 && Read() > 0) {}
        }
        uint8_t stored[4];
        if (stream_.Read(stored, sizeof stored) != sizeof stored || ReadBigEndian32(stored) != ~crc_)
            throw EPngInvalidCRC();
    }

private:
    void NextChunk() {
        uint8_t stored[4];
        if (stream_.Read(stored, sizeof stored) != sizeof stored || ReadBigEndian32(stored) != ~crc_)
            throw EPngInvalidCRC();
        uint8_t head[8];
        if (stream_.Read(head, sizeof head) != sizeof head || std::memcmp(head + 4, kIDAT.data(), 4) != 0)
            throw EPNGMissingMultipleIDAT();
        crc_ = ChunkCrc(0xFFFFFFFF, kIDAT.data(), kIDAT.size());
        dataLeft_ = ReadBigEndian32(head);
        atChunkStart_ = true;
    }

    TStream& stream_;
    std::vector<uint8_t> block_;
    uint64_t dataLeft_;
    uint32_t crc_;
    bool started_ = false;
    bool atChunkStart_ = true;
    bool firstOfChunk_ = false;
};

// The reference inflater.
class TZlibInflater {
public:
    explicit TZlibInflater(TImageDataInput& input) : input_(input) {
        const int result = inflateInit(&z_);
        if (result != Z_OK) throw EPNGZLIBError(result);
    }
    ~TZlibInflater() { inflateEnd(&z_); }
    TZlibInflater(const TZlibInflater&) = delete;
    TZlibInflater& operator=(const TZlibInflater&) = delete;

    // Inflates up to count bytes; fewer when the file or the compressed stream
    // ends first.
    size_t InflateInto(uint8_t* buffer, size_t count) {
        endedWithOutput_ = false;
        z_.next_out = buffer;
        z_.avail_out = static_cast<uInt>(count);
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0) {
                const size_t n = input_.Read();
                if (n == 0) break;
                z_.next_in = input_.Block();
                z_.avail_in = static_cast<uInt>(n);
            }
            const uInt before = z_.avail_out;
            const int result = inflate(&z_, Z_NO_FLUSH);
            // A stream asking for a preset dictionary can never go on: without
            // this it would be asked again for ever.
            if (result < 0 || result == Z_NEED_DICT) throw EPNGZLIBError(result);
            if (result == Z_STREAM_END) {
                // A reader taking one row per call would call once more when
                // this produced bytes; the caller repeats its request for that.
                endedWithOutput_ = z_.avail_out < before && z_.avail_out > 0;
                break;
            }
        }
        return count - z_.avail_out;
    }

    bool EndedWithOutput() const { return endedWithOutput_; }
    void Finish() {}

private:
    TImageDataInput& input_;
    z_stream z_{};
    bool endedWithOutput_ = false;
};

#if TSK_HAVE_ISAL
// Thrown where only zlib can tell what happens.
struct TUseReference {};

#if defined(__x86_64__)
// ISA-L returns with the upper halves of the AVX registers in use. Until they
// are cleared, the SSE code that unfilters and converts the rows waits on them
// at every instruction, and ran at a third of its speed.
__attribute__((target("avx"))) void ClearUpperVectorHalves() { _mm256_zeroupper(); }
// Static initialisers may run before the compiler runtime probes the CPU, so
// it is asked to here; a decode before this is set merely runs slower.
const bool kHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

// ISA-L's streaming inflater, for streams zlib would take without complaint.
class TIsalInflater {
public:
    explicit TIsalInflater(TImageDataInput& input) : input_(input), state_(std::make_unique<inflate_state>()) {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_ZLIB;
    }

    // Inflates exactly count bytes, or throws.
    size_t InflateInto(uint8_t* buffer, size_t count) {
        inflate_state& s = *state_;
        s.next_out = buffer;
        s.avail_out = static_cast<uint32_t>(count);
        while (s.avail_out > 0) {
            if (s.avail_in == 0) Feed();
            const int result = isal_inflate(&s);
            if (result < 0 || result == ISAL_NEED_DICT) throw TUseReference();
            if (s.block_state == ISAL_BLOCK_FINISH && s.avail_out > 0) throw TUseReference();
        }
#if defined(__x86_64__)
        if (kHasAvx) ClearUpperVectorHalves();
#endif
        endedInProbe_ = probing_;
        return count;
    }

    bool EndedWithOutput() const { return false; }

    // After the last row, zlib goes on through the end of the stream and its
    // checksum as far as the bytes read allow, and may fail there. Only a
    // stream that ends right here, within the blocks read, is certain.
    void Finish() {
        if (!input_.Started()) return;
        if (endedInProbe_) throw TUseReference();
        inflate_state& s = *state_;
        uint8_t spare;
        s.next_out = &spare;
        s.avail_out = 1;
        const int result = isal_inflate(&s);
        if (result != ISAL_DECOMP_OK || s.block_state != ISAL_BLOCK_FINISH || s.avail_out != 1) throw TUseReference();
    }

private:
    // ISA-L sometimes asks for input a few bytes before zlib would need it.
    // Across a chunk that costs nothing (zlib's reader steps over the IDAT
    // chunks it did not need), but zlib reading part of a chunk stops where
    // the next 4 bytes are taken for the CRC. So a block inside a chunk is
    // given its first bytes alone: when they finish the image, zlib may have
    // stopped before this block, and only zlib can tell.
    static constexpr uint32_t kProbeBytes = 16;

    void Feed() {
        inflate_state& s = *state_;
        if (rest_ > 0) {
            s.avail_in = rest_;
            rest_ = 0;
            probing_ = false;
            return;
        }
        const size_t n = input_.Read();
        if (n == 0) throw TUseReference();
        s.next_in = input_.Block();
        if (!headerChecked_) CheckHeader(n);
        s.avail_in = static_cast<uint32_t>(n);
        probing_ = !input_.FirstOfChunk();
        if (probing_ && n > kProbeBytes) {
            s.avail_in = kProbeBytes;
            rest_ = static_cast<uint32_t>(n) - kProbeBytes;
        }
    }

    // zlib's header checks (check bits, method, window size, no dictionary),
    // which ISA-L does not all make.
    void CheckHeader(size_t n) {
        const uint8_t* p = input_.Block();
        if (n < 2 || (p[0] * 256 + p[1]) % 31 != 0 || (p[0] & 0x0F) != Z_DEFLATED || (p[0] >> 4) > 7 || (p[1] & 0x20))
            throw TUseReference();
        headerChecked_ = true;
    }

    TImageDataInput& input_;
    std::unique_ptr<inflate_state> state_;
    uint32_t rest_ = 0;
    bool probing_ = false;
    bool endedInProbe_ = false;
    bool headerChecked_ = false;
};
#endif

template <class Inflater>
class TImageDecoder {
public:
    TImageDecoder(TChunkIHDR& header, Inflater& reader, const uint8_t* gamma) : header_(header), reader_(reader) {
        const TImageHeader& h = header.ImageHeader;
        bool identity = true;
        for (int i = 0; i < 256; ++i) identity = identity && gamma[i] == i;
        converter_ = {h.ColorType, h.BitDepth, gamma, identity};
        step_ = FilterStepOf(h.ColorType, h.BitDepth);
        const size_t rowSize = EncodedRowBytes(h.ColorType, h.BitDepth, h.Width) + 1;
        for (auto& buffer : buffers_) buffer.assign(rowSize + kRowSlack, 0);
        batch_.resize(std::max(kBatchBytes, rowSize) + kRowSlack);
    }

    void Decode(bool interlaced) {
        if (!interlaced) {
            DecodePass(kSequentialPass, false);
            return;
        }
        for (const TPassGeometry& pass : kAdam7Passes) DecodePass(pass, true);
    }

private:
    // The row buffer that row g of all rows decoded is inflated into: the
    // second one first, then alternating.
    std::vector<uint8_t>& BufferOf(uint64_t g) { return buffers_[(g + 1) & 1]; }

    void DecodePass(const TPassGeometry& pass, bool interlaced) {
        const TImageHeader& h = header_.ImageHeader;
        const uint32_t passWidth = PassWidth(h.Width, pass);
        const size_t rowBytes = EncodedRowBytes(h.ColorType, h.BitDepth, passWidth);
        const size_t rowSize = rowBytes + 1;
        // Every pass starts from an all-zero previous row.
        std::fill_n(BufferOf(rows_ - 1).begin(), rowSize, 0);
        if (interlaced && rowBytes == 0) return;
        const size_t perBatch = std::max<size_t>(1, kBatchBytes / rowSize);
        uint32_t y = pass.StartRow;
        while (y < h.Height) {
            const size_t rowsLeft = (h.Height - y + pass.RowStep - 1) / pass.RowStep;
            const size_t wanted = std::min(perBatch, rowsLeft) * rowSize;
            const size_t got = reader_.InflateInto(batch_.data(), wanted);
            size_t done = got / rowSize;
            const size_t part = got % rowSize;
            for (size_t i = 0; i < done;) {
                if (i + 1 < done &&
                    UnfilterRowPair(Row(i, rowSize), Row(i + 1, rowSize), Previous(i, rowSize), rowBytes, step_)) {
                    Convert(i, rowBytes, pass, passWidth, y);
                    Convert(i + 1, rowBytes, pass, passWidth, y);
                    i += 2;
                } else {
                    Emit(i++, rowBytes, pass, passWidth, y);
                }
            }
            if (got < wanted && part > 0) {
                // Short row: its missing bytes are those of the row two before.
                uint8_t* row = Row(done, rowSize);
                const uint8_t* stale = done >= 2 ? Row(done - 2, rowSize) : BufferOf(rows_ + done).data();
                std::memcpy(row + part, stale + part, rowSize - part);
                Emit(done, rowBytes, pass, passWidth, y);
                ++done;
            }
            for (size_t i = done >= 2 ? done - 2 : 0; i < done; ++i)
                std::memcpy(BufferOf(rows_ + i).data(), Row(i, rowSize), rowSize);
            rows_ += done;
            y += static_cast<uint32_t>(done * pass.RowStep);
            if (got < wanted && part == 0 && !reader_.EndedWithOutput()) return;
        }
    }

    uint8_t* Row(size_t i, size_t rowSize) { return batch_.data() + i * rowSize; }
    const uint8_t* Previous(size_t i, size_t rowSize) {
        return i > 0 ? Row(i - 1, rowSize) : BufferOf(rows_ - 1).data();
    }

    // Unfilters batch row i against the row above it and converts it.
    void Emit(size_t i, size_t rowBytes, const TPassGeometry& pass, uint32_t passWidth, uint32_t firstY) {
        const size_t rowSize = rowBytes + 1;
        UnfilterRow(Row(i, rowSize), Previous(i, rowSize), rowBytes, step_);
        Convert(i, rowBytes, pass, passWidth, firstY);
    }

    void Convert(size_t i, size_t rowBytes, const TPassGeometry& pass, uint32_t passWidth, uint32_t firstY) {
        // A zero-width row has no pixels, nor memory to put them in.
        if (rowBytes == 0) return;
        const uint8_t* row = Row(i, rowBytes + 1);
        const uint32_t y = firstY + static_cast<uint32_t>(i * pass.RowStep);
        uint8_t* alpha = header_.HasAlphaPlane() ? header_.AlphaRow(y) : nullptr;
        converter_.Convert(row + 1, rowBytes, passWidth, header_.RowAddress(y), alpha, pass.StartColumn,
                           pass.ColumnStep);
    }

    TChunkIHDR& header_;
    Inflater& reader_;
    TRowConverter converter_;
    int step_ = 0;
    uint64_t rows_ = 0;  // rows decoded so far, over all passes
    std::array<std::vector<uint8_t>, 2> buffers_;
    std::vector<uint8_t> batch_;
};

void BuildGreyTable(TChunkIHDR& header, const std::array<uint8_t, 256>& gamma) {
    const int bits = header.BitsPerPixel();
    if (bits < 1 || bits > 8) return;
    const int top = (1 << bits) - 1;
    for (int n = 0; n <= top; ++n) {
        const uint8_t v = gamma[size_t(n * 255 / top)];
        header.DibInfo.bmiColors[size_t(n)] = {v, v, v, 0};
    }
}

template <class Inflater>
void DecodeImageData(TChunkIHDR& header, TStream& stream, uint32_t length, const uint8_t* gamma, bool interlaced) {
    TImageDataInput input(stream, length);
    Inflater inflater(input);
    TImageDecoder<Inflater> decoder(header, inflater, gamma);
    decoder.Decode(interlaced);
    inflater.Finish();
    input.CheckFinalCrc();
}

}  // namespace

bool TChunkIDAT::ReadBody(TStream& stream, const TChunkType&, uint32_t length) {
    TChunkIHDR& header = HeaderOf();
    const TImageHeader& h = header.ImageHeader;
    if (header.UsesColorTable && (h.ColorType == ColorTypeGrey || h.ColorType == ColorTypeGreyAlpha))
        BuildGreyTable(header, OwnerImage->GammaLookup);
    const uint8_t* gamma = OwnerImage->GammaLookup.data();
    const bool interlaced = OwnerImage->InterlaceSetting == 1;
#if TSK_HAVE_ISAL
    if (OwnerImage->FastInflate) {
        const int64_t start = stream.Position();
        try {
            DecodeImageData<TIsalInflater>(header, stream, length, gamma, interlaced);
            return true;
        } catch (const TUseReference&) {
        } catch (const Exception&) {}
        stream.SetPosition(start);
        header.ClearImage();
    }
#endif
    DecodeImageData<TZlibInflater>(header, stream, length, gamma, interlaced);
    return true;
}

}  // namespace tsk

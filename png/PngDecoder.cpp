// Image data decoding: inflating the IDAT chunks, undoing the row filters,
// de-interlacing and converting rows into the DIB and alpha plane.
//
// Rows are inflated many at a time into one batch buffer (zlib does about 40 %
// more work when fed one row per call), then unfiltered in place and
// converted. The row-at-a-time reading of the original design still decides
// what happens when data ends early: a row that gets only part of its bytes
// keeps, in its missing bytes, what the alternating row buffer held before,
// and that is what the two simulated buffers below reproduce.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "PngErrors.h"
#include "PngObject.h"
#include "PngRows.h"

namespace tsk {

namespace {

constexpr size_t kInputBlock = 65535;
constexpr size_t kBatchBytes = 256 * 1024;
constexpr TChunkType kIDAT = {'I', 'D', 'A', 'T'};

// Reads the compressed data from the first IDAT chunk on, moving into each
// following IDAT chunk as the data needs it and checking every chunk's CRC.
class TImageDataReader {
public:
    TImageDataReader(TStream& stream, uint32_t length) : stream_(stream), input_(kInputBlock), dataLeft_(length) {
        crc_ = ChunkCrc(0xFFFFFFFF, kIDAT.data(), kIDAT.size());
        const int result = inflateInit(&z_);
        if (result != Z_OK) throw EPNGZLIBError(result);
    }
    ~TImageDataReader() { inflateEnd(&z_); }
    TImageDataReader(const TImageDataReader&) = delete;
    TImageDataReader& operator=(const TImageDataReader&) = delete;

    // Inflates up to count bytes; fewer when the file or the compressed stream
    // ends first.
    size_t InflateInto(uint8_t* buffer, size_t count) {
        started_ = true;
        endedWithOutput_ = false;
        z_.next_out = buffer;
        z_.avail_out = static_cast<uInt>(count);
        while (z_.avail_out > 0) {
            // Empty IDAT chunks between others are stepped over like any other.
            while (dataLeft_ == 0 && z_.avail_in == 0) NextChunk();
            if (z_.avail_in == 0 && !ReadBlock()) break;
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

    // The CRC after the last IDAT data used. When no row needed data (an image
    // without pixels), the chunk's data is passed over first.
    void CheckFinalCrc() {
        if (!started_) {
            while (dataLeft_ > 0 && ReadBlock()) z_.avail_in = 0;
        }
        uint8_t stored[4];
        if (stream_.Read(stored, sizeof stored) != sizeof stored || ReadBigEndian32(stored) != ~crc_)
            throw EPngInvalidCRC();
    }

private:
    bool ReadBlock() {
        const size_t n = stream_.Read(input_.data(), static_cast<size_t>(std::min<uint64_t>(kInputBlock, dataLeft_)));
        if (n == 0) return false;
        crc_ = ChunkCrc(crc_, input_.data(), n);
        dataLeft_ -= n;
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(n);
        return true;
    }

    void NextChunk() {
        uint8_t stored[4];
        if (stream_.Read(stored, sizeof stored) != sizeof stored || ReadBigEndian32(stored) != ~crc_)
            throw EPngInvalidCRC();
        uint8_t head[8];
        if (stream_.Read(head, sizeof head) != sizeof head || std::memcmp(head + 4, kIDAT.data(), 4) != 0)
            throw EPNGMissingMultipleIDAT();
        crc_ = ChunkCrc(0xFFFFFFFF, kIDAT.data(), kIDAT.size());
        dataLeft_ = ReadBigEndian32(head);
    }

    TStream& stream_;
    z_stream z_{};
    std::vector<uint8_t> input_;
    uint64_t dataLeft_;
    uint32_t crc_;
    bool started_ = false;
    bool endedWithOutput_ = false;
};

class TImageDecoder {
public:
    TImageDecoder(TChunkIHDR& header, TImageDataReader& reader, const uint8_t* gamma)
        : header_(header), reader_(reader) {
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
        const uint8_t* row = Row(i, rowBytes + 1);
        const uint32_t y = firstY + static_cast<uint32_t>(i * pass.RowStep);
        uint8_t* alpha = header_.HasAlphaPlane() ? header_.AlphaRow(y) : nullptr;
        converter_.Convert(row + 1, rowBytes, passWidth, header_.RowAddress(y), alpha, pass.StartColumn,
                           pass.ColumnStep);
    }

    TChunkIHDR& header_;
    TImageDataReader& reader_;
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

}  // namespace

bool TChunkIDAT::ReadBody(TStream& stream, const TChunkType&, uint32_t length) {
    TChunkIHDR& header = HeaderOf();
    const TImageHeader& h = header.ImageHeader;
    if (header.UsesColorTable && (h.ColorType == ColorTypeGrey || h.ColorType == ColorTypeGreyAlpha))
        BuildGreyTable(header, OwnerImage->GammaLookup);
    TImageDataReader reader(stream, length);
    TImageDecoder decoder(header, reader, OwnerImage->GammaLookup.data());
    decoder.Decode(OwnerImage->InterlaceSetting == 1);
    reader.CheckFinalCrc();
    return true;
}

}  // namespace tsk

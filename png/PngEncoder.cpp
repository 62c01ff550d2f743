// Image data encoding: DIB rows to PNG rows, row filters, deflate, and IDAT
// chunks of ImageChunkLimit bytes; and building a picture from a bitmap.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "PngErrors.h"
#include "PngObject.h"
#include "PngRows.h"

namespace tsk {

namespace {

constexpr TChunkType kIDAT = {'I', 'D', 'A', 'T'};
// Filtered rows are handed to zlib in batches of about this size, not one call
// per row; small enough that a fresh process reuses the same pages.
constexpr size_t kFeedBytes = 64 * 1024;

// The zlib stream and its output buffer; every full buffer becomes one IDAT
// chunk.
class TZStreamBundle {
public:
    TZStreamBundle(TStream& stream, int level, int strategy, size_t chunkLimit) : stream_(stream), output_(chunkLimit) {
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, MAX_WBITS, 8, strategy) == Z_OK;
        ResetOutput();
    }
    ~TZStreamBundle() {
        if (ok_) deflateEnd(&z_);
    }
    TZStreamBundle(const TZStreamBundle&) = delete;
    TZStreamBundle& operator=(const TZStreamBundle&) = delete;

    bool Ok() const { return ok_; }

    void DeflateFrom(const uint8_t* bytes, size_t count) {
        z_.next_in = const_cast<uint8_t*>(bytes);
        z_.avail_in = static_cast<uInt>(count);
        while (z_.avail_in > 0) {
            if (deflate(&z_, Z_NO_FLUSH) < 0) return;
            if (z_.avail_out == 0) {
                EmitImageChunk(output_.data(), output_.size());
                ResetOutput();
            }
        }
    }

    void FinishImageData() {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        int result;
        // An error result would repeat for ever; zlib gives none for a stream it
        // accepted, but the loop must still end.
        while ((result = deflate(&z_, Z_FINISH)) != Z_STREAM_END && result >= 0) {
            EmitImageChunk(output_.data(), output_.size() - z_.avail_out);
            ResetOutput();
        }
        const size_t pending = output_.size() - z_.avail_out;
        if (pending > 0) EmitImageChunk(output_.data(), pending);
    }

private:
    void ResetOutput() {
        z_.next_out = output_.data();
        z_.avail_out = static_cast<uInt>(output_.size());
    }

    void EmitImageChunk(const uint8_t* bytes, size_t n) {
        uint8_t head[8];
        WriteBigEndian32(head, static_cast<uint32_t>(n));
        std::memcpy(head + 4, kIDAT.data(), 4);
        stream_.WriteBuffer(head, sizeof head);
        if (n > 0) stream_.WriteBuffer(bytes, n);
        uint32_t crc = ChunkCrc(0xFFFFFFFF, kIDAT.data(), kIDAT.size());
        crc = ChunkCrc(crc, bytes, n);
        uint8_t tail[4];
        WriteBigEndian32(tail, ~crc);
        stream_.WriteBuffer(tail, sizeof tail);
    }

    TStream& stream_;
    z_stream z_{};
    std::vector<uint8_t> output_;
    bool ok_ = false;
};

// Chooses and applies the row filter; keeps the previous raw row.
class TFilterPicker {
public:
    // One byte more than a row, so that even a zero-width row has an address.
    TFilterPicker(TFilterSet set, size_t rowBytes, int step) : set_(set), step_(size_t(step)) {
        prev_.assign(rowBytes + 1, 0);
        for (int f = FilterSub; f <= FilterPaeth; ++f)
            if (set_ & (1u << f)) rows_[size_t(f)].assign(rowBytes + 1, 0);
    }

    void ZeroPrevious(size_t n) { std::fill_n(prev_.begin(), n, 0); }

    // Filters raw (n bytes) into out[1..n] with the filter byte in out[0].
    void PickFilter(const uint8_t* r, size_t n, uint8_t* out) {
        const size_t s = step_;
        const uint8_t* p = prev_.data();
        const TFilterSet only = set_ & 0x1F;
        // The default single Sub filter goes straight into the output.
        if (only == FilterBit(FilterSub)) {
            out[0] = FilterSub;
            for (size_t i = 0; i < n && i < s; ++i) out[1 + i] = r[i];
            for (size_t i = s; i < n; ++i) out[1 + i] = uint8_t(r[i] - r[i - s]);
            std::memcpy(prev_.data(), r, n);
            return;
        }
        for (int f = FilterSub; f <= FilterPaeth; ++f) {
            if (!(only & (1u << f))) continue;
            uint8_t* d = rows_[size_t(f)].data();
            for (size_t i = 0; i < n; ++i) {
                const int a = i >= s ? r[i - s] : 0;
                const int c = i >= s ? p[i - s] : 0;
                switch (f) {
                case FilterSub: d[i] = uint8_t(r[i] - a); break;
                case FilterUp: d[i] = uint8_t(r[i] - p[i]); break;
                case FilterAverage: d[i] = uint8_t(r[i] - ((p[i] + a) >> 1)); break;
                default: d[i] = uint8_t(r[i] - Paeth(a, p[i], c)); break;
                }
            }
        }
        std::memcpy(prev_.data(), r, n);
        int best = FilterNone;
        if (only != 0 && only != FilterBit(FilterNone)) {
            if (std::popcount(unsigned(only)) == 1) {
                best = std::countr_zero(unsigned(only));
            } else {
                // The most bytes repeating one of the two before them wins; ties
                // go to the lower filter number.
                size_t bestScore = 0;
                for (int f = FilterNone; f <= FilterPaeth; ++f) {
                    if (!(only & (1u << f))) continue;
                    const uint8_t* d = Row(f);
                    size_t score = 0;
                    for (size_t j = 2; j < n; ++j) score += d[j] == d[j - 1] || d[j] == d[j - 2];
                    if (score > bestScore) {
                        bestScore = score;
                        best = f;
                    }
                }
            }
        }
        out[0] = uint8_t(best);
        std::memcpy(out + 1, Row(best), n);
    }

private:
    const uint8_t* Row(int f) const { return f == FilterNone ? prev_.data() : rows_[size_t(f)].data(); }

    TFilterSet set_;
    size_t step_;
    std::vector<uint8_t> prev_;
    std::array<std::vector<uint8_t>, 5> rows_;
};

}  // namespace

bool TChunkIDAT::WriteChunk(TStream& stream) {
    const TChunkIHDR& header = HeaderOf();
    const TImageHeader& h = header.ImageHeader;
    int fullRowBytes = 0, step = 0;
    OwnerImage->PixelLayout(fullRowBytes, step);
    const uint8_t interlace = OwnerImage->InterlaceSetting;
    TZStreamBundle z(stream, OwnerImage->DeflateLevel, OwnerImage->DeflateStrategy,
                     size_t(OwnerImage->ImageChunkLimit()));
    if (!z.Ok() || interlace > 1) return true;

    const TRowPacker packer{h.ColorType, h.BitDepth, OwnerImage->InverseGammaLookup.data()};
    TFilterPicker picker(OwnerImage->FilterSet, size_t(fullRowBytes), step);
    std::vector<uint8_t> raw(static_cast<size_t>(fullRowBytes) + 1);
    const size_t fullRowSize = size_t(fullRowBytes) + 1;
    std::vector<uint8_t> feed(std::max(kFeedBytes, fullRowSize));
    size_t fed = 0;

    const auto encodePass = [&](const TPassGeometry& pass, bool interlaced) {
        const uint32_t passWidth = PassWidth(h.Width, pass);
        const size_t rowBytes = EncodedRowBytes(h.ColorType, h.BitDepth, passWidth);
        picker.ZeroPrevious(rowBytes);
        if (interlaced && rowBytes == 0) return;
        for (uint32_t y = pass.StartRow; y < h.Height; y += pass.RowStep) {
            if (fed + rowBytes + 1 > feed.size()) {
                z.DeflateFrom(feed.data(), fed);
                fed = 0;
            }
            // A zero-width row is its filter byte alone, with no pixels to read.
            if (rowBytes > 0) {
                const uint8_t* alpha = header.HasAlphaPlane() ? header.AlphaRow(y) : nullptr;
                packer.Pack(header.RowAddress(y), alpha, passWidth, pass.StartColumn, pass.ColumnStep, raw.data(),
                            rowBytes);
            }
            picker.PickFilter(raw.data(), rowBytes, feed.data() + fed);
            fed += rowBytes + 1;
        }
    };
    if (interlace == 0) {
        encodePass(kSequentialPass, false);
    } else {
        for (const TPassGeometry& pass : kAdam7Passes) encodePass(pass, true);
    }
    z.DeflateFrom(feed.data(), fed);
    z.FinishImageData();
    return true;
}

void TPNGObject::CopyFromBitmapHandle(const TBitmap& bitmap, bool transparent, TColor keyColor) {
    const int bits = bitmap.BitsPerPixel();
    // 15- and 16-bit bitmaps, like deeper ones, become RGB.
    const bool usesTable = bits == 1 || bits == 4 || bits == 8;
    DiscardChunks();
    // Nothing to describe: Save As with no picture shown gets an empty object,
    // whose saving reports the missing header instead of writing a broken file.
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return;

    ChunkList.Add(std::make_unique<TChunkIHDR>(this));
    auto& header = *static_cast<TChunkIHDR*>(ChunkList.Item(0));
    TChunkPLTE* palette = nullptr;
    TChunktRNS* trns = nullptr;
    if (usesTable) {
        ChunkList.Add(std::make_unique<TChunkPLTE>(this));
        palette = static_cast<TChunkPLTE*>(ChunkList.Item(ChunkList.Count() - 1));
    }
    if (transparent) {
        ChunkList.Add(std::make_unique<TChunktRNS>(this));
        trns = static_cast<TChunktRNS*>(ChunkList.Item(ChunkList.Count() - 1));
    }
    ChunkList.Add(std::make_unique<TChunkIDAT>(this));
    ChunkList.Add(std::make_unique<TChunkIEND>(this));

    TImageHeader& h = header.ImageHeader;
    h.Width = static_cast<uint32_t>(bitmap.Width());
    h.Height = static_cast<uint32_t>(bitmap.Height());
    h.BitDepth = static_cast<uint8_t>(usesTable ? bits : 8);
    h.ColorType = usesTable ? ColorTypePalette : ColorTypeRGB;
    header.AllocateImage();

    for (uint32_t y = 0; y < h.Height; ++y) {
        const uint8_t* src = bitmap.ScanLine(static_cast<int>(y));
        uint8_t* dst = header.RowAddress(y);
        if (usesTable || bits == 24) {
            std::memcpy(dst, src, size_t(std::min(header.RowStride, bitmap.RowBytes())));
        } else if (bits == 32) {
            for (uint32_t x = 0; x < h.Width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
        } else {
            for (uint32_t x = 0; x < h.Width; ++x, dst += 3) {
                const TColor c = bitmap.GetPixel(static_cast<int>(x), static_cast<int>(y));
                dst[0] = GetBValue(c);
                dst[1] = GetGValue(c);
                dst[2] = GetRValue(c);
            }
        }
    }
    if (palette) {
        const auto& colors = bitmap.ColorTable();
        std::copy_n(colors.begin(), std::min<size_t>(colors.size(), 256), header.DibInfo.bmiColors.begin());
        palette->EntryCount = 1 << bits;
    }
    if (trns) trns->SetKeyColor(keyColor);
}

}  // namespace tsk

// BMP files: reading every common variant and writing uncompressed BMP.
//
// Layout (little-endian): a 14-byte file header ("BM", file size, two reserved
// words, offset of the pixels from the file's start), an information header
// whose first 32-bit word is its size (12: core; 40: info; 52/56: info with
// masks; 108: V4; 124: V5), bit-field masks after a 40-byte header, the colour
// table (3-byte entries after a core header, 4-byte otherwise), the pixels.
#include <algorithm>
#include "LittleEndian.h"
#include <cstring>

#include "Bitmap.h"
#include "Clipboard.h"
#include "Exceptions.h"
#include "PixelRows.h"

namespace tsk {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV5HeaderSize = 124;

// Field offsets: in the file header, then in the information header, which
// starts with its 4-byte size, in core and info forms.
constexpr size_t kPixelOffsetAt = 10;
constexpr size_t kHeaderSizeBytes = 4;
constexpr size_t kCoreWidthAt = 4, kCoreHeightAt = 6, kCoreBitsAt = 10;
constexpr size_t kInfoWidthAt = 4, kInfoHeightAt = 8, kInfoBitsAt = 14, kInfoCompressionAt = 16, kInfoImageSizeAt = 20,
                 kInfoColorsUsedAt = 32, kInfoMasksAt = kInfoHeaderSize;

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

[[noreturn]] void Invalid() { throw EInvalidGraphic(SInvalidBitmap); }

using le::Put16;
using le::Put32;
using le::U16;
using le::U32;

// Reads exactly count bytes or refuses the file as not valid: a short BMP is
// a malformed picture, not a stream failure.
void ReadExact(TStream& stream, void* buffer, size_t count) {
    if (count != 0 && stream.Read(buffer, count) != count) Invalid();
}

struct BmpHeader {
    uint32_t headerSize = 0;
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
    uint32_t compression = BI_RGB;
    uint32_t imageSize = 0;
    uint32_t colorsUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool masksGiven = false;
};

// A channel of a bit-field pixel: its mask's shift and width.
struct Field {
    uint32_t mask = 0;
    int shift = 0, width = 0;
    explicit Field(uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + width < 32 && ((m >> (shift + width)) & 1)) ++width;
    }
    uint32_t Get(uint32_t v) const {
        if (!width) return 0;
        const uint32_t value = (v & mask) >> shift;
        const uint32_t max = width >= 32 ? 0xFFFFFFFF : (1u << width) - 1;
        return static_cast<uint32_t>((static_cast<uint64_t>(value) * 255 + max / 2) / max);
    }
};

// RLE decoding into the bottom-up pixel block. Runs past a row's right edge
// are cut off there (several encoders write whole byte pairs at odd widths);
// pixels below the last row or data ending inside a command make the file
// invalid. Data that ends between commands without the end-of-bitmap code is
// accepted as ending there, as other readers do.
void DecodeRLE(const std::vector<uint8_t>& in, bool rle4, int width, int height, int rowBytes, uint8_t* bits) {
    size_t pos = 0;
    int x = 0, y = 0;  // y counts rows from the bottom, as stored
    auto need = [&](size_t n) {
        if (in.size() - pos < n) Invalid();
    };
    // x stops at width: past the edge only "outside" matters, and a long file
    // of runs must not overflow it.
    auto put = [&](uint32_t value) {
        if (y >= height) Invalid();
        if (x < width) {
            pixels::PutRaw(bits + static_cast<size_t>(y) * static_cast<size_t>(rowBytes), x, rle4 ? 4 : 8, value);
            ++x;
        }
    };
    while (pos + 2 <= in.size()) {
        const uint8_t count = in[pos], value = in[pos + 1];
        pos += 2;
        if (count) {
            for (int i = 0; i < count && x < width; ++i) put(rle4 ? ((i & 1) ? value & 0x0F : value >> 4) : value);
            if (y >= height) Invalid();
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of bitmap
            return;
        case 2:  // delta
            need(2);
            x = std::min(x + in[pos], width);
            y += in[pos + 1];
            pos += 2;
            break;
        default: {  // absolute run, padded to a 16-bit boundary
            const size_t bytes = rle4 ? (value + 1u) / 2 : value;
            need(bytes);
            if (y >= height) Invalid();
            for (int i = 0; i < value && x < width; ++i) {
                const uint8_t b = in[pos + (rle4 ? static_cast<size_t>(i / 2) : static_cast<size_t>(i))];
                put(rle4 ? ((i & 1) ? b & 0x0F : b >> 4) : b);
            }
            pos += bytes + (bytes & 1);
            if (pos > in.size()) pos = in.size();
            break;
        }
        }
        if (y > height) Invalid();
    }
    if (pos != in.size()) Invalid();
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream) {
    const int64_t start = stream.Position();
    uint8_t fileHeader[kFileHeaderSize];
    ReadExact(stream, fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Invalid();
    const uint32_t offBits = U32(fileHeader + kPixelOffsetAt);

    uint8_t header[kV5HeaderSize] = {};
    ReadExact(stream, header, kHeaderSizeBytes);
    BmpHeader h;
    h.headerSize = U32(header);
    if (h.headerSize == kCoreHeaderSize) {
        ReadExact(stream, header + kHeaderSizeBytes, kCoreHeaderSize - kHeaderSizeBytes);
        h.width = U16(header + kCoreWidthAt);
        h.height = U16(header + kCoreHeightAt);
        h.bits = U16(header + kCoreBitsAt);
    } else if (h.headerSize >= kInfoHeaderSize && h.headerSize <= kV5HeaderSize) {
        ReadExact(stream, header + kHeaderSizeBytes, h.headerSize - kHeaderSizeBytes);
        h.width = static_cast<int32_t>(U32(header + kInfoWidthAt));
        h.height = static_cast<int32_t>(U32(header + kInfoHeightAt));
        h.bits = U16(header + kInfoBitsAt);
        h.compression = U32(header + kInfoCompressionAt);
        h.imageSize = U32(header + kInfoImageSizeAt);
        h.colorsUsed = U32(header + kInfoColorsUsedAt);
        const uint32_t maskBytes = std::min<uint32_t>(h.headerSize - kInfoHeaderSize, 16);
        for (uint32_t i = 0; i < maskBytes / 4; ++i) h.masks[i] = U32(header + kInfoMasksAt + 4 * i);
        h.masksGiven = maskBytes >= 12;
    } else {
        Invalid();
    }

    const bool topDown = h.height < 0;
    if (h.height == INT32_MIN) Invalid();
    const int width = h.width, height = topDown ? -h.height : h.height;
    if (width <= 0 || height <= 0) Invalid();
    // A run-length file of a few bytes can claim any size, filling it with
    // end-of-line and delta codes.
    if (static_cast<int64_t>(width) * height > kMaxPicturePixels) Invalid();

    const int bits = h.bits;
    const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
    switch (h.compression) {
    case BI_RGB:
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) Invalid();
        break;
    case BI_RLE8:
        if (bits != 8 || topDown) Invalid();
        break;
    case BI_RLE4:
        if (bits != 4 || topDown) Invalid();
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (bits != 16 && bits != 32) Invalid();
        if (h.headerSize == kInfoHeaderSize) {
            // The masks follow the information header.
            uint8_t m[16];
            const uint32_t count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
            ReadExact(stream, m, 4 * count);
            for (uint32_t i = 0; i < count; ++i) h.masks[i] = U32(m + 4 * i);
            h.masksGiven = true;
        }
        break;
    default: Invalid();
    }
    if (h.compression == BI_RGB) {
        // Plain 16 and 32-bit pixels have fixed layouts whatever a V4/V5 header says.
        h.masksGiven = false;
        if (bits == 16) {
            h.masks[0] = 0x7C00;
            h.masks[1] = 0x03E0;
            h.masks[2] = 0x001F;
        } else {
            h.masks[0] = 0xFF0000;
            h.masks[1] = 0xFF00;
            h.masks[2] = 0xFF;
        }
    }

    // Colour table.
    std::vector<TRGBQuad> colors;
    const bool core = h.headerSize == kCoreHeaderSize;
    const uint32_t entrySize = core ? 3 : 4;
    if (bits <= 8) {
        uint32_t count = 1u << bits;
        if (!core && h.colorsUsed != 0) count = std::min(count, h.colorsUsed);
        const int64_t tableStart = stream.Position() - start;
        if (core && offBits >= tableStart + 3)  // old files size the table by the pixel offset
            count = std::min<uint32_t>(count, static_cast<uint32_t>((offBits - tableStart) / 3));
        std::vector<uint8_t> table(static_cast<size_t>(count) * entrySize);
        ReadExact(stream, table.data(), table.size());
        colors.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = table.data() + static_cast<size_t>(i) * entrySize;
            colors[i] = {e[0], e[1], e[2], 0};
        }
    } else if (h.colorsUsed != 0 && !core) {
        // A colour table that only suggests a display palette; skipped.
        const uint64_t skip = static_cast<uint64_t>(std::min<uint32_t>(h.colorsUsed, 256)) * 4;
        std::vector<uint8_t> table(static_cast<size_t>(skip));
        ReadExact(stream, table.data(), table.size());
    }

    // The pixels start at offBits; 0 there means "right after the table".
    const int64_t here = stream.Position();
    const int64_t total = stream.Size();
    if (offBits != 0) {
        const int64_t at = start + offBits;
        if (at < here || at > total) Invalid();
        if (stream.Seek(at, TSeekOrigin::soBeginning) != at) Invalid();
    }
    const int64_t available = total - stream.Position();

    const int64_t rowBytes = ((static_cast<int64_t>(width) * bits + 31) / 32) * 4;
    std::vector<uint8_t> packed;
    if (rle) {
        int64_t size = available;
        if (h.imageSize != 0 && h.imageSize <= available) size = h.imageSize;
        packed.resize(static_cast<size_t>(size));
        ReadExact(stream, packed.data(), packed.size());
    } else if (rowBytes * height > available) {
        Invalid();  // truncated, found before the pixel block is taken
    }

    // Storage format of the result: indexed and plain formats are kept as they
    // are; bit fields other than 5-5-5, 5-6-5 and 8-8-8 become 32-bit pixels.
    TPixelFormat format = PixelFormatOfBits(bits);
    bool convertFields = false;
    if (bits == 16) {
        if (h.masks[0] == 0x7C00 && h.masks[1] == 0x03E0 && h.masks[2] == 0x001F)
            format = TPixelFormat::pf15bit;
        else if (h.masks[0] == 0xF800 && h.masks[1] == 0x07E0 && h.masks[2] == 0x001F)
            format = TPixelFormat::pf16bit;
        else {
            format = TPixelFormat::pf32bit;
            convertFields = true;
        }
    } else if (bits == 32) {
        convertFields = !(h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF);
    }

    TBitmap result;
    result.Allocate(width, height, format, rle);  // other kinds write every byte
    result.colors_ = std::move(colors);
    uint8_t* out = result.pixels_.data();
    if (rle) {
        DecodeRLE(packed, h.compression == BI_RLE4, width, height, result.rowBytes_, out);
    } else if (convertFields) {
        const Field r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.masksGiven ? h.masks[3] : 0);
        std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
        for (int y = 0; y < height; ++y) {
            ReadExact(stream, row.data(), row.size());
            const int stored = topDown ? height - 1 - y : y;
            uint8_t* dst = out + static_cast<size_t>(stored) * static_cast<size_t>(result.rowBytes_);
            for (int x = 0; x < width; ++x) {
                const uint32_t v = pixels::GetRaw(row.data(), x, bits);
                pixels::PutRaw(dst, x, 32, b.Get(v) | (g.Get(v) << 8) | (r.Get(v) << 16) | (a.Get(v) << 24));
            }
        }
    } else if (!topDown) {
        ReadExact(stream, out, result.pixels_.size());
    } else {
        for (int y = 0; y < height; ++y)
            ReadExact(stream, out + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(rowBytes),
                      static_cast<size_t>(rowBytes));
    }

    // Only an RLE file is kept: it is written back unchanged while the pixels are.
    std::vector<uint8_t> source;
    if (rle) {
        const int64_t end = stream.Position();
        source.resize(static_cast<size_t>(end - start));
        stream.Seek(start, TSeekOrigin::soBeginning);
        ReadExact(stream, source.data(), source.size());
    }

    pixels_ = std::move(result.pixels_);
    width_ = width;
    height_ = height;
    format_ = format;
    handleType_ = TBitmapHandleType::bmDIB;
    rowBytes_ = result.rowBytes_;
    colors_ = std::move(result.colors_);
    palette_.reset();
    Changed();
    rleSource_ = std::move(source);
}

void TBitmap::SaveToStream(TStream& stream) {
    if (!rleSource_.empty()) {
        stream.WriteBuffer(rleSource_.data(), rleSource_.size());
        return;
    }
    if (Empty()) return;
    const int bits = BitsPerPixel();
    const bool fields = format_ == TPixelFormat::pf16bit;
    // An indexed bitmap without colours reads black; its file gets a black table
    // (no table at all would mean a full one, taken from the pixels).
    const size_t tableEntries = bits > 8 ? 0 : colors_.empty() ? size_t{1} << bits : colors_.size();
    const uint32_t headerBytes = kInfoHeaderSize + (fields ? 12 : 0) + static_cast<uint32_t>(tableEntries * 4);
    const uint64_t fileSize = kFileHeaderSize + headerBytes + pixels_.size();

    std::vector<uint8_t> head;
    head.reserve(kFileHeaderSize + headerBytes);
    head.push_back('B');
    head.push_back('M');
    Put32(head, fileSize > UINT32_MAX ? 0 : static_cast<uint32_t>(fileSize));
    Put32(head, 0);
    Put32(head, kFileHeaderSize + headerBytes);
    Put32(head, kInfoHeaderSize);
    Put32(head, static_cast<uint32_t>(width_));
    Put32(head, static_cast<uint32_t>(height_));
    Put16(head, 1);
    Put16(head, static_cast<uint32_t>(bits));
    Put32(head, fields ? BI_BITFIELDS : BI_RGB);
    Put32(head, static_cast<uint32_t>(pixels_.size()));
    Put32(head, 0);
    Put32(head, 0);
    // A full table is recorded as 0 colours used, the usual form.
    Put32(head, tableEntries == (size_t{1} << bits) ? 0 : static_cast<uint32_t>(tableEntries));
    Put32(head, 0);
    if (fields) {
        Put32(head, 0xF800);
        Put32(head, 0x07E0);
        Put32(head, 0x001F);
    }
    for (size_t i = 0; i < tableEntries; ++i) {
        const TRGBQuad c = i < colors_.size() ? colors_[i] : TRGBQuad{};
        head.insert(head.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
    }
    stream.WriteBuffer(head.data(), head.size());
    stream.WriteBuffer(pixels_.data(), pixels_.size());
}

void TBitmap::SaveToClipboardFormat(unsigned& format, std::vector<uint8_t>& data, HPALETTE& palette) const {
    TMemoryStream stream;
    const_cast<TBitmap*>(this)->SaveToStream(stream);
    format = CF_DIB;
    data.clear();
    if (stream.Size() > kFileHeaderSize) data.assign(stream.Bytes().begin() + kFileHeaderSize, stream.Bytes().end());
    palette = Palette();
}

void TBitmap::LoadFromClipboardFormat(unsigned format, const std::vector<uint8_t>& data, HPALETTE palette) {
    if (format != CF_DIB || data.size() < 4) Invalid();
    // Rebuild the file header; the pixel offset is left 0, "right after the table".
    std::vector<uint8_t> file{'B', 'M'};
    Put32(file, static_cast<uint32_t>(std::min<size_t>(data.size() + kFileHeaderSize, UINT32_MAX)));
    Put32(file, 0);
    Put32(file, 0);
    file.insert(file.end(), data.begin(), data.end());
    TMemoryStream stream(std::move(file));
    LoadFromStream(stream);
    if (palette && BitsPerPixel() <= 8 && colors_.empty()) SetPalette(palette);
}

}  // namespace tsk

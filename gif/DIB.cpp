/*
 * Builds bitmap files in memory for the writer and reads rows of an existing bitmap for the
 * reader. The writer allocates the whole file on the first ScanLine call: a 14-byte file header, a
 * 40-byte information header, a 256-entry colour table for 8 bits, then padded rows. The caller
 * fills those rows in place. At Commit or destruction the writer completes the file header, loads
 * the block into the target bitmap through a read-only stream over it, and frees it.
 */
#include "DIB.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "GIFTypes.h"
#include "OS.h"

namespace tsk {

namespace {

// Every 8-bit DIB gets a full 256-entry colour table, whatever the palette's count, so InfoSize is
// fixed per format.
constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kColorEntries = 256;
// A DIB larger than this is not something we can hold.
constexpr int64_t kMaxPixelBlock = int64_t{1} << 31;

// Little-endian stores, the byte order of the bitmap file headers.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Fresh memory costs a page fault per 4 KiB at its first write; as huge pages,
// a tenth of that.
void AdviseHugePages(uint8_t* data, size_t size) {
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    // Rounds the start up and the end down to 2 MiB boundaries, so only whole huge pages inside
    // the block are advised; a block that spans no whole huge page gets no advice.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The bitmap file in the writer's block, read in place by the bitmap.
class TBlockStream : public TStream {
public:
    TBlockStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Copies at most the bytes left; a position at or past the end reads 0 bytes.
    size_t Read(void* buffer, size_t count) override {
        const size_t n = pos_ < size_ ? std::min(count, size_ - pos_) : 0;
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    size_t Write(const void*, size_t) override { throw EWriteError(SWriteError); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                                : static_cast<int64_t>(size_);
        // A seek before the start returns -1 and leaves the position as it was; a seek past the
        // end is kept, and later reads return 0.
        if (base + offset < 0) return -1;
        pos_ = static_cast<size_t>(base + offset);
        return base + offset;
    }
    int64_t Size() override { return static_cast<int64_t>(size_); }
    void SetSize(int64_t) override { throw EWriteError(SWriteError); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

// Rounds the bit count up to a multiple of alignBits by masking, so alignBits must be a power of
// two; 64-bit arithmetic keeps width times bits from overflowing. Example: 3 pixels at 24 bits
// with 32-bit alignment gives 72 + 31 = 103, masked to 96, which is 12 bytes.
int RowBytes(int width, int bitsPerPixel, int alignBits) {
    const int64_t bits = int64_t{width} * bitsPerPixel + alignBits - 1;
    return static_cast<int>((bits & ~int64_t{alignBits - 1}) / 8);
}

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat format) : TDIB(&bitmap, format) { bitmap.SetPixelFormat(format); }

uint8_t* TDIBReader::ScanLine(int row) { return TargetBitmap->ScanLine(row); }

// Records how many exceptions are in flight, so the destructor can tell whether it runs during
// unwinding.
TDIBWriter::TDIBWriter(TBitmap& bitmap, HPALETTE palette, int width, int height, TPixelFormat format)
    : TDIB(&bitmap, format),
      DIBHeight(height),
      DIBWidth(width),
      SourcePalette(std::move(palette)),
      uncaught_(std::uncaught_exceptions()) {
    if (format != TPixelFormat::pf8bit && format != TPixelFormat::pf24bit)
        throw GIFException(sGIFUnsupportedPixelFormat);
    // A negative width has no meaning (a negative height is a top-down DIB).
    if (width <= 0 || height == 0) throw GIFException(sGIFInvalidDimensions);
}

TDIBWriter::~TDIBWriter() noexcept(false) {
    // More exceptions in flight than at construction means unwinding; committing then could throw
    // a second exception and terminate.
    if (std::uncaught_exceptions() > uncaught_) return;
    Commit();
}

void TDIBWriter::FreeDIB() {
    // Swapping with an empty vector releases the capacity, which clear alone would keep.
    std::vector<uint8_t>().swap(image_);
    InfoSize = 0;
    PixelSize = 0;
}

void TDIBWriter::AllocateDIB() {
    FreeDIB();
    const bool indexed = PixelFormatCode == TPixelFormat::pf8bit;
    const int bits = indexed ? 8 : 24;
    const int64_t rows = DIBHeight < 0 ? -int64_t{DIBHeight} : DIBHeight;
    rowBytes_ = RowBytes(DIBWidth, bits, 32);
    const int64_t pixelSize = int64_t{rowBytes_} * rows;
    // The cap keeps the whole file below 4 GiB, so the 32-bit size field and the casts below hold
    // it.
    if (pixelSize > kMaxPixelBlock) throw EOutOfMemory(sGIFDIBAllocFailed);
    const int infoSize = indexed ? kInfoHeaderSize + kColorEntries * 4 : kInfoHeaderSize;
    const size_t size = static_cast<size_t>(kFileHeaderSize + infoSize + pixelSize);
    // Reserve comes before AdviseHugePages and resize. The advice covers the storage that resize
    // then zero-fills, so the data pointer stays the same and those first writes fault as huge
    // pages. A failed allocation becomes the unit's out-of-memory error.
    try {
        image_.reserve(size);
    } catch (const std::bad_alloc&) {
        FreeDIB();
        throw EOutOfMemory(sGIFDIBAllocFailed);
    }
    AdviseHugePages(image_.data(), size);
    // Zero-filling leaves compression at 0, unused colour entries black and every pixel at index 0
    // or black until it is written.
    image_.resize(size);
    InfoSize = infoSize;
    PixelSize = pixelSize;

    uint8_t* info = image_.data() + kFileHeaderSize;
    Put32(info + 0, kInfoHeaderSize);
    Put32(info + 4, static_cast<uint32_t>(DIBWidth));
    Put32(info + 8, static_cast<uint32_t>(DIBHeight));
    Put16(info + 12, 1);
    Put16(info + 14, static_cast<uint32_t>(bits));
    if (indexed) {
        // Colours past the palette's count stay black, as do all 256 when there is no palette;
        // entries are stored blue, green, red, with a zero fourth byte.
        const int n = SourcePalette ? std::min(SourcePalette->Count(), kColorEntries) : 0;
        uint8_t* colors = info + kInfoHeaderSize;
        for (int i = 0; i < n; ++i) {
            const TPaletteEntry& e = SourcePalette->palPalEntry[static_cast<size_t>(i)];
            colors[i * 4 + 0] = e.peBlue;
            colors[i * 4 + 1] = e.peGreen;
            colors[i * 4 + 2] = e.peRed;
        }
        // Offset 32 holds the number of colours used (the full table), offset 36 the number of
        // important colours (the palette's count).
        Put32(info + 32, kColorEntries);
        Put32(info + 36, static_cast<uint32_t>(n));
    }
}

uint8_t* TDIBWriter::ScanLine(int row) {
    // The first row request allocates the DIB, so a writer that was never asked for a row leaves
    // its target untouched.
    if (image_.empty()) AllocateDIB();
    if (image_.empty()) throw GIFException(sGIFNoDIB);
    const int rows = DIBHeight < 0 ? -DIBHeight : DIBHeight;
    if (row < 0 || row >= rows) throw EInvalidGraphicOperation(SScanLine);
    // With a positive height, rows are stored bottom-up: for height 10, row 0 is stored row 9.
    // Top-down rows are stored in order.
    const int stored = DIBHeight > 0 ? DIBHeight - 1 - row : row;
    return image_.data() + kFileHeaderSize + InfoSize + static_cast<size_t>(stored) * static_cast<size_t>(rowBytes_);
}

void TDIBWriter::Commit() {
    if (image_.empty()) return;
    uint8_t* file = image_.data();
    file[0] = 'B';
    file[1] = 'M';
    // The file size and the pixel offset complete the header; reserved bytes 6 to 9 are still zero
    // from the resize.
    Put32(file + 2, static_cast<uint32_t>(image_.size()));
    Put32(file + 10, static_cast<uint32_t>(kFileHeaderSize + InfoSize));
    TBlockStream stream(image_.data(), image_.size());
    TargetBitmap->LoadFromStream(stream);
    // Freeing empties image_, so the destructor's Commit then does nothing, and a later ScanLine
    // starts a fresh zeroed DIB.
    FreeDIB();
}

void RaiseLastGDIError() {
    const int code = GetLastOSError();
    std::string text = code != 0 ? SysErrorMessage(code) : std::string();
    // The out-of-resources text is used when the code is 0 or has no message; the text is capped
    // at 256 characters.
    if (text.empty()) text = SOutOfResources;
    if (text.size() > 256) text.resize(256);
    throw EOutOfResources(text);
}

}  // namespace tsk

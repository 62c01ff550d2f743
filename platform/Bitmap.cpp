/*
 * Stores bitmap pixels as bottom-up rows padded to 4 bytes and converts them between formats.
 * TPixelBuffer takes small blocks from calloc and blocks of 1 MiB or more from anonymous mappings,
 * which Free hands to a process-wide cache of spare blocks for reuse. The pixels helpers read and
 * write 1, 4, 8, 16, 24 and 32-bit pixels as packed RGB values and map colours to the nearest
 * palette index. TBitmap builds its operations on these. Any call that may change the pixels goes
 * through Changed, ScanLine or Bits, which drop the RLE bytes kept from loading.
 */
#include "Bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Exceptions.h"
#include "PixelRows.h"

namespace tsk {

namespace pixels {

NearestIndex::NearestIndex(const std::vector<TRGBQuad>& table) : table_(table) {}

// The packed table and the cache are built on the first call. The cache is direct-mapped, so a
// miss overwrites its slot. The search keeps the first colour at the smallest squared distance and
// stops at an exact match. An empty table yields index 0.
uint8_t NearestIndex::operator()(uint32_t quad) {
    if (keys_.empty()) {
        colors_.reserve(table_.size());
        for (const TRGBQuad& e : table_) colors_.push_back(QuadOf(e));
        keys_.assign(kSlots, 0xFFFFFFFF);  // never a key: keys have a zero top byte
        values_.assign(kSlots, 0);
    }
    quad &= kRGBMask;
    const size_t slot = ((quad * 2654435761u) >> 20) & (kSlots - 1);
    if (keys_[slot] == quad) return values_[slot];
    int best = 0, bestDistance = INT32_MAX;
    const int r = (quad >> 16) & 0xFF, g = (quad >> 8) & 0xFF, b = quad & 0xFF;
    for (size_t i = 0; i < colors_.size(); ++i) {
        const uint32_t c = colors_[i];
        const int dr = static_cast<int>((c >> 16) & 0xFF) - r, dg = static_cast<int>((c >> 8) & 0xFF) - g,
                  db = static_cast<int>(c & 0xFF) - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    keys_[slot] = quad;
    values_[slot] = static_cast<uint8_t>(best);
    return values_[slot];
}

// 1-bit pixels run from the most significant bit and 4-bit pixels from the high nibble; 16 and
// 24-bit values are little-endian. Any other depth reads four bytes.
uint32_t GetRaw(const uint8_t* row, int x, int bits) {
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    case 8: return row[x];
    case 16: return row[2 * x] | (row[2 * x + 1] << 8);
    case 24: {
        const uint8_t* p = row + 3 * x;
        return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
    default: {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

// For 1 and 4 bits only the pixel's own bits of the shared byte change.
void PutRaw(uint8_t* row, int x, int bits, uint32_t value) {
    switch (bits) {
    case 1: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((value & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
        break;
    }
    case 4: {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (value & 0x0F))
                    : static_cast<uint8_t>((b & 0x0F) | ((value & 0x0F) << 4));
        break;
    }
    case 8: row[x] = static_cast<uint8_t>(value); break;
    case 16:
        row[2 * x] = static_cast<uint8_t>(value);
        row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
        break;
    case 24: {
        uint8_t* p = row + 3 * x;
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        break;
    }
    default: std::memcpy(row + 4 * x, &value, 4); break;
    }
}

uint32_t Reader::operator()(const uint8_t* row, int x) const {
    const uint32_t v = GetRaw(row, x, bits);
    // An index past the table's end reads as 0.
    if (bits <= 8) return v < table->size() ? QuadOf((*table)[v]) : 0;
    if (bits == 16) {
        // Blue is in the low bits. Each field is widened to 8 bits, in 5-6-5 or 5-5-5 layout.
        if (is565) return Expand5(v & 31) | (Expand6((v >> 5) & 63) << 8) | (Expand5(v >> 11) << 16);
        return Expand5(v & 31) | (Expand5((v >> 5) & 31) << 8) | (Expand5((v >> 10) & 31) << 16);
    }
    return v;
}

// Truncation keeps the top bits of each channel; red 0xFF becomes 31. Depths above 16 store the
// packed value unchanged.
uint32_t Writer::Encode(uint32_t quad) const {
    if (bits <= 8) return (*nearest)(quad);
    if (bits == 16) {
        const uint32_t r = (quad >> 16) & 0xFF, g = (quad >> 8) & 0xFF, b = quad & 0xFF;
        return is565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3) : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    }
    return quad;
}

}  // namespace pixels

using namespace pixels;

// pf15bit is stored in 16 bits and pfDevice in 32. The result 0 for pfCustom is what callers
// reject as an invalid format.
int BitsPerPixelOf(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit: return 32;
    case TPixelFormat::pfCustom: break;
    }
    return 0;
}

TPixelFormat PixelFormatOfBits(int bits) {
    switch (bits) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 15: return TPixelFormat::pf15bit;
    case 16: return TPixelFormat::pf16bit;
    case 24: return TPixelFormat::pf24bit;
    case 32: return TPixelFormat::pf32bit;
    default: return TPixelFormat::pfCustom;
    }
}

// ---------------------------------------------------------------------------

namespace {

// Blocks from kMapThreshold up are mapped, and from kHugePage up they are advised for huge pages.
constexpr size_t kMapThreshold = 1 << 20;
constexpr size_t kHugePage = 2 << 20;

// Only 1, 4 and 8 bits get a table; every other depth gets an empty one.
std::vector<TRGBQuad> StandardTable(int bits) {
    std::vector<TRGBQuad> table;
    auto add = [&](const TPaletteEntry& e) { table.push_back({e.peBlue, e.peGreen, e.peRed, 0}); };
    const auto& system = DefaultPaletteEntries();
    if (bits == 1) {
        add(system[0]);
        add(system[19]);
    } else if (bits == 4) {
        // The 16 VGA colours: the system colours without the four "extra" ones.
        for (int i = 0; i < 8; ++i) add(system[static_cast<size_t>(i)]);
        for (int i = 12; i < 20; ++i) add(system[static_cast<size_t>(i)]);
    } else if (bits == 8) {
        for (const auto& e : system) add(e);
    }
    return table;
}

bool IsIndexed(int bits) { return bits <= 8; }

}  // namespace

// The last few large blocks freed, kept for the next large pictures: a GIF
// holds a frame bitmap and a composite of one size, an animation its painter's
// buffers, and they are freed and made again together. Blocks past
// kSpareLimit go back to the kernel at once, and so do the oldest spares
// beyond kSpareBlocks or kSpareLimit in all.
namespace {

constexpr size_t kSpareLimit = size_t{256} << 20;
constexpr size_t kSpareBlocks = 4;

struct SpareBlocks {
    struct Block {
        uint8_t* data = nullptr;
        size_t capacity = 0;
    };
    std::mutex mutex;
    std::array<Block, kSpareBlocks> blocks;  // the oldest first
    size_t count = 0, total = 0;

    // The smallest block that serves the request without oversizing it by half.
    Block Take(size_t size) {
        std::lock_guard lock(mutex);
        size_t best = count;
        for (size_t i = 0; i < count; ++i) {
            const size_t c = blocks[i].capacity;
            if (c >= size && c - size <= size / 2 && (best == count || c < blocks[best].capacity)) best = i;
        }
        if (best == count) return {};
        const Block block = blocks[best];
        std::move(blocks.begin() + static_cast<std::ptrdiff_t>(best) + 1,
                  blocks.begin() + static_cast<std::ptrdiff_t>(count),
                  blocks.begin() + static_cast<std::ptrdiff_t>(best));
        --count;
        total -= block.capacity;
        return block;
    }

    // The oldest spares are evicted until there is room, so the given block is always kept. The
    // unmapping happens after the lock is released.
    void Give(uint8_t* data, size_t capacity) {
        std::array<Block, kSpareBlocks> evicted;
        size_t evictedCount = 0;
        {
            std::lock_guard lock(mutex);
            while (count > 0 && (count == kSpareBlocks || total + capacity > kSpareLimit)) {
                evicted[evictedCount++] = blocks[0];
                total -= blocks[0].capacity;
                std::move(blocks.begin() + 1, blocks.begin() + static_cast<std::ptrdiff_t>(count), blocks.begin());
                --count;
            }
            blocks[count++] = {data, capacity};
            total += capacity;
        }
        for (size_t i = 0; i < evictedCount; ++i) ::munmap(evicted[i].data, evicted[i].capacity);
    }
};

SpareBlocks& Spares() {
    static SpareBlocks spares;
    return spares;
}

}  // namespace

// The source keeps its mapped_ flag, but with a null pointer its Free does nothing.
TPixelBuffer::TPixelBuffer(TPixelBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), mapped_(other.mapped_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        mapped_ = other.mapped_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

// A fresh anonymous mapping already reads as zero, so only a reused spare needs memset, and only
// when zero is asked for. calloc zeroes in every case.
void TPixelBuffer::Allocate(size_t size, bool zero) {
    Free();
    if (size == 0) return;
    if (size >= kMapThreshold) {
        const SpareBlocks::Block spare = Spares().Take(size);
        if (spare.data) {
            data_ = spare.data;
            capacity_ = spare.capacity;
            if (zero) std::memset(data_, 0, size);
        } else {
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw EOutOfMemory("Out of memory");
            if (size >= kHugePage) ::madvise(p, size, MADV_HUGEPAGE);
            data_ = static_cast<uint8_t*>(p);
            capacity_ = size;
        }
        mapped_ = true;
    } else {
        data_ = static_cast<uint8_t*>(std::calloc(size, 1));
        if (!data_) throw EOutOfMemory("Out of memory");
        mapped_ = false;
    }
    size_ = size;
}

void TPixelBuffer::Free() {
    if (data_ && mapped_) {
        if (capacity_ <= kSpareLimit)
            Spares().Give(data_, capacity_);
        else
            ::munmap(data_, capacity_);
    } else if (data_) {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
}

// ---------------------------------------------------------------------------

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height, TPixelFormat format) { NewImage(width, height, format); }

TBitmap::~TBitmap() {
    if (canvas_) canvas_->Detach();
}

// Rows are padded to 32 bits: 10 pixels at 24 bits are 240 bits, giving 32 bytes. The new buffer
// replaces pixels_ only after allocation succeeds, so a throw leaves the old picture.
void TBitmap::Allocate(int width, int height, TPixelFormat format, bool zero) {
    const int bits = BitsPerPixelOf(format);
    if (width < 0 || height < 0 || bits == 0) throw EInvalidGraphicOperation(SInvalidBitmap);
    if (static_cast<int64_t>(width) * height > kMaxBitmapPixels) throw EOutOfResources(SOutOfResources);
    const int64_t rowBytes = ((static_cast<int64_t>(width) * bits + 31) / 32) * 4;
    TPixelBuffer buffer;
    buffer.Allocate(static_cast<size_t>(rowBytes * height), zero);
    pixels_ = std::move(buffer);
    width_ = width;
    height_ = height;
    format_ = format;
    handleType_ = format == TPixelFormat::pfDevice ? TBitmapHandleType::bmDDB : TBitmapHandleType::bmDIB;
    rowBytes_ = static_cast<int>(rowBytes);
}

void TBitmap::NewImage(int width, int height, TPixelFormat format, bool zeroFill) {
    Allocate(width, height, format, zeroFill);
    const size_t used = static_cast<size_t>((static_cast<int64_t>(width) * BitsPerPixelOf(format) + 7) / 8);
    // Without zero fill, the padding at the end of each row is still cleared.
    if (!zeroFill && used < static_cast<size_t>(rowBytes_))
        for (int y = 0; y < height; ++y)
            std::memset(pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes_) + used, 0,
                        static_cast<size_t>(rowBytes_) - used);
    colors_ = StandardTable(BitsPerPixelOf(format));
    palette_.reset();
    rleSource_.clear();
    Changed();
}

void TBitmap::SetWidth(int value) { SetSize(value, height_); }
void TBitmap::SetHeight(int value) { SetSize(width_, value); }

// Resizing keeps the top-left part of the picture; new pixels are zero.
void TBitmap::SetSize(int width, int height) {
    if (width == width_ && height == height_) return;
    TPixelBuffer old = std::move(pixels_);
    const int oldWidth = width_, oldHeight = height_, oldRowBytes = rowBytes_;
    try {
        Allocate(width, height, format_);
    } catch (...) {
        pixels_ = std::move(old);
        throw;
    }
    const int bits = BitsPerPixelOf(format_);
    const int rows = std::min(height, oldHeight), cols = std::min(width, oldWidth);
    const size_t bytes = static_cast<size_t>((static_cast<int64_t>(cols) * bits + 7) / 8);
    for (int y = 0; y < rows && bytes > 0; ++y) {
        const uint8_t* src = old.data() + static_cast<size_t>(oldHeight - 1 - y) * static_cast<size_t>(oldRowBytes);
        uint8_t* dst = ScanLine(y);
        std::memcpy(dst, src, bytes);
        // A partial last byte of a narrower copy must not bring old pixels along.
        const int spare = static_cast<int>(bytes * 8) - cols * bits;
        // Example: 5 pixels at 1 bit copy one byte with 3 spare bits, and the mask 0xF8 keeps only
        // the top five.
        if (spare > 0 && cols < oldWidth) dst[bytes - 1] &= static_cast<uint8_t>(0xFF << spare);
    }
    // An indexed bitmap with no colours gets the standard table for its depth.
    if (IsIndexed(bits) && colors_.empty()) colors_ = StandardTable(bits);
    Changed();
}

// The palette is built once and cached until the colours change.
HPALETTE TBitmap::Palette() const {
    if (colors_.empty()) return nullptr;
    if (!palette_) {
        std::vector<TPaletteEntry> entries;
        entries.reserve(colors_.size());
        for (const TRGBQuad& c : colors_) entries.push_back({c.rgbRed, c.rgbGreen, c.rgbBlue, 0});
        palette_ = CreatePalette(std::move(entries));
    }
    return palette_;
}

void TBitmap::SetPalette(HPALETTE palette) {
    std::vector<TRGBQuad> colors;
    if (palette)
        for (const TPaletteEntry& e : palette->palPalEntry) colors.push_back({e.peBlue, e.peGreen, e.peRed, 0});
    SetColorTable(std::move(colors));
}

// Indexed formats keep at most 2^bits colours, others at most 256.
void TBitmap::SetColorTable(std::vector<TRGBQuad> colors) {
    const int bits = BitsPerPixel();
    const size_t limit = IsIndexed(bits) ? size_t{1} << bits : 256;
    if (colors.size() > limit) colors.resize(limit);
    colors_ = std::move(colors);
    palette_.reset();
    PaletteModified = true;
    Changed();
}

// When the depth and the 5-6-5 layout stay the same, only the format label changes. pf15bit and
// pf16bit differ in layout, so they are converted.
void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == format_) return;
    const int newBits = BitsPerPixelOf(format);
    if (newBits == 0) throw EInvalidGraphicOperation(SInvalidBitmap);
    const int oldBits = BitsPerPixel();
    const bool old565 = format_ == TPixelFormat::pf16bit;
    if (oldBits == newBits && old565 == (format == TPixelFormat::pf16bit)) {
        // pfDevice and pf32bit share their storage.
        format_ = format;
        handleType_ = format == TPixelFormat::pfDevice ? TBitmapHandleType::bmDDB : TBitmapHandleType::bmDIB;
        Changed();
        return;
    }
    std::vector<TRGBQuad> table;
    // The current colours are kept unless they are empty or too many for the new depth.
    if (IsIndexed(newBits)) {
        table = colors_;
        if (table.empty() || table.size() > (size_t{1} << newBits)) table = StandardTable(newBits);
    }
    TBitmap converted;
    converted.Allocate(width_, height_, format);
    // Widening an indexed format copies indexes as they are. Every other change reads each pixel
    // as a colour and encodes it again, which maps it to the nearest colour for indexed targets.
    const bool keepIndexes = IsIndexed(oldBits) && IsIndexed(newBits) && newBits > oldBits;
    const RowReader read(oldBits, old565, colors_);
    NearestIndex nearest(table);
    const Writer write{newBits, format == TPixelFormat::pf16bit, &nearest};
    std::vector<uint32_t> values(static_cast<size_t>(width_));
    for (int y = 0; y < height_; ++y) {
        const uint8_t* src = ScanLine(y);
        uint8_t* dst = converted.ScanLine(y);
        if (keepIndexes) {
            GetRawRow(src, 0, width_, oldBits, values.data());
        } else {
            read(src, 0, width_, values.data());
            if (newBits <= 16)
                for (uint32_t& v : values) v = write.Encode(v);
        }
        PutRawRow(dst, 0, width_, newBits, values.data());
    }
    pixels_ = std::move(converted.pixels_);
    rowBytes_ = converted.rowBytes_;
    format_ = format;
    handleType_ = converted.handleType_;
    colors_ = std::move(table);
    palette_.reset();
    Changed();
}

void TBitmap::SetHandleType(TBitmapHandleType type) {
    if (type == handleType_) return;
    SetPixelFormat(type == TBitmapHandleType::bmDDB ? TPixelFormat::pfDevice : TPixelFormat::pf32bit);
}

// Writing through the returned row may change the pixels, so the RLE source is dropped.
uint8_t* TBitmap::ScanLine(int row) {
    rleSource_.clear();
    return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(row));
}

const uint8_t* TBitmap::ScanLine(int row) const {
    if (row < 0 || row >= height_) throw EInvalidGraphicOperation(SScanLine);
    // Row 0 is the top of the picture and lies last in the buffer.
    return pixels_.data() + static_cast<size_t>(height_ - 1 - row) * static_cast<size_t>(rowBytes_);
}

uint8_t* TBitmap::Bits() {
    rleSource_.clear();
    return pixels_.data();
}

TColor TBitmap::GetPixel(int x, int y) const {
    // A point outside the bitmap reads as clNone.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return clNone;
    const Reader read{BitsPerPixel(), format_ == TPixelFormat::pf16bit, &colors_};
    return ColorOf(read(ScanLine(y), x));
}

void TBitmap::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // The nearest-colour cache lives only for this call.
    NearestIndex nearest(colors_);
    const Writer write{BitsPerPixel(), format_ == TPixelFormat::pf16bit, &nearest};
    write(ScanLine(y), x, QuadOf(color));
}

TCanvas& TBitmap::Canvas() {
    if (!canvas_) canvas_ = std::make_unique<TCanvas>(this);
    return *canvas_;
}

// Transparency settings do not touch the pixels, so an RLE source stays valid.
void TBitmap::KeepTransparencySettings(const std::function<void()>& change) {
    // The bytes are moved out so that a Changed call inside change clears nothing; they are put
    // back afterwards.
    std::vector<uint8_t> source = std::move(rleSource_);
    change();
    rleSource_ = std::move(source);
}

void TBitmap::SetTransparent(bool value) {
    KeepTransparencySettings([&] { TGraphic::SetTransparent(value); });
}

TColor TBitmap::TransparentColor() const {
    if (transparentMode_ == TTransparentMode::tmFixed) return transparentColor_;
    if (Empty()) return clNone;
    // Outside fixed mode, the colour is the pixel at the bottom-left corner.
    return GetPixel(0, height_ - 1);
}

void TBitmap::SetTransparentColor(TColor color) {
    KeepTransparencySettings([&] {
        transparentColor_ = color;
        transparentMode_ = TTransparentMode::tmFixed;
        TGraphic::Changed();
    });
}

void TBitmap::SetTransparentMode(TTransparentMode mode) {
    if (mode == transparentMode_) return;
    KeepTransparencySettings([&] {
        // Switching to fixed mode captures the colour the automatic mode gives at that moment.
        if (mode == TTransparentMode::tmFixed)
            transparentColor_ = TransparentColor();
        else
            transparentColor_ = clNone;
        transparentMode_ = mode;
        TGraphic::Changed();
    });
}

std::unique_ptr<TBitmap> TBitmap::MaskHandle() const {
    auto mask = std::make_unique<TBitmap>(width_, height_, TPixelFormat::pf1bit);
    const TColor key = TransparentColor();
    // With no key colour or no pixels, the mask is returned as it was made.
    if (key == clNone || Empty()) return mask;
    const uint32_t keyQuad = QuadOf(key);
    const RowReader read(BitsPerPixel(), format_ == TPixelFormat::pf16bit, colors_);
    std::vector<uint32_t> quads(static_cast<size_t>(width_));
    for (int y = 0; y < height_; ++y) {
        read(ScanLine(y), 0, width_, quads.data());
        uint8_t* dst = mask->ScanLine(y);
        for (int x = 0; x < width_; ++x)
            if ((quads[static_cast<size_t>(x)] & kRGBMask) == keyQuad)
                dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return mask;
}

void TBitmap::Release() {
    pixels_.Free();
    width_ = height_ = rowBytes_ = 0;
    colors_.clear();
    palette_.reset();
    rleSource_.clear();
    Changed();
}

void TBitmap::Changed() {
    rleSource_.clear();
    TGraphic::Changed();
}

// The palette handle is rebuilt lazily, and Changed is left to the caller.
void TBitmap::CopyPixelsFrom(const TBitmap& source) {
    TPixelBuffer buffer;
    buffer.Allocate(source.pixels_.size(), false);
    if (!source.pixels_.empty()) std::memcpy(buffer.data(), source.pixels_.data(), source.pixels_.size());
    pixels_ = std::move(buffer);
    width_ = source.width_;
    height_ = source.height_;
    format_ = source.format_;
    handleType_ = source.handleType_;
    rowBytes_ = source.rowBytes_;
    colors_ = source.colors_;
    palette_.reset();
}

// Another bitmap is copied whole, with its transparency settings and, while
// it is unchanged, the RLE bytes it was loaded from; nothing gives an empty
// bitmap; other classes copy themselves into the bitmap.
void TBitmap::CopyFrom(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        Release();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        CopyPixelsFrom(*bitmap);
        transparentColor_ = bitmap->transparentColor_;
        transparentMode_ = bitmap->transparentMode_;
        TGraphic::SetTransparent(bitmap->Transparent());
        Changed();
        // The RLE bytes are copied after Changed, since Changed clears them.
        rleSource_ = bitmap->rleSource_;
        return;
    }
    source->CopyInto(this);
}

}  // namespace tsk

/*
 * Builds GIF test inputs byte by byte and gives the tests small file, corpus and bitmap helpers.
 * LiteralCodes turns pixel indices into an LZW code stream through CodeWriter, which packs codes
 * least significant bit first. ImageData puts the minimum code size in front and cuts the codes
 * into sub-blocks with SubBlocks. GifBuilder appends header, extensions, image descriptors and
 * trailer to one growing byte vector, and each of its methods returns the builder so calls chain
 * in file order. The remaining functions load bytes into a picture, record its warnings, read and
 * list files, compute CRC-32 and make 24-bit bitmaps.
 */
#include "GifTestUtil.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tsk::test {

CodeWriter& CodeWriter::Code(unsigned code, int bits) {
    // New code bits go above the held_ bits already waiting; e.g. with held_ 3, a 5-bit code fills
    // bits 3 to 7, so 8 bits are held and one byte is emitted.
    acc_ |= code << held_;
    held_ += bits;
    // Whole bytes leave from the low end, so at most 7 bits stay in acc_ between calls.
    while (held_ >= 8) {
        bytes_.push_back(static_cast<uint8_t>(acc_));
        acc_ >>= 8;
        held_ -= 8;
    }
    return *this;
}

Bytes CodeWriter::Finish() {
    // The partial byte's unused high bits are already zero because acc_ was shifted down; acc_ and
    // held_ are then reset so the bit state starts fresh.
    if (held_ > 0) bytes_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    held_ = 0;
    return std::move(bytes_);
}

// Each chunk gets a length byte; e.g. 300 bytes with blockSize 255 give 255 and 255 bytes, then 45
// and 45 bytes, then 0 when terminate is set. Empty data yields only the terminator.
Bytes SubBlocks(const Bytes& data, size_t blockSize, bool terminate) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        const size_t n = std::min(blockSize, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    }
    if (terminate) out.push_back(0);
    return out;
}

Bytes LiteralCodes(const Bytes& pixels, int minCodeSize) {
    const unsigned clear = 1u << minCodeSize;
    const int bits = minCodeSize + 1;
    // After a clear, the first literal makes no entry; each further one does,
    // and the codes widen when the next entry reaches twice the clear code.
    const size_t perGroup = std::max<size_t>(1, clear >= 2 ? clear - 2 : 1);
    CodeWriter w;
    // Each group starts with a clear code, so the table is reset before codes would widen and
    // every code fits in minCodeSize + 1 bits; e.g. minCodeSize 2 gives clear 4, width 3 and
    // perGroup 2, so pixels {0,1,2,3} give clear,0,1,clear,2,3,end.
    for (size_t at = 0; at < pixels.size(); at += perGroup) {
        w.Code(clear, bits);
        for (size_t i = at; i < std::min(pixels.size(), at + perGroup); ++i) w.Code(pixels[i], bits);
    }
    // The end code keeps the same width because no group grows the table far enough to widen it.
    w.Code(clear + 1, bits);
    return w.Finish();
}

Bytes ImageData(int minCodeSize, const Bytes& codes, size_t blockSize) {
    // The minimum code size byte comes first and is not put into a sub-block.
    Bytes out{static_cast<uint8_t>(minCodeSize)};
    const Bytes blocks = SubBlocks(codes, blockSize);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

namespace {

void PutWord(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Finds the smallest n with 2^(n+1) >= entries, the table-size field; e.g. 16 entries give 3 and 4
// entries give 1.
int SizeField(int entries) {
    int n = 0;
    while ((2 << n) < entries) ++n;
    return n;
}

// Entry i is grey (i, i, i), so a pixel's index equals its decoded channel value, which is what
// the tests compare.
void PutGreyTable(Bytes& b, int entries) {
    for (int i = 0; i < entries; ++i)
        for (int c = 0; c < 3; ++c) b.push_back(static_cast<uint8_t>(i));
}

}  // namespace

GifBuilder& GifBuilder::Header(int width, int height, int globalEntries, const char* signature) {
    bytes_.insert(bytes_.end(), signature, signature + 6);
    PutWord(bytes_, width);
    PutWord(bytes_, height);
    // 0x80 marks a global table present, with its size field in the low three bits; colour
    // resolution and the sort flag stay zero.
    bytes_.push_back(static_cast<uint8_t>(globalEntries > 0 ? 0x80 | SizeField(globalEntries) : 0));
    bytes_.push_back(0);  // background index
    bytes_.push_back(0);  // aspect ratio
    PutGreyTable(bytes_, globalEntries);
    return *this;
}

GifBuilder& GifBuilder::Raw(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(static_cast<uint8_t>(b));
    return *this;
}

GifBuilder& GifBuilder::Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder& GifBuilder::GraphicControl(int packed, int delay, int transparentIndex) {
    // Extension introducer 0x21, graphic control label 0xF9 and block size 4, then the packed
    // flags, the delay as a little-endian word, the transparent index and the block terminator.
    Raw({0x21, 0xF9, 4, packed});
    PutWord(bytes_, delay);
    return Raw({transparentIndex, 0});
}

GifBuilder& GifBuilder::Comment(const std::vector<std::string>& lines) {
    // Each line becomes its own sub-block, whose length byte is the line's size.
    Raw({0x21, 0xFE});
    for (const std::string& line : lines) {
        bytes_.push_back(static_cast<uint8_t>(line.size()));
        bytes_.insert(bytes_.end(), line.begin(), line.end());
    }
    return Raw({0});
}

GifBuilder& GifBuilder::Image(int left, int top, int width, int height, bool interlaced, int localEntries,
                              const Bytes& imageData) {
    bytes_.push_back(0x2C);
    PutWord(bytes_, left);
    PutWord(bytes_, top);
    PutWord(bytes_, width);
    PutWord(bytes_, height);
    // 0x80 flags a local table with its size field; 0x40 flags interlacing.
    bytes_.push_back(
        static_cast<uint8_t>((localEntries > 0 ? 0x80 | SizeField(localEntries) : 0) | (interlaced ? 0x40 : 0)));
    PutGreyTable(bytes_, localEntries);
    return Raw(imageData);
}

GifBuilder& GifBuilder::Trailer() { return Raw({0x3B}); }

void LoadBytes(TGIFImage& image, const Bytes& bytes) {
    TMemoryStream stream(bytes);
    image.LoadFromStream(stream);
}

WarningLog::WarningLog(TGIFImage& image) {
    // The handler captures this, so the log has to stay alive while the picture may still report
    // warnings.
    image.OnGIFWarning = [this](TGIFObject* sender, uint8_t, const std::string& message) {
        Senders.push_back(sender);
        Messages.push_back(message);
    };
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector because the stream reads nothing.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string CorpusDir() {
    namespace fs = std::filesystem;
#ifdef TSK_CORPUS_DIR
    // The folder comes from a build definition and is returned only when it exists.
    if (fs::is_directory(TSK_CORPUS_DIR)) return TSK_CORPUS_DIR;
#endif
    return {};
}

std::vector<std::string> FilesBelow(const std::string& folder, const std::string& extension) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path().string());
    // Sorting makes the order independent of the directory iteration order.
    std::sort(files.begin(), files.end());
    return files;
}

uint32_t Crc32(const Bytes& data, uint32_t crc) {
    // zlib's crc32 continues from crc, so calls can be chained over pieces of data.
    return static_cast<uint32_t>(crc32(crc, data.data(), static_cast<uInt>(data.size())));
}

std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const std::vector<RGB3>& pixels) {
    auto bmp = std::make_unique<TBitmap>(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bmp->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const RGB3& p = pixels[static_cast<size_t>(y * width + x)];
            // The 24-bit rows are written blue, green, red, so the RGB3 fields go in reverse
            // order.
            row[3 * x] = p.b;
            row[3 * x + 1] = p.g;
            row[3 * x + 2] = p.r;
        }
    }
    return bmp;
}

}  // namespace tsk::test

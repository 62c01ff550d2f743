// Helpers of the GIF tests: GIF files built byte by byte, LZW code streams
// written code by code, warnings collected, and the corpus folder (giflib, the
// oracle, is in GiflibOracle.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Bitmap.h"
#include "GIFImage.h"

namespace tsk::test {

using Bytes = std::vector<uint8_t>;

// Codes packed least significant bit first, at the widths the caller gives.
class CodeWriter {
public:
    CodeWriter& Code(unsigned code, int bits);
    Bytes Finish();  // pads the last byte with zeros

private:
    Bytes bytes_;
    uint32_t acc_ = 0;
    int held_ = 0;
};

// Data sub-blocks of at most blockSize bytes and the terminator.
Bytes SubBlocks(const Bytes& data, size_t blockSize = 255, bool terminate = true);

// A valid code stream of literal codes only: a clear code before the table
// would make the codes wider, the end code last. The minimum code size byte is
// not included.
Bytes LiteralCodes(const Bytes& pixels, int minCodeSize);

// Image data: the minimum code size, then the codes in sub-blocks.
Bytes ImageData(int minCodeSize, const Bytes& codes, size_t blockSize = 255);

// A GIF file built block by block.
class GifBuilder {
public:
    // Signature, logical screen and a global table of globalEntries grey
    // levels (0: none; else a power of two, entry i = (i, i, i)).
    GifBuilder& Header(int width, int height, int globalEntries, const char* signature = "GIF89a");
    GifBuilder& Raw(std::initializer_list<int> bytes);
    GifBuilder& Raw(const Bytes& bytes);
    GifBuilder& GraphicControl(int packed, int delay, int transparentIndex);
    GifBuilder& Comment(const std::vector<std::string>& lines);
    // An image descriptor, a local table of localEntries grey levels (0: none)
    // and the given image data.
    GifBuilder& Image(int left, int top, int width, int height, bool interlaced, int localEntries,
                      const Bytes& imageData);
    GifBuilder& Trailer();
    const Bytes& Data() const { return bytes_; }

private:
    Bytes bytes_;
};

// Loads bytes into a picture from a memory stream.
void LoadBytes(TGIFImage& image, const Bytes& bytes);

// Collects the messages of a picture's warnings.
struct WarningLog {
    explicit WarningLog(TGIFImage& image);
    std::vector<std::string> Messages;
    std::vector<TGIFObject*> Senders;
};

Bytes ReadFile(const std::string& path);
// The corpus folder, or empty when it is not there.
std::string CorpusDir();
// Files below folder (recursively) with the extension, sorted.
std::vector<std::string> FilesBelow(const std::string& folder, const std::string& extension);

// CRC-32 (zlib's), continuing from crc.
uint32_t Crc32(const Bytes& data, uint32_t crc = 0);

// A 24-bit bitmap of width x height colours given row by row, top first.
struct RGB3 {
    uint8_t r, g, b;
    bool operator==(const RGB3&) const = default;
    bool operator<(const RGB3& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};
std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const std::vector<RGB3>& pixels);
// The stored index of an 8-bit bitmap's pixel.
inline uint8_t IndexAt(TBitmap& bmp, int x, int y) { return bmp.ScanLine(y)[x]; }

}  // namespace tsk::test

// giflib, the independent oracle of the GIF tests: it decodes what the writer
// produces and what the corpus holds, and encodes pictures for the reader.
#pragma once

#include <cstdint>
#include <vector>

namespace tsk::test {

// A one-frame GIF around image data (minimum code size byte, sub-blocks,
// terminator) with a grey global table of 2^tableBits entries.
inline std::vector<uint8_t> WrapImageData(int width, int height, int tableBits, bool interlaced,
                                          const std::vector<uint8_t>& imageData) {
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&f](int v) {
        f.push_back(static_cast<uint8_t>(v & 0xFF));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    f.push_back(static_cast<uint8_t>(0x80 | (tableBits - 1) << 4 | (tableBits - 1)));
    f.push_back(0);
    f.push_back(0);
    for (int i = 0; i < (1 << tableBits); ++i)
        for (int c = 0; c < 3; ++c) f.push_back(static_cast<uint8_t>(i));
    f.push_back(0x2C);
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    f.push_back(interlaced ? 0x40 : 0x00);
    f.insert(f.end(), imageData.begin(), imageData.end());
    f.push_back(0x3B);
    return f;
}

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<uint8_t> pixels;  // rows from the top, interlacing undone
    std::vector<uint8_t> colors;  // the active table as RGB triples
    int transparent = -1;
};

struct GifDecoded {
    int screenWidth = 0, screenHeight = 0;
    std::vector<uint8_t> globalColors;
    std::vector<GifFrame> frames;
};

// Decodes every frame with giflib; throws std::runtime_error on any error.
GifDecoded DecodeWithGiflib(const std::vector<uint8_t>& file);

// Encodes one frame with a global table of 2^colorBits grey levels; the rows
// are given top to bottom and written interlaced when asked.
std::vector<uint8_t> GiflibEncode(int width, int height, const std::vector<uint8_t>& pixels, int colorBits,
                                  bool interlaced = false);

}  // namespace tsk::test

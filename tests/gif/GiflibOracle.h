// Test-only: wraps encoded image data into a GIF file and decodes GIF files
// with giflib, the independent oracle for everything the writer produces.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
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
inline GifDecoded DecodeWithGiflib(const std::vector<uint8_t>& file) {
    struct Source {
        const std::vector<uint8_t>* bytes;
        size_t pos;
    } src{&file, 0};
    auto reader = [](GifFileType* gif, GifByteType* buf, int n) -> int {
        auto* s = static_cast<Source*>(gif->UserData);
        const size_t left = s->bytes->size() - s->pos;
        const size_t take = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
        std::memcpy(buf, s->bytes->data() + s->pos, take);
        s->pos += take;
        return static_cast<int>(take);
    };
    int error = 0;
    GifFileType* gif = DGifOpen(&src, reader, &error);
    if (gif == nullptr) throw std::runtime_error(GifErrorString(error));
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e;
            DGifCloseFile(g, &e);
        }
    } closer{gif};
    if (DGifSlurp(gif) != GIF_OK) throw std::runtime_error(GifErrorString(gif->Error));
    GifDecoded out;
    out.screenWidth = gif->SWidth;
    out.screenHeight = gif->SHeight;
    if (gif->SColorMap)
        for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
            const GifColorType& c = gif->SColorMap->Colors[i];
            out.globalColors.insert(out.globalColors.end(), {c.Red, c.Green, c.Blue});
        }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& si = gif->SavedImages[i];
        GifFrame fr;
        fr.left = si.ImageDesc.Left;
        fr.top = si.ImageDesc.Top;
        fr.width = si.ImageDesc.Width;
        fr.height = si.ImageDesc.Height;
        fr.interlaced = si.ImageDesc.Interlace;
        // DGifSlurp undoes interlacing itself.
        fr.pixels.assign(si.RasterBits, si.RasterBits + static_cast<size_t>(fr.width) * fr.height);
        const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
        if (map)
            for (int c = 0; c < map->ColorCount; ++c)
                fr.colors.insert(fr.colors.end(), {map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) fr.transparent = gcb.TransparentColor;
        out.frames.push_back(std::move(fr));
    }
    return out;
}

}  // namespace tsk::test

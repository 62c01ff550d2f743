/*
 * Runs giflib over in-memory byte vectors so the tests have an independent GIF reader and writer.
 * MemoryIO holds the buffers and the read position, and the read and write callbacks reach it
 * through giflib's UserData pointer. DecodeWithGiflib slurps a whole file and copies the screen
 * size, the global table and each frame's rectangle, pixels, active colour table and transparent
 * index into plain structs. GiflibEncode writes a single frame with a grey palette and feeds the
 * rows in interlace pass order when asked.
 */
#include "GiflibOracle.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tsk::test {

namespace {

using Bytes = std::vector<uint8_t>;

struct MemoryIO {
    Bytes* out = nullptr;
    const Bytes* in = nullptr;
    size_t pos = 0;
};

int WriteToMemory(GifFileType* gif, const GifByteType* data, int length) {
    auto* io = static_cast<MemoryIO*>(gif->UserData);
    io->out->insert(io->out->end(), data, data + length);
    return length;
}

int ReadFromMemory(GifFileType* gif, GifByteType* data, int length) {
    auto* io = static_cast<MemoryIO*>(gif->UserData);
    // Reads past the end return fewer bytes, and 0 at the end, which giflib sees as a short read.
    const size_t n = std::min(static_cast<size_t>(length), io->in->size() - io->pos);
    std::memcpy(data, io->in->data() + io->pos, n);
    io->pos += n;
    return static_cast<int>(n);
}

// giflib has no text for some of its codes.
[[noreturn]] void Fail(int error) {
    const char* text = GifErrorString(error);
    throw std::runtime_error(text ? text : "giflib error " + std::to_string(error));
}

}  // namespace

GifDecoded DecodeWithGiflib(const Bytes& file) {
    MemoryIO io{nullptr, &file};
    int error = 0;
    GifFileType* gif = DGifOpen(&io, ReadFromMemory, &error);
    if (gif == nullptr) Fail(error);
    // Closes the file on every exit once it is open, including the throw from Fail when DGifSlurp
    // fails.
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e;
            DGifCloseFile(g, &e);
        }
    } closer{gif};
    // DGifSlurp reads every frame and its extensions into SavedImages before anything is copied
    // out.
    if (DGifSlurp(gif) != GIF_OK) Fail(gif->Error);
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
        if (si.RasterBits != nullptr)
            fr.pixels.assign(si.RasterBits, si.RasterBits + static_cast<size_t>(fr.width) * fr.height);
        // A frame's own table takes precedence over the global one; with neither, colors stays
        // empty.
        const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
        if (map)
            for (int c = 0; c < map->ColorCount; ++c)
                fr.colors.insert(fr.colors.end(), {map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
        GraphicsControlBlock gcb;
        // Only a successful lookup overwrites the -1 default of transparent.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) fr.transparent = gcb.TransparentColor;
        out.frames.push_back(std::move(fr));
    }
    return out;
}

Bytes GiflibEncode(int width, int height, const Bytes& pixels, int colorBits, bool interlaced) {
    Bytes out;
    MemoryIO io{&out};
    int error = 0;
    GifFileType* gif = EGifOpen(&io, WriteToMemory, &error);
    // If giflib cannot open the writer, the result is an empty vector rather than an exception.
    if (gif == nullptr) return {};
    const int colors = 1 << colorBits;
    ColorMapObject* map = GifMakeMapObject(colors, nullptr);
    for (int i = 0; i < colors; ++i) {
        // Spreads the levels evenly over 0..255; e.g. colorBits 2 gives 0, 85, 170 and 255. The
        // max(1, ...) keeps colorBits 0 from dividing by zero.
        const auto v = static_cast<GifByteType>(i * 255 / std::max(1, colors - 1));
        map->Colors[i] = {v, v, v};
    }
    EGifPutScreenDesc(gif, width, height, colorBits, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr);
    auto putRow = [&](int y) {
        EGifPutLine(gif, const_cast<GifPixelType*>(pixels.data() + static_cast<size_t>(y) * width), width);
    };
    if (interlaced) {
        // GIF interlace passes take every 8th row from 0, every 8th from 4, every 4th from 2 and
        // every 2nd from 1; e.g. height 5 writes rows 0, 4, 2, 1, 3.
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < height; y += kStep[pass]) putRow(y);
    } else {
        for (int y = 0; y < height; ++y) putRow(y);
    }
    // Closing writes the remaining output and the trailer into out, so out is complete only after
    // this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

}  // namespace tsk::test

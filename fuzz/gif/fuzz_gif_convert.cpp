// Converts arbitrary bitmaps of every pixel format into a GIF picture with
// reduction, dithering and encoder options taken from the input, optimises
// it, saves it and reads it back: what was saved must load to the same
// pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "GIFImage.h"
#include "GIFOptimize.h"

namespace {

using namespace tsk;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
};

constexpr TPixelFormat kFormats[] = {TPixelFormat::pfDevice, TPixelFormat::pf1bit,  TPixelFormat::pf4bit,
                                     TPixelFormat::pf8bit,   TPixelFormat::pf15bit, TPixelFormat::pf16bit,
                                     TPixelFormat::pf24bit,  TPixelFormat::pf32bit};

// Pixels of every non-empty frame, in order: empty frames are written as
// their extensions only.
std::vector<std::vector<uint8_t>> FramePixels(const TGIFImage& image) {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const TGIFSubImage& frame = *image.Frame(i);
        if (!frame.HasNoPixels()) out.emplace_back(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t shape = in.Byte();
    const TPixelFormat format = kFormats[shape % 8];
    const int width = 1 + in.Byte() % 48, height = 1 + in.Byte() % 48;
    const uint8_t options = in.Byte();
    const uint8_t reduction = in.Byte();

    TBitmap bitmap(width, height, format);
    if (bitmap.BitsPerPixel() <= 8) {
        std::vector<TRGBQuad> table(static_cast<size_t>(1 + in.Byte() % (1 << bitmap.BitsPerPixel())));
        for (TRGBQuad& q : table) q = {in.Byte(), in.Byte(), in.Byte(), 0};
        bitmap.SetColorTable(table);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.RowBytes(); ++x) row[x] = in.Byte();
    }
    if (options & 1) {
        bitmap.SetTransparentColor(RGB(in.Byte(), in.Byte(), in.Byte()));
        bitmap.SetTransparent(true);
    }

    TGIFImage image;
    // Methods and dither kinds one past the last known ones are included.
    image.ReductionMethod = static_cast<TReductionMethod>(reduction % 11);
    image.DitherKind = static_cast<TDitherKind>((reduction >> 4) % 8);
    image.ReductionBitDepth = options >> 5;
    image.EncoderKind = (options & 2) ? ekRunLength : ekLZW;
    try {
        image.CopyFrom(&bitmap);
        if (options & 4) OptimizeFrames(image, static_cast<TGIFOptimizeFlags>(in.Byte()), rdWebSafe216);
    } catch (const Exception&) {
        return 0;
    }
    if (image.Empty()) return 0;

    TMemoryStream saved;
    try {
        image.SaveToStream(saved);
    } catch (const GIFException&) {
        return 0;  // e.g. pixels past a table a reduction without colours left
    }
    TGIFImage loaded;
    saved.SetPosition(0);
    loaded.LoadFromStream(saved);
    if (FramePixels(loaded) != FramePixels(image)) __builtin_trap();
    return 0;
}

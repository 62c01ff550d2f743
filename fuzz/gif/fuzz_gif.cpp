// Loads a GIF, copies it, renders its first frame and draws it into a canvas,
// with paint options taken from the input's last byte; then saves it and
// reads the saved file back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "GIFImage.h"

namespace {

// Copying and rendering are linear in the pixels; larger pictures only slow
// the fuzzer down without reaching other code.
constexpr int64_t kRenderLimit = int64_t{1} << 18;

// What was loaded is saved; a file we wrote must load to the same pixels.
void SaveAndReload(tsk::TGIFImage& image) {
    using namespace tsk;
    TMemoryStream saved;
    try {
        image.SaveToStream(saved);
    } catch (const GIFException&) {
        return;  // pixels past their colour table are refused
    }
    TGIFImage again;
    saved.SetPosition(0);
    again.LoadFromStream(saved);
    auto pixels = [](const TGIFImage& picture) {
        std::vector<std::vector<uint8_t>> out;
        for (int i = 0; i < picture.FrameCount(); ++i)
            if (const TGIFSubImage& f = *picture.Frame(i); !f.HasNoPixels())
                out.emplace_back(f.PixelData(), f.PixelData() + f.PixelDataSize());
        return out;
    };
    if (pixels(again) != pixels(image)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tsk;
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    TGIFImage image;
    try {
        TMemoryStream stream(std::vector<uint8_t>(data, data + size));
        image.LoadFromStream(stream);
    } catch (const Exception&) {}
    if (image.Empty()) return 0;
    int64_t pixels = int64_t{image.Width()} * image.Height();
    for (int i = 0; i < image.FrameCount(); ++i) pixels += image.Frame(i)->PixelDataSize();
    if (pixels > kRenderLimit) return 0;
    image.PaintOptions.Exclude(poPlayFrames);
    if (options & 1) image.PaintOptions.Exclude(poUseMask);
    if (options & 2) image.PaintOptions.Include(poTileFill);
    try {
        TGIFImage copy;
        copy.CopyFrom(&image);
        image.Frame(0)->RenderedBitmap();
        TBitmap target(64, 48, TPixelFormat::pf32bit);
        image.DrawInto(target.Canvas(), Rect(-3, 2, 61 + (options >> 4), 40));
        TBitmap whole;
        whole.CopyFrom(&image);
    } catch (const Exception&) {}
    SaveAndReload(image);
    return 0;
}

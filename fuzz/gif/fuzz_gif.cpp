// Loads a GIF, copies it, renders its first frame and draws it into a canvas,
// with paint options taken from the input's last byte; then saves it and
// reads the saved file back. In the operations mode (bit 2 of that byte), the
// 8 bytes before it choose model operations applied between two draws: what
// the second draw shows must equal a draw with nothing cached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFOptimize.h"

namespace {

using namespace tsk;

// Copying and rendering are linear in the pixels; larger pictures only slow
// the fuzzer down without reaching other code.
constexpr int64_t kRenderLimit = int64_t{1} << 18;
constexpr size_t kOperationBytes = 8;

// What was loaded is saved; a file we wrote must load to the same pixels.
void SaveAndReload(TGIFImage& image) {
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

// Every frame drawn with its mask, then the picture's own draw and its
// whole-picture bitmap; the pixels, or none when drawing failed.
std::vector<TColor> Draw(TGIFImage& image, uint8_t options) {
    std::vector<TColor> shown;
    try {
        TBitmap target(64, 48, TPixelFormat::pf32bit);
        for (int i = 0; i < image.FrameCount(); ++i)
            image.Frame(i)->DrawFrame(target.Canvas(), Rect(0, 0, 64, 48), true, (options & 2) != 0);
        image.DrawInto(target.Canvas(), Rect(-3, 2, 61 + (options >> 4), 40));
        for (int y = 0; y < target.Height(); ++y)
            for (int x = 0; x < target.Width(); ++x) shown.push_back(target.GetPixel(x, y));
        TBitmap whole;
        whole.CopyFrom(&image);
        for (int y = 0; y < whole.Height(); ++y)
            for (int x = 0; x < whole.Width(); ++x) shown.push_back(whole.GetPixel(x, y));
    } catch (const Exception&) {
        shown.clear();
    }
    return shown;
}

// Forgets everything made on demand, as a picture that never drew has it.
void DropCaches(TGIFImage& image) {
    image.CompositeBitmap.reset();
    image.CachedPalette = nullptr;
    for (int i = 0; i < image.FrameCount(); ++i) {
        TGIFSubImage& frame = *image.Frame(i);
        frame.FrameBitmap.reset();
        frame.TransparencyMask.reset();
        frame.MaskStale = true;
        frame.FramePalette = nullptr;
    }
}

// One operation that changes pixels, colour tables, transparency or
// placement; the byte chooses it and its frame, param its value.
void Operate(TGIFImage& image, uint8_t op, uint8_t param) {
    if (image.Empty()) return;
    TGIFSubImage& frame = *image.Frame(op % image.FrameCount());
    TGIFColorMap& local = *frame.LocalColors;
    TGIFColorMap& global = *image.ScreenHeader->GlobalColors;
    const TColor color = RGB(param, static_cast<uint8_t>(param * 3), static_cast<uint8_t>(param * 7));
    switch ((op >> 3) % 20) {
    case 0: local.AppendColor(color); break;
    case 1: local.RemoveAt(param % 4); break;
    case 2: local.CompactColors(); break;
    case 3: local.TakePaletteEntries(MakeWebSafePalette()); break;
    case 4: local.MakeEmpty(); break;
    case 5: global.AppendColor(color); break;
    case 6: global.RemoveAt(param % 4); break;
    case 7: global.CompactColors(); break;
    case 8: OptimizeFrames(image, ofSortColors, rdWebSafe216); break;
    case 9: OptimizeFrames(image, static_cast<TGIFOptimizeFlags>(param), rdWebSafe216); break;
    case 10:
        if (!frame.HasNoPixels()) frame.PixelAt(param % frame.Width(), (param / 16) % frame.Height()) = param;
        break;
    case 11:
        if (frame.ControlExt != nullptr) {
            frame.ControlExt->SetTransparent(!frame.ControlExt->Transparent());
        } else {
            auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
            control->SetTransparent(true);
            frame.ExtensionItems->Append(std::move(control));
        }
        break;
    case 12:
        if (frame.ControlExt != nullptr) frame.ControlExt->SetTransparentColorIndex(param);
        break;
    case 13: frame.SetLeft(param % 16); break;
    case 14: frame.SetWidth(1 + param % 32); break;
    case 15: image.FrameList->DeleteAt(op % image.FrameCount()); break;
    case 16: frame.MakeEmpty(); break;
    case 17: frame.CopyFrom(image.Frame(param % image.FrameCount())); break;
    case 18:
        if (frame.ExtensionItems->ItemCount() > 0) frame.ExtensionItems->DeleteAt(0);
        break;
    case 19:
        if (frame.ControlExt != nullptr) frame.ControlExt->SetDisposal(param);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    if (options & 8) image.PaintOptions.Exclude(poDitherOnlyIf8Bit);
    try {
        TGIFImage copy;
        copy.CopyFrom(&image);
        image.Frame(0)->RenderedBitmap();
    } catch (const Exception&) {}
    Draw(image, options);

    if ((options & 4) && size > kOperationBytes) {
        const uint8_t* ops = data + size - 1 - kOperationBytes;
        for (size_t i = 0; i + 1 < kOperationBytes; i += 2) {
            try {
                Operate(image, ops[i], ops[i + 1]);
            } catch (const Exception&) {}
            // Frames that grew are not drawn: the limit holds for every draw.
            int64_t now = int64_t{image.Width()} * image.Height();
            for (int f = 0; f < image.FrameCount(); ++f) now += image.Frame(f)->PixelDataSize();
            if (now > kRenderLimit) return 0;
            const std::vector<TColor> shown = Draw(image, options);
            DropCaches(image);
            if (Draw(image, options) != shown) __builtin_trap();
        }
    }
    SaveAndReload(image);
    return 0;
}

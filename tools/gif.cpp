// GIF: `info` lists the file's structure and the warnings its load gives;
// `decode` writes one frame as its own rectangle, or with --composite the
// screen as the animation shows it at that frame.
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFPainter.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

// "GIF" in any letter case, as the reader takes it.
bool IsGIFSignature(const uint8_t* p) {
    return std::toupper(p[0]) == 'G' && std::toupper(p[1]) == 'I' && std::toupper(p[2]) == 'F';
}

const char* VersionName(TGIFFormatVersion version) {
    switch (version) {
    case fv87a: return "87a";
    case fv89a: return "89a";
    case fvNone: break;
    }
    return "none";
}

// The version the file states: the three bytes after "GIF", which may follow
// 4 other bytes as the reader allows.
std::string StatedVersion(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    uint8_t head[10] = {};
    const size_t n = file.Read(head, sizeof head);
    for (size_t at : {size_t{0}, size_t{4}})
        if (at + 6 <= n && IsGIFSignature(head + at)) return std::string(head + at + 3, head + at + 6);
    return "";
}

std::string JsonArray(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    return text + "]";
}

std::string FrameJson(const TGIFSubImage& frame) {
    JsonObject out;
    out.Add("left", int64_t{frame.Left()});
    out.Add("top", int64_t{frame.Top()});
    out.Add("width", int64_t{frame.Width()});
    out.Add("height", int64_t{frame.Height()});
    out.Add("empty", frame.Empty());
    out.Add("interlaced", frame.IsInterlaced());
    out.Add("localColors", int64_t{frame.LocalColors->EntryCount});
    if (const TGIFGraphicControlExtension* gce = frame.ControlExt) {
        out.Add("delay", int64_t{gce->Delay()});
        out.Add("disposal", int64_t{gce->Disposal()});
    } else {
        out.AddRaw("delay", "null");
        out.AddRaw("disposal", "null");
    }
    if (frame.HasTransparency && frame.ControlExt != nullptr)
        out.Add("transparentIndex", int64_t{frame.ControlExt->TransparentColorIndex()});
    else
        out.AddRaw("transparentIndex", "null");
    return out.Text();
}

// Loads the file again with a listener, so that the warnings are known.
void GifInfo(const std::string& path, TGraphic&, JsonObject& out) {
    TGIFImage image;
    std::vector<std::string> warnings;
    image.OnGIFWarning = [&](TGIFObject*, uint8_t, const std::string& message) {
        warnings.push_back(JsonString(message));
    };
    TFileStream file(path, TFileStream::fmOpenRead);
    image.LoadFromStream(file);

    const TGIFScreenDescriptor& screen = image.ScreenHeader->ScreenDescriptor;
    out.Add("version", StatedVersion(path));
    out.Add("modelVersion", VersionName(image.FormatVersion()));
    out.Add("backgroundIndex", int64_t{screen.BackgroundIndex});
    out.Add("aspectRatio", int64_t{screen.AspectRatio});
    out.Add("globalColors", int64_t{image.ScreenHeader->GlobalColors->EntryCount});

    const TGIFAppExtNSLoop* loop = nullptr;
    std::vector<std::string> comments, frames;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const TGIFSubImage& frame = *image.Frame(i);
        for (int e = 0; e < frame.ExtensionItems->ItemCount(); ++e) {
            const TGIFExtension* extension = frame.ExtensionItems->Extension(e);
            if (const auto* l = dynamic_cast<const TGIFAppExtNSLoop*>(extension); l != nullptr && loop == nullptr)
                loop = l;
            if (const auto* c = dynamic_cast<const TGIFCommentExtension*>(extension)) {
                std::string text;
                for (const std::string& line : c->TextLines) text += line;
                comments.push_back(JsonString(text));
            }
        }
        frames.push_back(FrameJson(frame));
    }
    if (loop != nullptr)
        out.Add("loopCount", int64_t{loop->LoopCount});
    else
        out.AddRaw("loopCount", "null");
    out.AddRaw("comments", JsonArray(comments));
    out.AddRaw("frames", JsonArray(frames));
    out.AddRaw("warnings", JsonArray(warnings));
}

// The frame's active colour table entry (black past its end); alpha 0 where
// the frame is transparent and the index is its transparent index.
RgbaRows GifDecode(TGraphic& picture, int index) {
    auto& image = static_cast<TGIFImage&>(picture);
    if (index >= image.FrameCount()) throw EInvalidGraphic(Format("Frame %d does not exist", index));
    const TGIFSubImage& frame = *image.Frame(index);
    if (frame.Empty()) throw GIFException(sGIFImageEmpty);
    const TGIFColorMap& colors = frame.ActiveColors();
    const int transparent =
        frame.HasTransparency && frame.ControlExt != nullptr ? frame.ControlExt->TransparentColorIndex() : -1;
    std::array<uint32_t, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        uint8_t rgba[4] = {0, 0, 0, static_cast<uint8_t>(i == transparent ? 0 : 255)};
        if (i < colors.EntryCount) std::memcpy(rgba, colors.Entry(static_cast<uint8_t>(i)), 3);
        std::memcpy(&lut[static_cast<size_t>(i)], rgba, 4);
    }
    const int width = frame.Width();
    const uint8_t* pixels = frame.PixelData();
    return {width, frame.Height(), [pixels, width, lut](int y, uint8_t* out) {
                const uint8_t* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
                for (int x = 0; x < width; ++x, out += 4) std::memcpy(out, &lut[in[x]], 4);
            }};
}

// The logical screen after frames 0..N were painted on black by the painter
// the viewer runs, here on this thread and without waiting: what the preview
// shows at that frame. Frame bitmaps are composed in the painter's buffers
// whenever the file's disposals need them.
RgbaRows GifDecodeComposite(TGraphic& picture, int index) {
    auto& image = static_cast<TGIFImage&>(picture);
    if (index >= image.FrameCount()) throw EInvalidGraphic(Format("Frame %d does not exist", index));
    auto kept = std::make_shared<TBitmap>(image.Width(), image.Height(), TPixelFormat::pf32bit);
    TBitmap& screen = *kept;
    TGIFPaintOptions options = image.PaintOptions;
    options.Exclude(poThreaded);
    image.OnFramePainted = [index](TGIFPainter* painter) {
        if (painter->FrameIndex == index) painter->StopPainter();
    };
    TGIFPainter* slot = nullptr;
    image.CreatePainter(&slot, screen.Canvas(), options, Rect(0, 0, image.Width(), image.Height()),
                        &ImmediatePainterClock());
    RgbaRows rows = RowsOfBitmap(screen);
    rows.Row = [kept, row = std::move(rows.Row)](int y, uint8_t* out) { row(y, out); };
    return rows;
}

// Walks the blocks as the reader does, without decoding: every image
// descriptor's area (the screen's for a zero width or height, as the reader
// takes it), up to a block the reader would stop at or the end of the data.
uint64_t GifClaimedPixels(TStream& file) {
    uint8_t skipped[768];
    const auto skip = [&](int n) { return n > 0 && file.Read(skipped, static_cast<size_t>(n)) == size_t(n); };
    const auto byte = [&]() -> int { return skip(1) ? skipped[0] : -1; };
    const auto word = [&]() {
        const int lo = byte(), hi = byte();
        return lo < 0 || hi < 0 ? -1 : lo | (hi << 8);
    };
    const auto skipTable = [&](int packed) {
        if (packed & 0x80) skip(3 << ((packed & 7) + 1));
    };
    const auto skipSubBlocks = [&] {
        for (int n = byte(); n > 0 && skip(n); n = byte()) {}
    };
    uint8_t signature[6];
    if (file.Read(signature, 6) != 6) return 0;
    if (!IsGIFSignature(signature)) {
        // After the 4-byte prefix the signature is bytes 4 to 9.
        if (!skip(4)) return 0;
        const uint8_t moved[3] = {signature[4], signature[5], skipped[0]};
        if (!IsGIFSignature(moved)) return 0;
    }
    const int screenWidth = word(), screenHeight = word(), packed = byte();
    if (word() < 0) return 0;
    skipTable(packed);
    uint64_t pixels = 0;
    for (int b = byte(); b >= 0 && b != 0x3B; b = byte()) {
        if (b == 0x21) {
            byte();  // the label
            skipSubBlocks();
        } else if (b == 0x2C) {
            word();  // left
            word();  // top
            int w = word(), h = word();
            const int framePacked = byte();
            if (framePacked < 0) break;
            if (w == 0 || h == 0) {
                w = screenWidth;
                h = screenHeight;
            }
            pixels += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
            skipTable(framePacked);
            byte();  // the LZW code size
            skipSubBlocks();
        } else if (b != 0) {
            break;
        }
    }
    return pixels;
}

const bool registered = [] {
    AttachPictureTools(TPictureKind::GIF, {.Info = GifInfo,
                                           .Decode = GifDecode,
                                           .DecodeComposite = GifDecodeComposite,
                                           .ClaimedPixels = GifClaimedPixels});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

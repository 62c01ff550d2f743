// GIF: `info` lists the file's structure and the warnings its load gives;
// `decode` writes one frame as its own rectangle, or with --composite the
// screen as the animation shows it at that frame.
#include <string>
#include <vector>

#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFPainter.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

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
    char head[10] = {};
    const size_t n = file.Read(head, sizeof head);
    for (size_t at : {size_t{0}, size_t{4}})
        if (at + 6 <= n && std::string(head + at, 3) == "GIF") return std::string(head + at + 3, 3);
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
void GifInfo(const std::string& path, TGraphic*, JsonObject& out) {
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
RgbaImage GifDecode(TGraphic& picture, int index) {
    auto& image = static_cast<TGIFImage&>(picture);
    if (index >= image.FrameCount()) throw EInvalidGraphic(Format("Frame %d does not exist", index));
    TGIFSubImage& frame = *image.Frame(index);
    if (frame.Empty()) throw GIFException(sGIFImageEmpty);
    const TGIFColorMap& colors = frame.ActiveColors();
    const int transparent =
        frame.HasTransparency && frame.ControlExt != nullptr ? frame.ControlExt->TransparentColorIndex() : -1;
    RgbaImage out{frame.Width(), frame.Height(), {}};
    out.Pixels.resize(size_t{frame.PixelDataSize()} * 4);
    uint8_t* p = out.Pixels.data();
    for (uint32_t i = 0; i < frame.PixelDataSize(); ++i, p += 4) {
        const uint8_t v = frame.PixelData()[i];
        if (v < colors.EntryCount) {
            const uint8_t* c = colors.Entry(v);
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
        }
        p[3] = v == transparent ? 0 : 255;
    }
    return out;
}

// The logical screen after frames 0..N were painted on black by the painter
// the viewer runs, here on this thread and without waiting: what the preview
// shows at that frame. Frame bitmaps are composed in the painter's buffers
// whenever the file's disposals need them.
RgbaImage GifDecodeComposite(TGraphic& picture, int index) {
    auto& image = static_cast<TGIFImage&>(picture);
    if (index >= image.FrameCount()) throw EInvalidGraphic(Format("Frame %d does not exist", index));
    TBitmap screen(image.Width(), image.Height(), TPixelFormat::pf32bit);
    TGIFPaintOptions options = image.PaintOptions;
    options.Exclude(poThreaded);
    image.OnFramePainted = [index](TGIFPainter* painter) {
        if (painter->FrameIndex == index) painter->StopPainter();
    };
    TGIFPainter* slot = nullptr;
    image.CreatePainter(&slot, screen.Canvas(), options, Rect(0, 0, image.Width(), image.Height()),
                        &ImmediatePainterClock());
    return RgbaFromBitmap(screen);
}

const bool registered = [] {
    RegisterFormat({.Name = "GIF",
                    .Order = kOrderGIF,
                    .Detect = [](const Head& h) { return h.Has(0, "GIF"); },
                    .CreatePicture = [] { return std::make_unique<TGIFImage>(); },
                    .Info = GifInfo,
                    .Decode = GifDecode,
                    .DecodeComposite = GifDecodeComposite});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

// BMP and JPEG: the platform's picture classes.
#include "Bitmap.h"
#include "Jpeg.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

bool IsJPEGMarker(const Head& h) {
    return h.Bytes.size() >= 3 && h.Bytes[0] == 0xFF && h.Bytes[1] == 0xD8 && h.Bytes[2] == 0xFF;
}

void BitmapInfo(const std::string&, TGraphic* picture, JsonObject& out) {
    const auto& bitmap = static_cast<const TBitmap&>(*picture);
    out.Add("bitsPerPixel", static_cast<int64_t>(bitmap.BitsPerPixel()));
    out.Add("colors", static_cast<int64_t>(bitmap.ColorTable().size()));
    out.Add("rle", bitmap.KeepsSourceBytes());
}

std::unique_ptr<TGraphic> NewJPEG() { return std::make_unique<TJPEGImage>(); }

const bool registered = [] {
    RegisterFormat({.Name = "JPEG",
                    .Order = kOrderJFIF,
                    .Detect = [](const Head& h) { return h.Has(6, "JFIF"); },
                    .CreatePicture = NewJPEG,
                    .Info = {},
                    .Decode = {}});
    RegisterFormat({.Name = "BMP",
                    .Order = kOrderBMP,
                    .Detect = [](const Head& h) { return h.Has(0, "BM"); },
                    .CreatePicture = [] { return std::make_unique<TBitmap>(); },
                    .Info = BitmapInfo,
                    .Decode = {}});
    RegisterFormat({.Name = "JPEG",
                    .Order = kOrderJPEGMarker,
                    .Detect = IsJPEGMarker,
                    .CreatePicture = NewJPEG,
                    .Info = {},
                    .Decode = {}});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

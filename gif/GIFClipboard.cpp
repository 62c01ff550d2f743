// The picture on the clipboard: GIF bytes under the "GIF Image" format, and
// bitmaps as CF_DIB.
#include "GIFImage.h"

namespace tsk {

TClipboardFormat TGIFImage::GIFClipboardFormat() { return Clipboard().RegisterFormat(sGIFClipboardFormatName); }

void TGIFImage::LoadFromClipboardFormat(TClipboardFormat format, const std::vector<uint8_t>* data) {
    const std::vector<uint8_t> bytes = data != nullptr ? *data : Clipboard().GetData(format);
    if (format == GIFClipboardFormat()) {
        TMemoryStream stream(bytes);
        LoadFromStream(stream);
    } else if (format == CF_DIB) {
        TBitmap bitmap;
        bitmap.LoadFromClipboardFormat(format, bytes, nullptr);
        CopyFrom(&bitmap);
    } else {
        RaiseGIFError(sGIFUnsupportedClipboardFormat);
    }
}

std::vector<uint8_t> TGIFImage::SaveToClipboardFormat(TClipboardFormat& format, HPALETTE& palette) {
    std::vector<uint8_t> data;
    if (Empty()) return data;
    TBitmap* bitmap = RenderedBitmap();
    // The progress handler cancelled the rendering, and so the save.
    if (bitmap == nullptr) Abort();
    bitmap->SaveToClipboardFormat(format, data, palette);
    TMemoryStream gif;
    SaveToStream(gif);
    try {
        Clipboard().SetData(GIFClipboardFormat(), gif.Bytes(), false);
    } catch (const std::exception&) {
        RaiseGIFError(sGIFClipboardStoreFailed);
    }
    return data;
}

}  // namespace tsk

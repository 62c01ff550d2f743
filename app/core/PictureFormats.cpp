#include "PictureFormats.h"

#include <cctype>
#include <cstring>

#include "Bitmap.h"
#include "GIFImage.h"
#include "Jpeg.h"
#include "PngObject.h"

namespace tsk {

namespace {

template <typename T>
std::unique_ptr<TGraphic> New() {
    return std::make_unique<T>();
}

bool CaseFreeGIF(const TSignature& head, size_t at) {
    return std::toupper(head[at]) == 'G' && std::toupper(head[at + 1]) == 'I' && std::toupper(head[at + 2]) == 'F';
}

// The GIF reader takes the signature in any letter case, and after 4 bytes
// of something else.
bool GIFReaderTakes(const TSignature& head) { return CaseFreeGIF(head, 0) || CaseFreeGIF(head, 4); }

// libjpeg needs only the start of image marker; Exif files from cameras have
// no JFIF header.
bool JPEGReaderTakes(const TSignature& head) { return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

// A function's static, so that tsktool's commands, registered while the
// program starts, may read it. Each row: kind, name, the viewer's test
// (offset, text), what else the reader takes, the class that loads; then
// Save As: menu item, its dialog filter, the format's part of the dialog's
// first filter, default extension, extensions, via a bitmap, the class that
// saves, whether the preview then shows the saved copy.
std::span<const TPictureFormat> Formats() {
    // clang-format off
    static const TPictureFormat formats[] = {
        {TPictureKind::GIF, "GIF", 0, "GIF", GIFReaderTakes, New<TGIFImage>,
         // Straight from the shown picture: a GIF is copied, anything else
         // converted with colour reduction.
         {TSaveAsFormat::GIF, "GIF Image|*.gif", "GIF|*.gif", "gif", {"gif"}, false, New<TGIFImage>, true}},
        {TPictureKind::JPEG, "JPEG", 6, "JFIF", JPEGReaderTakes, New<TJPEGImage>,
         {TSaveAsFormat::JPEG, "JPEG Picture|*.jpg;*.jpeg", "JPEG|*.jpeg;*.jpg", "jpg", {"jpg", "jpeg"}, true,
          New<TJPEGImage>, false}},
        {TPictureKind::BMP, "BMP", 0, "BM", nullptr, New<TBitmap>,
         {TSaveAsFormat::BMP, "Bitmap Image|*.bmp", "Bitmap File (BMP)|*.bmp", "bmp", {"bmp"}, true, nullptr, false}},
        {TPictureKind::PNG, "PNG", 1, "PNG", nullptr, New<TPNGObject>,
         {TSaveAsFormat::PNG, "Portable Network Graphics|*.png", "Portable Network Graphics (PNG)|*.png", "png",
          {"png"}, true, New<TPNGObject>, false}},
    };
    // clang-format on
    return formats;
}

bool ViewerTakes(const TPictureFormat& f, const TSignature& head) {
    return std::memcmp(head.data() + f.Offset, f.Text, std::strlen(f.Text)) == 0;
}

}  // namespace

std::span<const TPictureFormat> PictureFormats() { return Formats(); }

const TPictureFormat& PictureFormatOf(TPictureKind kind) {
    for (const TPictureFormat& f : Formats())
        if (f.Kind == kind) return f;
    throw EInvalidGraphic("Unknown picture format");
}

const TPictureFormat* ViewerFormat(const TSignature& head) {
    for (const TPictureFormat& f : Formats())
        if (ViewerTakes(f, head)) return &f;
    return nullptr;
}

const TPictureFormat* ReaderFormat(const TSignature& head) {
    if (const TPictureFormat* f = ViewerFormat(head)) return f;
    for (const TPictureFormat& f : Formats())
        if (f.ReaderAlsoTakes && f.ReaderAlsoTakes(head)) return &f;
    return nullptr;
}

TPictureKind RecognisePicture(const TSignature& head) {
    const TPictureFormat* f = ViewerFormat(head);
    return f ? f->Kind : TPictureKind::None;
}

const char* PictureKindName(TPictureKind kind) {
    return kind == TPictureKind::None ? "none" : PictureFormatOf(kind).Name;
}

TSignature ReadSignature(TStream& stream) {
    TSignature head{};
    stream.ReadBuffer(head.data(), head.size());
    stream.SetPosition(0);
    return head;
}

std::unique_ptr<TGraphic> NewPicture(TPictureKind kind) {
    return kind == TPictureKind::None ? nullptr : PictureFormatOf(kind).Create();
}

}  // namespace tsk

// BMP and JPEG: the platform's picture classes.
#include <cstdlib>

#include "Bitmap.h"
#include "Jpeg.h"
#include "LittleEndian.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

// Only the BMP kind below is given this function, which is why the static cast to TBitmap holds;
// "colors" is the size of the colour table, which may be zero, and "rle" reports whether the
// bitmap keeps its source bytes.
void BitmapInfo(const std::string&, TGraphic& picture, JsonObject& out) {
    const auto& bitmap = static_cast<const TBitmap&>(picture);
    out.Add("bitsPerPixel", static_cast<int64_t>(bitmap.BitsPerPixel()));
    out.Add("colors", static_cast<int64_t>(bitmap.ColorTable().size()));
    out.Add("rle", bitmap.KeepsSourceBytes());
}

// A BMP or JPEG has only frame 0; any other number, negative ones included, throws.
void CheckSingleFrame(int frame) {
    if (frame != 0) throw EInvalidGraphic(Format("Frame %d does not exist", frame));
}

RgbaRows BitmapDecode(TGraphic& picture, int frame) {
    CheckSingleFrame(frame);
    return RowsOfBitmap(static_cast<const TBitmap&>(picture));
}

RgbaRows JpegDecode(TGraphic& picture, int frame) {
    CheckSingleFrame(frame);
    // Run before the rows are taken, so a JPEG the decoder warned about fails here instead of
    // yielding rows.
    CheckJpegData(&picture);
    return RowsOfBitmap(static_cast<const TJPEGImage&>(picture).Bitmap());
}

// Width and height from the file's header: 16-bit in the core header, else
// 32-bit with a negative height for top-down rows.
uint64_t BitmapClaimedPixels(TStream& file) {
    // The 14-byte file header comes first, then the info header's size at 14 and the width at 18.
    // A short read gives 0; a 12-byte core header of 100 by 50 gives 5000.
    uint8_t h[26];
    if (file.Read(h, sizeof h) != sizeof h) return 0;
    if (le::U32(h + 14) == 12) return uint64_t{le::U16(h + 18)} * le::U16(h + 20);
    // Through int32_t, a top-down height stored as 0xFFFFFF38 reads as -200 and counts as 200;
    // int64_t keeps std::abs of INT32_MIN from overflowing.
    const int64_t width = static_cast<int32_t>(le::U32(h + 18)), height = static_cast<int32_t>(le::U32(h + 22));
    return static_cast<uint64_t>(std::abs(width)) * static_cast<uint64_t>(std::abs(height));
}

// Loading reads the header only.
uint64_t JpegClaimedPixels(TStream& file) {
    TJPEGImage jpeg;
    jpeg.LoadFromStream(file);
    return uint64_t(jpeg.Width()) * uint64_t(jpeg.Height());
}

}  // namespace

// Anything that is not a non-empty JPEG passes. Bitmap() forces the decode that fills
// DecodeWarning, and any nonzero code becomes an EJPEG carrying its message.
void CheckJpegData(const TGraphic* picture) {
    const auto* jpeg = dynamic_cast<const TJPEGImage*>(picture);
    if (!jpeg || jpeg->Empty()) return;
    jpeg->Bitmap();
    if (jpeg->DecodeWarning().Code != 0) throw EJPEG(jpeg->DecodeWarning().Message);
}

namespace {

const bool registered = [] {
    // JPEG has no Info, so Describe gives only the shared fields for it.
    AttachPictureTools(TPictureKind::JPEG, {.Info = {}, .Decode = JpegDecode, .ClaimedPixels = JpegClaimedPixels});
    AttachPictureTools(TPictureKind::BMP,
                       {.Info = BitmapInfo, .Decode = BitmapDecode, .ClaimedPixels = BitmapClaimedPixels});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

// Icons (.ico): a directory of images, each a BMP information header with the
// doubled height of colour + mask, the colour table, the colour (XOR) rows and
// the monochrome AND rows (1 = transparent). The first image is used.
#include "Icon.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cstring>

#include "Exceptions.h"

namespace tsk {

namespace {

// Messages for the exceptions raised here; the icon text is used for every load failure, including
// a colour part that the bitmap loader rejects.
constexpr const char* SInvalidIcon = "Icon image is not valid";
constexpr const char* SInvalidMetafile = "Metafile is not valid";
// Fixed sizes from the ICO and BMP layouts: the icon directory header (reserved, type, count), one
// directory entry, a BITMAPINFOHEADER, and the BMP file header that is prepended to turn an icon
// image into a BMP stream.
constexpr size_t kDirSize = 6, kEntrySize = 16, kInfoSize = 40, kFileHeaderSize = 14;

[[noreturn]] void InvalidIcon() { throw EInvalidGraphic(SInvalidIcon); }

using le::Put16;
using le::Put32;
using le::U16;
using le::U32;

// Bytes per AND-mask row: one bit per pixel, padded to a multiple of 32 bits. A width of 20 gives
// (51 / 32) * 4 = 4 bytes; a width of 33 gives 8.
size_t MaskRowBytes(int width) { return static_cast<size_t>((width + 31) / 32) * 4; }

}  // namespace

void TIcon::LoadFromStream(TStream& stream) {
    // A negative remaining count reads nothing; otherwise the whole rest of the stream is taken as
    // one file.
    std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(stream.Remaining(), 0)));
    stream.ReadBuffer(data.data(), data.size());
    // The directory must have reserved word 0, type 1 and at least one entry, and data shorter
    // than the header plus one entry is rejected before any entry is read.
    if (data.size() < kDirSize + kEntrySize || U16(data.data()) != 0 || U16(data.data() + 2) != 1 ||
        U16(data.data() + 4) == 0)
        InvalidIcon();
    const uint8_t* entry = data.data() + kDirSize;
    // Entry bytes 8 and 12 hold the image's byte size and its offset from the start of the file.
    const uint32_t size = U32(entry + 8), offset = U32(entry + 12);
    // Testing size > data.size() - offset only once offset is known to fit means offset + size is
    // never formed, so it cannot wrap around in 32 bits. The image must also hold at least a full
    // information header.
    if (offset > data.size() || size > data.size() - offset || size < kInfoSize) InvalidIcon();
    const uint8_t* image = data.data() + offset;
    if (U32(image) != kInfoSize) InvalidIcon();  // PNG-compressed icons are not read
    const int32_t width = static_cast<int32_t>(U32(image + 4)), doubled = static_cast<int32_t>(U32(image + 8));
    // The header height counts colour and mask rows, so it must be even; a 32 x 32 icon stores 64
    // and gives height 32. The bounds cap both sides at 1024 pixels.
    if (width <= 0 || width > 1024 || doubled <= 0 || doubled > 2048 || doubled % 2) InvalidIcon();
    const int height = doubled / 2;

    // The colour part is an ordinary BMP once its height is halved.
    std::vector<uint8_t> bmp{'B', 'M'};
    // File size field: the 14-byte file header plus the image copied after it.
    Put32(bmp, static_cast<uint32_t>(kFileHeaderSize + size));
    Put32(bmp, 0);
    Put32(bmp, 0);  // pixels right after the colour table
    bmp.insert(bmp.end(), image, image + size);
    // Overwrites biHeight at offset 8 of the information header, so the bitmap loader sees only
    // the colour rows.
    const uint32_t halved = static_cast<uint32_t>(height);
    std::memcpy(bmp.data() + kFileHeaderSize + 8, &halved, 4);  // little-endian host
    // Zeroes biSizeImage at offset 20, whose stored value counts colour and mask together; zero is
    // the BMP value for a size that is not given.
    bmp[kFileHeaderSize + 20] = bmp[kFileHeaderSize + 21] = bmp[kFileHeaderSize + 22] = bmp[kFileHeaderSize + 23] = 0;
    auto color = std::make_unique<TBitmap>();
    TMemoryStream colorStream(std::move(bmp));
    try {
        // The bitmap loader's rejection is rethrown as the icon error, so callers see one message
        // for any broken icon.
        color->LoadFromStream(colorStream);
    } catch (const EInvalidGraphic&) {
        InvalidIcon();
    }
    // The colour load leaves the stream just past the colour rows; minus the 14 prepended bytes,
    // this is the mask's offset inside the icon image. For a 32 x 32 24-bit image with no colour
    // table it is 40 + 32 * 96 = 3112.
    const int64_t maskStart = colorStream.Position() - static_cast<int64_t>(kFileHeaderSize);
    const size_t maskBytes = MaskRowBytes(width) * static_cast<size_t>(height);
    // The mask needs MaskRowBytes(width) * height bytes inside the image; 32 x 32 needs 4 * 32 =
    // 128, so that image must be at least 3240 bytes.
    if (maskStart < 0 || static_cast<uint64_t>(maskStart) + maskBytes > size) InvalidIcon();
    auto mask = std::make_unique<TBitmap>(width, height, TPixelFormat::pf1bit);
    // Mask rows are copied byte for byte, in file order, into the 1-bit bitmap's bits.
    std::memcpy(mask->Bits(), image + maskStart, maskBytes);

    // Members change only after every check has passed, so a failed load leaves the previous icon
    // as it was.
    color_ = std::move(color);
    mask_ = std::move(mask);
    // The whole file is kept so that SaveToStream writes it back unchanged, every image in it
    // included.
    source_ = std::move(data);
    Changed();
}

// A loaded icon saves the file it came from; one made from bitmaps is written
// as a single-image icon with a 24-bit (or indexed) colour part.
void TIcon::SaveToStream(TStream& stream) {
    // An empty icon writes nothing.
    if (!color_) return;
    if (!source_.empty()) {
        stream.WriteBuffer(source_.data(), source_.size());
        return;
    }
    TBitmap colour;
    colour.CopyFrom(color_.get());
    // Depths other than 1, 4, 8 and 24 bits are converted to 24 bits, on the copy only.
    if (colour.BitsPerPixel() != 1 && colour.BitsPerPixel() != 4 && colour.BitsPerPixel() != 8 &&
        colour.BitsPerPixel() != 24)
        colour.SetPixelFormat(TPixelFormat::pf24bit);
    TMemoryStream bmp;
    colour.SaveToStream(bmp);
    std::vector<uint8_t>& b = bmp.Bytes();
    // The saved BMP's height is doubled to count the mask rows, as the icon's information header
    // requires.
    const uint32_t doubled = static_cast<uint32_t>(colour.Height()) * 2;
    std::memcpy(b.data() + kFileHeaderSize + 8, &doubled, 4);
    const size_t maskBytes = MaskRowBytes(colour.Width()) * static_cast<size_t>(colour.Height());
    // The image is the BMP without its file header, plus the mask; 32 x 32 at 24 bits gives 40 +
    // 3072 + 128 = 3240 bytes.
    const size_t imageSize = b.size() - kFileHeaderSize + maskBytes;

    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, 1);
    // Widths and heights of 256 or more are stored as 0 in the one-byte entry fields.
    out.push_back(static_cast<uint8_t>(colour.Width() >= 256 ? 0 : colour.Width()));
    out.push_back(static_cast<uint8_t>(colour.Height() >= 256 ? 0 : colour.Height()));
    // The colour count is 2 for 1 bit and 16 for 4 bits; 8 and 24 bits store 0.
    out.push_back(static_cast<uint8_t>(colour.BitsPerPixel() < 8 ? 1 << colour.BitsPerPixel() : 0));
    out.push_back(0);
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(colour.BitsPerPixel()));
    Put32(out, static_cast<uint32_t>(imageSize));
    // The image follows right after the 6-byte directory and its single 16-byte entry, at offset
    // 22.
    Put32(out, kDirSize + kEntrySize);
    out.insert(out.end(), b.begin() + kFileHeaderSize, b.end());
    // The kept mask is used only when it is 1-bit and matches the colour size; otherwise zero bits
    // are written, which leaves every pixel opaque.
    if (mask_ && mask_->Width() == colour.Width() && mask_->Height() == colour.Height() && mask_->BitsPerPixel() == 1)
        out.insert(out.end(), mask_->Bits(), mask_->Bits() + maskBytes);
    else
        out.resize(out.size() + maskBytes, 0);
    stream.WriteBuffer(out.data(), out.size());
}

void TIcon::CopyFrom(const TGraphic* source) {
    // A self-copy does nothing; a null source clears all three members.
    if (source == this) return;
    if (!source) {
        color_.reset();
        mask_.reset();
        source_.clear();
        Changed();
        return;
    }
    if (const auto* icon = dynamic_cast<const TIcon*>(source)) {
        // GetIconInfo returns deep copies, so the two icons share no bitmaps.
        TIconInfo info = icon->GetIconInfo();
        color_ = std::move(info.Color);
        mask_ = std::move(info.Mask);
        // The source's file bytes come along, so this copy saves the same file.
        source_ = icon->source_;
        Changed();
        return;
    }
    // Graphics of other classes go to the base class's copy.
    TGraphic::CopyFrom(source);
}

void TIcon::DrawInto(TCanvas& canvas, const TRect& rect) {
    if (!color_) return;
    // The whole colour bitmap is scaled into rect.
    const TRect all{0, 0, color_->Width(), color_->Height()};
    if (mask_)
        canvas.MaskedStretchBlt(rect, *color_, all, *mask_, 0, 0);
    else
        canvas.StretchBlt(rect, *color_, all, TCopyMode::cmSrcCopy);
}

TIcon::TIconInfo TIcon::GetIconInfo() const {
    TIconInfo info;
    if (color_) {
        info.Color = std::make_unique<TBitmap>();
        info.Color->CopyFrom(color_.get());
    }
    if (mask_) {
        info.Mask = std::make_unique<TBitmap>();
        info.Mask->CopyFrom(mask_.get());
    }
    return info;
}

void TIcon::SetImages(std::unique_ptr<TBitmap> color, std::unique_ptr<TBitmap> mask) {
    color_ = std::move(color);
    mask_ = std::move(mask);
    // A missing mask is replaced by a new 1-bit bitmap of the colour's size, so DrawInto takes the
    // masked path whenever a colour image was given.
    if (color_ && !mask_) mask_ = std::make_unique<TBitmap>(color_->Width(), color_->Height(), TPixelFormat::pf1bit);
    // Dropping the kept file makes SaveToStream build the icon from these bitmaps.
    source_.clear();
    Changed();
}

// Metafiles live in memory only: no file format is read or written.
void TMetafile::LoadFromStream(TStream&) { throw EInvalidGraphic(SInvalidMetafile); }

// Saving throws EInvalidGraphicOperation, where loading throws EInvalidGraphic.
void TMetafile::SaveToStream(TStream&) { throw EInvalidGraphicOperation(SInvalidMetafile); }

void TMetafile::CopyFrom(const TGraphic* source) {
    if (source == this) return;
    // A null source resets the frame to 0 x 0 and drops every operation, so Empty() becomes true.
    if (!source) {
        width_ = height_ = 0;
        ops_.clear();
        Changed();
        return;
    }
    if (const auto* metafile = dynamic_cast<const TMetafile*>(source)) {
        width_ = metafile->width_;
        height_ = metafile->height_;
        // The operations are copied by value.
        ops_ = metafile->ops_;
        Changed();
        return;
    }
    TGraphic::CopyFrom(source);
}

// Each operation covers the rectangle its frame coordinates scale to; what
// the operations leave alone shows the target through, as with any metafile.
void TMetafile::DrawInto(TCanvas& canvas, const TRect& rect) {
    // Empty() is true when the frame width or height is zero, which also keeps the divisions in sx
    // and sy away from zero.
    if (Empty()) return;
    const int64_t w = width_, h = height_, rw = rect.Width(), rh = rect.Height();
    // Scaling runs in 64 bits, since x * rw can exceed int. A frame 100 wide drawn into a rect at
    // left 10 and 200 wide maps x = 25 to 10 + 25 * 200 / 100 = 60.
    auto sx = [&](int64_t x) { return static_cast<int>(rect.left + x * rw / w); };
    auto sy = [&](int64_t y) { return static_cast<int>(rect.top + y * rh / h); };
    // The brush colour changes for each operation and is restored after the loop, so the caller's
    // brush is left as it was.
    const TColor saved = canvas.Brush.Color;
    for (const Op& op : ops_) {
        if (const auto* fill = std::get_if<FillOp>(&op)) {
            canvas.Brush.Color = fill->Color;
            canvas.FillRect(Rect(sx(fill->Rect.left), sy(fill->Rect.top), sx(fill->Rect.right), sy(fill->Rect.bottom)));
        } else if (const auto* pixel = std::get_if<PixelOp>(&op)) {
            canvas.Brush.Color = pixel->Color;
            // A pixel covers the scaled cell from (X, Y) to (X + 1, Y + 1). Shrinking can make it
            // empty: with a frame 100 wide in a rect 50 wide, x = 2 and x = 3 both map to 1, and
            // then a single target pixel is filled at the cell's corner.
            const TRect r = Rect(sx(pixel->X), sy(pixel->Y), sx(pixel->X + 1), sy(pixel->Y + 1));
            canvas.FillRect(r.IsEmpty() ? Rect(r.left, r.top, r.left + 1, r.top + 1) : r);
        }
    }
    canvas.Brush.Color = saved;
}

}  // namespace tsk

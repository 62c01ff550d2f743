/*
 * Decodes and encodes JPEG pictures through libjpeg-turbo for TJPEGImage. Loading copies the
 * stream's bytes and reads only the header, refusing pictures over kMaxPicturePixels; Bitmap()
 * decodes those bytes on first use and caches the result in bitmap_ together with the first
 * libjpeg warning. Each libjpeg call runs inside ReadHeader, Decode or Encode, which arm a jump
 * point that ErrorExit returns to; they hand back libjpeg's message code, and the caller raises
 * EJPEG with it and the formatted text. Saving writes the loaded bytes back, or encodes the held
 * bitmap as 24-bit data once and keeps the result.
 */
#include "Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "Exceptions.h"
#include "Limits.h"

namespace tsk {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// we keep its text, jump back to the call site and raise EJPEG there with the
// message code and text. Warnings (corrupt but decodable data) are not
// printed: decoding goes on, and the first one is kept for the caller.
struct ErrorManager {
    // pub must stay the first member: libjpeg holds only &pub, and the handlers cast that pointer
    // back to the whole ErrorManager.
    jpeg_error_mgr pub;
    jmp_buf jump;
    // Stays 0 until a warning arrives, then holds the message code of the first one.
    int firstWarning;
    char firstWarningText[JMSG_LENGTH_MAX];
    char errorText[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // The text is formatted here, while cinfo still holds the message code and its parameters;
    // after the jump the caller reads errorText and msg_code.
    err->pub.format_message(cinfo, err->errorText);
    // Returns 1 from the setjmp in whichever of ReadHeader, Decode or Encode armed jump.
    std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // libjpeg passes -1 for warnings and 0 or more for trace output.
    if (level >= 0) return;  // trace messages
    // num_warnings still counts every warning; only the first one's code and text are kept.
    if (err->pub.num_warnings++ == 0) {
        err->firstWarning = err->pub.msg_code;
        err->pub.format_message(cinfo, err->firstWarningText);
    }
}

void InitErrors(ErrorManager& err) {
    // Fills in libjpeg's default handlers, then replaces the two that would print or end the
    // process.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.firstWarning = 0;
    err.firstWarningText[0] = '\0';
    err.errorText[0] = '\0';
}

// The platform's "JPEG error #%d", with libjpeg's sentence for the code.
[[noreturn]] void RaiseJPEG(int code, const char* text) {
    std::string message = Format(SJPEGError, code);
    // An empty text leaves just the numbered message.
    if (text[0] != '\0') message += std::string(": ") + text;
    throw EJPEG(message);
}

// Scanlines asked of libjpeg per call when decoding straight into the bitmap.
constexpr int kRowBatch = 16;
// Palette size asked of libjpeg's quantizer for 8-bit output.
constexpr int kMaxQuantizedColors = 236;

// Owns a decompressor; also on a C++ exception leaving the decode.
struct Decompressor {
    // Both members are value-initialized, and err is wired to cinfo before any libjpeg call can
    // report an error.
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Decompressor() {
        cinfo.err = &err.pub;
        InitErrors(err);
    }
    // Runs on every way out, including an EJPEG thrown after a failed decode, so the
    // decompressor's memory is released.
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    // Filled by jpeg_mem_dest's memory destination, which allocates with malloc; hence the free in
    // the destructor.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Compressor() {
        cinfo.err = &err.pub;
        InitErrors(err);
    }
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// Adobe CMYK (stored inverted, as every writer of it does) to blue, green, red.
void CMYKRowToBGR(const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
        // Channels are stored inverted, so 255 means no ink and each colour is scaled by k. Stored
        // (255, 0, 0, 255) gives blue 0, green 0, red 255; a stored k of 0 gives black.
        const int k = in[3];
        out[0] = static_cast<uint8_t>(in[2] * k / 255);
        out[1] = static_cast<uint8_t>(in[1] * k / 255);
        out[2] = static_cast<uint8_t>(in[0] * k / 255);
    }
}

// Everything between setjmp and the last libjpeg call uses only objects made
// before setjmp, so the jump back skips no destructor. Returns 0 or libjpeg's
// message code.
int ReadHeader(Decompressor& d, const std::vector<uint8_t>& data) {
    // A msg_code of 0 after a jump is reported as -1, so every failure gives a nonzero result.
    if (setjmp(d.err.jump)) return d.err.pub.msg_code ? d.err.pub.msg_code : -1;
    jpeg_create_decompress(&d.cinfo);
    // Caps libjpeg's working memory, so a decode that needs more fails instead of allocating.
    d.cinfo.mem->max_memory_to_use = kMaxJPEGWorkBytes;
    // libjpeg reads straight from data, which must stay alive and unchanged while the decompressor
    // is in use.
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    // TRUE makes a stream that holds only tables and no image an error.
    jpeg_read_header(&d.cinfo, TRUE);
    return 0;
}

int Decode(Decompressor& d, TBitmap& out, bool quantize, std::vector<uint8_t>& cmykRow) {
    if (setjmp(d.err.jump)) return d.err.pub.msg_code ? d.err.pub.msg_code : -1;
    jpeg_decompress_struct& c = d.cinfo;
    // libjpeg reads these settings only in jpeg_start_decompress, so they are chosen before it.
    c.scale_num = c.scale_denom = 1;
    c.dct_method = JDCT_FLOAT;
    c.do_block_smoothing = TRUE;
    // YCCK data is also asked for as CMYK output and then turned into blue, green, red by
    // CMYKRowToBGR.
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    if (quantize) {
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = kMaxQuantizedColors;
    } else {
        // JCS_EXT_BGR writes three bytes per pixel in the bitmap's blue, green, red order, so rows
        // can be decoded in place.
        c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    }
    jpeg_start_decompress(&c);
    const int width = static_cast<int>(c.output_width), height = static_cast<int>(c.output_height);
    // The output size is known only after jpeg_start_decompress.
    out.NewImage(width, height, quantize ? TPixelFormat::pf8bit : TPixelFormat::pf24bit, false);
    if (quantize) {
        std::vector<TRGBQuad> colors(static_cast<size_t>(c.actual_number_of_colors));
        // A greyscale picture has one colormap row, read as grey. Otherwise rows 0, 1 and 2 are
        // red, green and blue, stored in blue, green, red order.
        const bool grey = c.out_color_components == 1;
        for (int i = 0; i < c.actual_number_of_colors; ++i) {
            const uint8_t r = c.colormap[0][i];
            colors[static_cast<size_t>(i)] =
                grey ? TRGBQuad{r, r, r, 0} : TRGBQuad{c.colormap[2][i], c.colormap[1][i], r, 0};
        }
        out.SetColorTable(std::move(colors));
    }
    // CMYK rows need four bytes per pixel, more than a 24-bit scanline holds, so they pass through
    // this buffer; it belongs to the caller, so a jump skips no destructor.
    if (cmyk && !quantize) cmykRow.resize(static_cast<size_t>(width) * 4);
    JSAMPROW rows[kRowBatch];
    while (c.output_scanline < c.output_height) {
        const int first = static_cast<int>(c.output_scanline);
        // One row at a time: each row is converted into the bitmap right after it is read.
        if (cmyk && !quantize) {
            rows[0] = cmykRow.data();
            jpeg_read_scanlines(&c, rows, 1);
            CMYKRowToBGR(cmykRow.data(), out.ScanLine(first), width);
            continue;
        }
        // Rows are read in place, up to 16 per call. libjpeg may return fewer, and the loop goes
        // on from output_scanline; a picture 40 rows high asks for 16, 16 and then 8.
        const int count = std::min(kRowBatch, height - first);
        for (int i = 0; i < count; ++i) rows[i] = out.ScanLine(first + i);
        jpeg_read_scanlines(&c, rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_decompress(&c);
    return 0;
}

int Encode(Compressor& e, const TBitmap& bgr, int quality) {
    if (setjmp(e.err.jump)) return e.err.pub.msg_code ? e.err.pub.msg_code : -1;
    jpeg_create_compress(&e.cinfo);
    // The memory destination grows buffer as needed and sets size once compression finishes.
    jpeg_mem_dest(&e.cinfo, &e.buffer, &e.size);
    jpeg_compress_struct& c = e.cinfo;
    c.image_width = static_cast<JDIMENSION>(bgr.Width());
    c.image_height = static_cast<JDIMENSION>(bgr.Height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // jpeg_set_defaults depends on in_color_space, so the colour space is set first. The quality
    // call then replaces the default tables, with TRUE forcing baseline-compatible values.
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    JSAMPROW row[1];
    while (c.next_scanline < c.image_height) {
        // libjpeg takes rows that are not const, but it only reads them when compressing.
        row[0] = const_cast<uint8_t*>(bgr.ScanLine(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, row, 1);
    }
    jpeg_finish_compress(&c);
    return 0;
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

// The stream's remaining bytes are the picture; only the header is read now.
void TJPEGImage::LoadFromStream(TStream& stream) {
    // A negative remaining count reads nothing; otherwise the whole rest of the stream is taken as
    // the picture.
    std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(stream.Remaining(), 0)));
    stream.ReadBuffer(data.data(), data.size());
    Decompressor d;
    // A failed header read raises with libjpeg's own message; nothing in this object has changed
    // yet.
    if (const int code = ReadHeader(d, data)) RaiseJPEG(code, d.err.errorText);
    // 64-bit values keep the product exact: 16384 x 16384 = 268,435,456 pixels is above the
    // 67,108,864 limit and is refused.
    const int64_t w = d.cinfo.image_width, h = d.cinfo.image_height;
    // A header may claim far more pixels than its file could ever fill.
    // libjpeg's own text for the code names its per-side limit, not ours.
    if (w * h > kMaxPicturePixels)
        RaiseJPEG(JERR_IMAGE_TOO_BIG,
                  Format("Image of %lld x %lld pixels is too big (at most %lld pixels)", static_cast<long long>(w),
                         static_cast<long long>(h), static_cast<long long>(kMaxPicturePixels))
                      .c_str());
    // Members change only after both checks. The old decoded bitmap and warning are dropped
    // because they belong to the old bytes.
    data_ = std::move(data);
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    bitmap_.reset();
    warning_ = {};
    Changed();
}

const TBitmap& TJPEGImage::Bitmap() const {
    // Decoded once; later calls and DrawInto reuse the cached bitmap until a load or copy replaces
    // it.
    if (bitmap_) return *bitmap_;
    auto bitmap = std::make_unique<TBitmap>();
    // With no bytes, an empty bitmap is cached.
    if (!data_.empty()) {
        Decompressor d;
        std::vector<uint8_t> cmykRow;
        int code = ReadHeader(d, data_);
        // Decode runs only after a good header; quantized 8-bit output is chosen on screens of 8
        // bits per pixel or fewer.
        if (!code) code = Decode(d, *bitmap, ScreenBitsPerPixel() <= 8, cmykRow);
        // On failure bitmap_ stays unset, so the next call decodes again.
        if (code) RaiseJPEG(code, d.err.errorText);
        // Recorded only for a decode that succeeded.
        warning_ = {d.err.firstWarning, d.err.firstWarningText};
    }
    bitmap_ = std::move(bitmap);
    return *bitmap_;
}

// Encoding happens only when the picture came from a bitmap; a loaded JPEG
// saves the bytes it was loaded from.
void TJPEGImage::SaveToStream(TStream& stream) {
    if (Empty()) return;
    // No bytes with a non-empty size means the picture came from a bitmap through CopyFrom.
    if (data_.empty()) {
        TBitmap bgr;
        // The conversion to 24 bits happens on a copy, leaving bitmap_ as it was.
        bgr.CopyFrom(bitmap_.get());
        bgr.SetPixelFormat(TPixelFormat::pf24bit);
        Compressor e;
        if (const int code = Encode(e, bgr, CompressionQuality)) RaiseJPEG(code, e.err.errorText);
        // The encoded bytes are kept, so later saves write them again without encoding, even after
        // CompressionQuality changes.
        data_.assign(e.buffer, e.buffer + e.size);
    }
    stream.WriteBuffer(data_.data(), data_.size());
}

void TJPEGImage::CopyFrom(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        data_.clear();
        bitmap_.reset();
        warning_ = {};
        width_ = height_ = 0;
        Changed();
        return;
    }
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
        // Bytes, size, a deep copy of any decoded pixels, the warning and the quality all come
        // along, so the copy needs no new decode.
        data_ = jpeg->data_;
        width_ = jpeg->width_;
        height_ = jpeg->height_;
        bitmap_.reset();
        if (jpeg->bitmap_) {
            bitmap_ = std::make_unique<TBitmap>();
            bitmap_->CopyFrom(jpeg->bitmap_.get());
        }
        warning_ = jpeg->warning_;
        CompressionQuality = jpeg->CompressionQuality;
        Changed();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        auto copy = std::make_unique<TBitmap>();
        copy->CopyFrom(bitmap);
        // Clearing the bytes marks the picture as coming from a bitmap, so SaveToStream encodes
        // it.
        data_.clear();
        warning_ = {};
        width_ = copy->Width();
        height_ = copy->Height();
        bitmap_ = std::move(copy);
        Changed();
        return;
    }
    TGraphic::CopyFrom(source);
}

void TJPEGImage::CopyInto(TGraphic* target) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(target)) {
        // Bitmap() decodes if needed; the target gets a copy of the decoded pixels.
        bitmap->CopyFrom(&Bitmap());
        return;
    }
    TGraphic::CopyInto(target);
}

void TJPEGImage::DrawInto(TCanvas& canvas, const TRect& rect) {
    if (Empty()) return;
    const TBitmap& bitmap = Bitmap();
    // The whole decoded picture is scaled into rect with the canvas's own copy mode.
    canvas.StretchBlt(rect, bitmap, Rect(0, 0, bitmap.Width(), bitmap.Height()), canvas.CopyMode);
}

HPALETTE TJPEGImage::Palette() const {
    // A decoded picture supplies its palette; otherwise a decode happens only for screens of 8
    // bits per pixel or fewer, where a palette is needed.
    if (bitmap_) return bitmap_->Palette();
    if (ScreenBitsPerPixel() <= 8 && !Empty()) return Bitmap().Palette();
    return nullptr;
}

}  // namespace tsk

// Reading a decoded picture back out: drawing with its kind of transparency,
// copying into a bitmap, the palette, the clipboard and single pixels.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "PngErrors.h"
#include "PngObject.h"

#if defined(__x86_64__)
#include <immintrin.h>
// TSK_PNG_X86 is defined only on x86-64 builds. It switches on the SSSE3 path below; on other
// builds the scalar loop in RgbaFromBgr converts every pixel.
#define TSK_PNG_X86 1
#endif

namespace tsk {

namespace {

// This is the BMP file header that comes before the DIB info. The clipboard DIB form leaves it off
// on saving, and LoadFromClipboardFormat builds it again before loading.
constexpr size_t kBmpFileHeaderBytes = 14;
// When a 40-byte info header has this compression value, three 4-byte colour masks follow the
// header. That is why the pixel offset grows by 12.
constexpr uint32_t kBitFields = 3;

// Any bit count other than 1, 4 or 8 maps to pf24bit, and that includes 24.
TPixelFormat FormatOfBits(int bits) {
    switch (bits) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    default: return TPixelFormat::pf24bit;
    }
}

// The image as a bitmap of the DIB's own format, colour table and rows.
std::unique_ptr<TBitmap> BitmapOf(const TChunkIHDR& header) {
    const int width = static_cast<int>(header.ImageHeader.Width);
    const int height = static_cast<int>(header.ImageHeader.Height);
    const int bits = header.BitsPerPixel();
    auto bitmap = std::make_unique<TBitmap>(width, height, FormatOfBits(bits));
    if (bits <= 8) {
        // The colour table has 2^bits entries, taken from the front of bmiColors: 2 for 1-bit, 16
        // for 4-bit and 256 for 8-bit.
        const size_t entries = size_t(1) << bits;
        bitmap->SetColorTable(
            std::vector<TRGBQuad>(header.DibInfo.bmiColors.begin(), header.DibInfo.bmiColors.begin() + entries));
    }
    // Rows of a zero-width image have no memory behind them.
    const size_t rowBytes = size_t(std::min(header.RowStride, bitmap->RowBytes()));
    // With no bytes per row, the bitmap is returned as it was created: it has its colour table but
    // no pixels are copied.
    if (rowBytes == 0) return bitmap;
    // Each row copies min(RowStride, RowBytes) bytes, so neither side is read or written past its
    // end. For example, a 5-pixel 24-bit row is 15 bytes, padded to 16.
    for (int y = 0; y < height; ++y) std::memcpy(bitmap->ScanLine(y), header.RowAddress(uint32_t(y)), rowBytes);
    return bitmap;
}

#if TSK_PNG_X86
// Four pixels per shuffle; a 16-byte load takes 12 bytes, so the loop stops
// two pixels short of the end and the caller finishes one pixel at a time.
__attribute__((target("ssse3"))) uint32_t RgbaFromBgrSsse3(const uint8_t* bgr, const uint8_t* alpha, uint32_t count,
                                                           uint8_t* out) {
    // For each of the four pixels, the mask reverses the BGR bytes at 3k..3k+2 into RGB. The -1
    // entries zero the fourth byte so that alpha can be ORed into it.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    // Sets 255 in the top byte of each 32-bit lane, which is byte 3 in memory: the A slot of each
    // RGBA pixel.
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    // Moves loaded alpha byte k into byte 4k+3, the A slot of pixel k, and zeroes every other
    // byte.
    const __m128i spread = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    uint32_t x = 0;
    // The condition x + 6 <= count keeps the 16-byte load at 3x inside the 3*count input bytes.
    // For example, with count 9 only x=0 runs (at x=4, 10 > 9), so the function returns 4.
    for (; x + 6 <= count; x += 4) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * size_t(x))), order);
        if (alpha) {
            uint32_t a;
            // These are the four alpha bytes of the four pixels in this step, copied out so that
            // no unaligned 32-bit read is needed.
            std::memcpy(&a, alpha + x, 4);
            v = _mm_or_si128(v, _mm_shuffle_epi8(_mm_cvtsi32_si128(int(a)), spread));
        } else {
            v = _mm_or_si128(v, opaque);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t(x)), v);
    }
    // Returns the first pixel not yet written, and the scalar loop carries on from there.
    return x;
}

// Checked once, at start-up. The SSSE3 function is built for that target and may only be called
// when the CPU reports support for it.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

// Mixes source s over destination d by alpha a. Adding 255 and shifting by 8 approximates division
// by 255 while keeping the ends exact. With a=255 and s=200: (51000+255)>>8 = 200. With a=0 and
// d=100: (25500+255)>>8 = 100.
inline uint8_t Blend(uint8_t s, uint8_t a, uint8_t d) { return uint8_t((s * a + d * (255 - a) + 255) >> 8); }

// Reads the index of pixel x from a packed row, most significant bits first. For 1-bit, x=10 is
// bit 5 of byte 1. For 4-bit, an even x is the high nibble. Any other depth is one byte per pixel.
inline uint32_t IndexAt(const uint8_t* row, int x, int bits) {
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return row[x];
    }
}

// BGR (and alpha, else 255) to RGBA.
void RgbaFromBgr(const uint8_t* bgr, const uint8_t* alpha, uint32_t count, uint8_t* out) {
    uint32_t x = 0;
#if TSK_PNG_X86
    // The vector path may leave a few pixels at the end. The loop below finishes from whatever
    // index it returned, or from 0 when it did not run.
    if (kHasSsse3) x = RgbaFromBgrSsse3(bgr, alpha, count, out);
#endif
    for (; x < count; ++x) {
        out[4 * size_t(x)] = bgr[3 * size_t(x) + 2];
        out[4 * size_t(x) + 1] = bgr[3 * size_t(x) + 1];
        out[4 * size_t(x) + 2] = bgr[3 * size_t(x)];
        // A null alpha pointer means the image has no alpha plane, so every pixel is opaque.
        out[4 * size_t(x) + 3] = alpha ? alpha[x] : 255;
    }
}

}  // namespace

// Draws the whole image into rect, choosing by TransparencyKind. No transparency is a stretched
// copy, and a colour key is a masked stretch. Alpha is blended pixel by pixel against the canvas
// without stretching: pixel (x, y) lands at (rect.left+x, rect.top+y).
void TPNGObject::DrawInto(TCanvas& canvas, const TRect& rect) {
    if (!HasHeader()) return;
    const TChunkIHDR& header = HeaderChunk();
    const int w = Width(), h = Height();
    // A zero-size image draws nothing, and so does a header whose colour type and depth gave no
    // DIB layout (0 bits).
    if (w == 0 || h == 0 || header.BitsPerPixel() == 0) return;
    const TRect source = Rect(0, 0, w, h);
    switch (TransparencyKind()) {
    case NoTransparency: {
        // The temporary bitmap from BitmapOf lives only until this statement ends.
        canvas.StretchBlt(rect, *BitmapOf(header), source, TCopyMode::cmSrcCopy);
        break;
    }
    case ColorKeyTransparency: {
        // Key pixels keep the canvas, everything else is stretched over it.
        auto bitmap = BitmapOf(header);
        bitmap->SetTransparentColor(KeyColor());
        canvas.MaskedStretchBlt(rect, *bitmap, source, *bitmap->MaskHandle(), 0, 0);
        break;
    }
    case AlphaTransparency: {
        // Alpha needs each canvas pixel read back, so a canvas with no bitmap target is refused
        // with EPNGOutMemory.
        TBitmap* target = canvas.Target();
        if (target == nullptr) throw EPNGOutMemory();
        // These are looked up once per draw. A palette image without a PLTE chunk throws at its
        // first pixel.
        const TChunkPLTE* palette = ChunkList.FirstOf<TChunkPLTE>();
        const TChunktRNS* trns = ChunkList.FirstOf<TChunktRNS>();
        const uint8_t colorType = header.ImageHeader.ColorType;
        const int bits = header.BitsPerPixel();
        // Blended first and written after, so that a bad palette index leaves
        // the canvas as it was.
        struct Pixel {
            int x, y;
            TColor color;
        };
        std::vector<Pixel> out;
        // Only pixels inside both the clip rectangle and the target bitmap are read and written.
        const TRect clip = IntersectRect(canvas.ClipRect(), Rect(0, 0, target->Width(), target->Height()));
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = header.RowAddress(uint32_t(y));
            const int ty = rect.top + y;
            for (int x = 0; x < w; ++x) {
                uint8_t sr, sg, sb, a;
                if (colorType == ColorTypePalette) {
                    const uint32_t index = IndexAt(row, x, bits);
                    // A missing palette, or an index at or past EntryCount, throws here. Because
                    // writes come last, the canvas stays untouched.
                    const uint32_t c =
                        palette ? palette->EntryColor(int(index)) : throw EPngError(SPngNoSuchPaletteEntry);
                    // EntryColor packs blue in the low byte and red at bits 16 to 23.
                    sb = uint8_t(c);
                    sg = uint8_t(c >> 8);
                    sr = uint8_t(c >> 16);
                    // Without tRNS every entry is opaque. TChunktRNS::ReadBody fills entries the
                    // chunk did not list with 255.
                    a = trns ? trns->AlphaValues[index] : 255;
                } else if (bits == 24) {
                    sb = row[3 * x];
                    sg = row[3 * x + 1];
                    sr = row[3 * x + 2];
                    a = header.AlphaRow(uint32_t(y))[x];
                } else if (bits == 8 && colorType == ColorTypeGreyAlpha) {
                    // The stored grey byte is used directly as all three channels, without going
                    // through the colour table.
                    sr = sg = sb = row[x];
                    a = header.AlphaRow(uint32_t(y))[x];
                } else {
                    // Any other layout returns without drawing anything, since the collected
                    // pixels have not been written yet.
                    return;
                }
                const int tx = rect.left + x;
                // The palette lookup happens before this test, so a bad index outside the clip
                // still throws.
                if (tx < clip.left || tx >= clip.right || ty < clip.top || ty >= clip.bottom) continue;
                const TColor d = canvas.GetPixel(tx, ty);
                out.push_back(
                    {tx, ty, RGB(Blend(sr, a, GetRValue(d)), Blend(sg, a, GetGValue(d)), Blend(sb, a, GetBValue(d)))});
            }
        }
        // Writes happen only after every pixel has been blended and no exception was thrown.
        for (const Pixel& p : out) canvas.SetPixel(p.x, p.y, p.color);
        break;
    }
    }
}

// A PNG target gets a full copy of this object. A bitmap target gets the decoded DIB. Anything
// else, or a bitmap when this object has no header, goes to the base class.
void TPNGObject::CopyInto(TGraphic* target) const {
    if (auto* png = dynamic_cast<TPNGObject*>(target)) {
        png->CopyFromPNG(*this);
        // Tells the target that its contents changed after the copy.
        png->Changed();
        return;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(target);
    if (bitmap == nullptr || !HasHeader()) {
        TGraphic::CopyInto(target);
        return;
    }
    // Per-pixel alpha does not survive: the bitmap shows the stored colours.
    const TChunkIHDR& header = HeaderChunk();
    std::unique_ptr<TBitmap> copy = BitmapOf(header);
    bitmap->CopyFrom(copy.get());
    // A colour key carries over as the bitmap's transparent colour.
    if (TransparencyKind() == ColorKeyTransparency) {
        bitmap->SetTransparentColor(KeyColor());
        bitmap->SetTransparent(true);
    }
}

// For grey and palette images, builds a palette from all 256 bmiColors entries on first use and
// keeps it in CachedPalette until AllocateImage resets it. Other colour types get the cache as it
// stands.
HPALETTE TPNGObject::Palette() const {
    const TChunkIHDR& header = HeaderChunk();
    const uint8_t colorType = header.ImageHeader.ColorType;
    if ((colorType == ColorTypeGrey || colorType == ColorTypePalette) && !CachedPalette) {
        // Always 256 entries, whatever PLTE's EntryCount says.
        std::vector<TPaletteEntry> entries(256);
        for (size_t i = 0; i < entries.size(); ++i) {
            const TRGBQuad& c = header.DibInfo.bmiColors[i];
            entries[i] = {c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
        }
        CachedPalette = CreatePalette(std::move(entries));
    }
    return CachedPalette;
}

// Coordinates outside the image give clBlack instead of throwing.
TColor TPNGObject::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return clBlack;
    const TChunkIHDR& header = HeaderChunk();
    const uint8_t* row = header.RowAddress(uint32_t(y));
    const uint8_t colorType = header.ImageHeader.ColorType;
    if (colorType == ColorTypeRGB || colorType == ColorTypeRGBAlpha) {
        // RGB types read 3 bytes per pixel in BGR order. The alpha plane is not consulted.
        const uint8_t* p = row + 3 * size_t(x);
        return RGB(p[2], p[1], p[0]);
    }
    // Grey with alpha keeps one grey byte per pixel, read through the grey table
    // like grey and palette indices.
    const TRGBQuad& c = header.DibInfo.bmiColors[IndexAt(row, x, header.BitsPerPixel())];
    return RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

// Writes one pixel and ignores coordinates outside the image. RGB types store the colour's bytes.
// Other types store the index of the nearest colour-table entry, packed into its bits in the row.
void TPNGObject::SetPixelAt(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    TChunkIHDR& header = HeaderChunk();
    uint8_t* row = header.RowAddress(uint32_t(y));
    const uint8_t colorType = header.ImageHeader.ColorType;
    // Only the low 24 bits, the RGB part, take part in matching and storing.
    color &= 0xFFFFFF;
    if (colorType == ColorTypeRGB || colorType == ColorTypeRGBAlpha) {
        uint8_t* p = row + 3 * size_t(x);
        p[0] = GetBValue(color);
        p[1] = GetGValue(color);
        p[2] = GetRValue(color);
        return;
    }
    const int bits = header.BitsPerPixel();
    uint32_t index;
    // Palette() builds only for grey and palette types, so grey with alpha matches against a
    // temporary palette made from the same 256 bmiColors entries.
    if (colorType == ColorTypeGreyAlpha) {
        std::vector<TPaletteEntry> grey(256);
        for (size_t i = 0; i < grey.size(); ++i) {
            const TRGBQuad& c = header.DibInfo.bmiColors[i];
            grey[i] = {c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
        }
        index = uint32_t(GetNearestPaletteIndex(TLogPalette{0x300, std::move(grey)}, color));
    } else {
        index = uint32_t(GetNearestPaletteIndex(*Palette(), color));
    }
    // Bit depths 1, 4 and 8 give 8, 2 and 1 pixels per byte, with the leftmost pixel in the
    // highest bits. For example, 4-bit x=3: perByte 2, shift 8-4-4=0, mask 0x0F, byte 1.
    const int perByte = 8 / bits;
    const int shift = 8 - bits - (x % perByte) * bits;
    const uint8_t mask = uint8_t(((1 << bits) - 1) << shift);
    uint8_t& b = row[x / perByte];
    // Masking the shifted index keeps a too-large index from spilling into the neighbouring
    // pixels.
    b = uint8_t((b & ~mask) | ((index << shift) & mask));
}

// Returns w*h*4 bytes of RGBA, with row y starting at y*w*4.
std::vector<uint8_t> DecodedRGBA(const TPNGObject& png) {
    const int w = png.Width(), h = png.Height();
    std::vector<uint8_t> out = LargeByteBuffer(size_t(w) * size_t(h) * 4);
    // An empty buffer, for a zero-size image or when no buffer came back, returns before the
    // header is touched.
    if (out.empty()) return out;
    const TChunkIHDR& header = png.HeaderChunk();
    const int bits = header.BitsPerPixel();
    const size_t outRow = size_t(w) * 4;
    // 24-bit rows go through RgbaFromBgr, together with the alpha plane when there is one.
    if (bits == 24) {
        for (int y = 0; y < h; ++y) {
            const uint32_t row = uint32_t(y);
            RgbaFromBgr(header.RowAddress(row), header.HasAlphaPlane() ? header.AlphaRow(row) : nullptr, uint32_t(w),
                        out.data() + size_t(y) * outRow);
        }
        return out;
    }
    // Indexed rows: one RGBA entry per index, alpha from tRNS for palettes.
    const TChunktRNS* trns = png.ChunkList.FirstOf<TChunktRNS>();
    const bool paletteAlpha = header.ImageHeader.ColorType == ColorTypePalette && trns != nullptr;
    // Each entry holds R, G, B, A in memory order, so a single 4-byte copy writes a whole pixel.
    std::array<uint32_t, 256> table;
    for (size_t i = 0; i < table.size(); ++i) {
        const TRGBQuad& c = header.DibInfo.bmiColors[i];
        // Alpha comes from tRNS only for palette images. Grey types start at 255 here.
        const uint8_t rgba[4] = {c.rgbRed, c.rgbGreen, c.rgbBlue, paletteAlpha ? trns->AlphaValues[i] : uint8_t(255)};
        std::memcpy(&table[i], rgba, 4);
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = header.RowAddress(uint32_t(y));
        uint8_t* p = out.data() + size_t(y) * outRow;
        // The 8-bit case uses the byte directly as the index and skips IndexAt.
        if (bits == 8) {
            for (int x = 0; x < w; ++x) std::memcpy(p + 4 * size_t(x), &table[row[x]], 4);
        } else {
            for (int x = 0; x < w; ++x) std::memcpy(p + 4 * size_t(x), &table[IndexAt(row, x, bits)], 4);
        }
        // For grey with alpha, the plane's bytes overwrite the alpha taken from the table.
        if (header.HasAlphaPlane()) {
            const uint8_t* alpha = header.AlphaRow(uint32_t(y));
            for (int x = 0; x < w; ++x) p[4 * size_t(x) + 3] = alpha[x];
        }
    }
    return out;
}

// Renders the image through DrawInto onto a new 24-bit bitmap, saves that bitmap as BMP, and
// returns the bytes after the file header as CF_DIB. Any transparency is settled by the drawing
// and is not kept.
void TPNGObject::SaveToClipboardFormat(TClipboardFormat& format, std::vector<uint8_t>& data, HPALETTE& palette) {
    TBitmap bitmap(Width(), Height(), TPixelFormat::pf24bit);
    DrawInto(bitmap.Canvas(), Rect(0, 0, Width(), Height()));
    TMemoryStream bmp;
    bitmap.SaveToStream(bmp);
    format = CF_DIB;
    const auto& bytes = bmp.Bytes();
    // The min keeps a stream shorter than the file header from giving an iterator past the end;
    // such a stream yields empty data.
    data.assign(bytes.begin() + std::min(bytes.size(), kBmpFileHeaderBytes), bytes.end());
    palette = bitmap.Palette();
}

void TPNGObject::LoadFromClipboardFormat(TClipboardFormat, const std::vector<uint8_t>& data, HPALETTE) {
    // A clipboard bitmap is a BMP file without its file header: put one back.
    uint32_t offset = kBmpFileHeaderBytes;
    // With fewer than 40 bytes there is no info header to read, so the pixel offset stays at 14.
    if (data.size() >= 40) {
        const auto le32 = [&](size_t at) {
            return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                   uint32_t(data[at + 3]) << 24;
        };
        // These are standard BITMAPINFOHEADER fields: biSize at 0, biBitCount at 14, biCompression
        // at 16 and biClrUsed at 32.
        const uint32_t headerSize = le32(0);
        const uint32_t bits = data[14] | uint32_t(data[15]) << 8;
        const uint32_t compression = le32(16);
        uint32_t colors = le32(32);
        // A colour count of 0 at 8 bits or fewer means the full 2^bits table, for example 256
        // entries at 8 bits.
        if (colors == 0 && bits <= 8) colors = 1u << bits;
        // For example, 8-bit with a 40-byte header and 256 colours gives 14 + 40 + 1024 = 1078.
        // The header size is capped at the data size and the colour count at 256.
        offset += std::min<uint32_t>(headerSize, uint32_t(data.size())) + std::min<uint32_t>(colors, 256) * 4;
        if (compression == kBitFields && headerSize == 40) offset += 12;
    }
    std::vector<uint8_t> file(kBmpFileHeaderBytes, 0);
    // The BMP signature. The file size goes at byte 2 and the pixel offset at byte 10, both
    // little-endian, while the reserved bytes stay zero.
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t size = uint32_t(kBmpFileHeaderBytes + data.size());
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = uint8_t(size >> (8 * i));
        file[10 + i] = uint8_t(offset >> (8 * i));
    }
    file.insert(file.end(), data.begin(), data.end());
    TMemoryStream stream(std::move(file));
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    // Loaded with no transparency, so the key colour passed is not used.
    CopyFromBitmapHandle(bitmap, false, clBlack);
    Changed();
}

}  // namespace tsk

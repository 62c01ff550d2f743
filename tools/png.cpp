// PNG: the codec's own picture class.
#include <cstdio>
#include <cstring>
#include <string>

#include "PngObject.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

// Texts are Latin-1 by the PNG standard; JSON wants UTF-8.
std::string Utf8FromLatin1(const std::string& text) {
    // Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const char* TransparencyName(TTransparencyKind kind) {
    switch (kind) {
    case NoTransparency: return "none";
    case ColorKeyTransparency: return "colorKey";
    case AlphaTransparency: return "alpha";
    }
    // Reached only by a value outside the three named kinds.
    return "none";
}

void PngInfo(const std::string&, TGraphic* picture, JsonObject& out) {
    // PngInfo is attached only to the PNG kind, which is why the static cast holds.
    const auto& png = static_cast<const TPNGObject&>(*picture);
    const TImageHeader& h = png.HeaderChunk().ImageHeader;
    out.Add("bitDepth", int64_t(h.BitDepth));
    out.Add("colorType", int64_t(h.ColorType));
    out.Add("compressionMethod", int64_t(h.CompressionMethod));
    out.Add("filterMethod", int64_t(h.FilterMethod));
    out.Add("interlaceMethod", int64_t(h.InterlaceMethod));
    out.Add("transparency", TransparencyName(png.TransparencyKind()));

    // Both arrays are built as JSON text by hand: "chunks" names every chunk in list order, and
    // "texts" holds one object per tEXt chunk; an entry whose chunk is also a zTXt is marked
    // compressed.
    std::string chunks = "[";
    std::string texts = "[";
    for (int i = 0; i < png.ChunkList.Count(); ++i) {
        const TChunk* chunk = png.ChunkList.Item(i);
        // The first name goes in without a separator because i is 0.
        chunks += (i ? ", " : "") + JsonString(chunk->TypeName());
        if (const auto* text = dynamic_cast<const TChunktEXt*>(chunk)) {
            JsonObject entry;
            entry.Add("keyword", Utf8FromLatin1(text->Keyword));
            entry.Add("text", Utf8FromLatin1(text->Text));
            entry.Add("compressed", dynamic_cast<const TChunkzTXt*>(chunk) != nullptr);
            // The text holds only "[" until the first entry is added, so a size above 1 means a
            // separator is needed.
            texts += (texts.size() > 1 ? ", " : "") + entry.Text();
        }
    }
    out.AddRaw("chunks", chunks + "]");
    // Only the first gAMA chunk counts, and "gamma" is null without one, so the key is always
    // present.
    if (auto* gamma = png.ChunkList.FirstOf<TChunkgAMA>())
        out.Add("gamma", int64_t(gamma->GammaValue()));
    else
        out.AddRaw("gamma", "null");
    out.AddRaw("texts", texts + "]");
    // Taken from the first tIME chunk; "time" is null when there is none.
    if (const auto* time = png.ChunkList.FirstOf<TChunktIME>()) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u", time->Year, time->Month, time->Day,
                      time->Hour, time->Minute, time->Second);
        out.Add("time", stamp);
    } else {
        out.AddRaw("time", "null");
    }
}

RgbaImage PngDecode(TGraphic& picture, int frame) {
    // Unlike BMP and JPEG, a wrong frame here is a UsageError, so main exits 2 rather than 1.
    if (frame != 0) throw UsageError("a PNG picture has only frame 0");
    const auto& png = static_cast<const TPNGObject&>(picture);
    return {png.Width(), png.Height(), DecodedRGBA(png)};
}

// Width and height of the header chunk, which the reader requires first.
uint64_t PngClaimedPixels(TStream& file) {
    // The 8-byte signature, then the chunk length, then "IHDR" at 12, with the big-endian width at
    // 16 and height at 20. A short read or any other first chunk gives 0; 1000 by 2000 gives
    // 2000000.
    uint8_t h[24];
    if (file.Read(h, sizeof h) != sizeof h || std::memcmp(h + 12, "IHDR", 4) != 0) return 0;
    const auto be32 = [](const uint8_t* p) { return uint64_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    return be32(h + 16) * be32(h + 20);
}

const bool registered = [] {
    // Both are wrapped because PngInfo takes a pointer and PngDecode returns an image, which
    // RowsOfImage turns into rows.
    AttachPictureTools(
        TPictureKind::PNG,
        {.Info = [](const std::string& path, TGraphic& png, JsonObject& out) { PngInfo(path, &png, out); },
         .Decode = [](TGraphic& png, int frame) { return RowsOfImage(PngDecode(png, frame)); },
         .ClaimedPixels = PngClaimedPixels});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

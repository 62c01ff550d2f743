// Theme packages made by the tests: pictures in each format drawn from a known
// pattern, packed with gcab.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Bitmap.h"
#include "GIFExtensions.h"
#include "GIFImage.h"
#include "Jpeg.h"
#include "PngObject.h"
#include "Streams.h"

namespace tsk::test {

using Bytes = std::vector<uint8_t>;

enum class TFormat { GIF, JPEG, BMP, PNG };
inline constexpr TFormat kFormats[] = {TFormat::GIF, TFormat::JPEG, TFormat::BMP, TFormat::PNG};

inline const char* FormatName(TFormat f) {
    switch (f) {
    case TFormat::GIF: return "GIF";
    case TFormat::JPEG: return "JPEG";
    case TFormat::BMP: return "BMP";
    case TFormat::PNG: return "PNG";
    }
    return "?";
}

// Web-safe colours that stay put in 16 x 16 blocks: a GIF conversion keeps
// them exactly and a JPEG nearly so. seed shifts the pattern so that two
// pictures differ.
inline TColor Pattern(int x, int y, int seed = 0) {
    const int cx = x / 16, cy = y / 16;
    return RGB(static_cast<uint8_t>(51 * ((cx + seed) % 6)), static_cast<uint8_t>(51 * ((cy + 2 * seed) % 6)),
               static_cast<uint8_t>(51 * ((cx + cy + 3 * seed) % 6)));
}

inline std::unique_ptr<TBitmap> PatternBitmap(int width, int height, int seed = 0) {
    auto bitmap = std::make_unique<TBitmap>(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->SetPixel(x, y, Pattern(x, y, seed));
    return bitmap;
}

// How far the picture at (left, top) of a surface, inside clip, is from the
// pattern: the largest difference of one colour channel, and the
// mean. A JPEG blurs colour across the edges of the pattern's blocks.
struct TDistance {
    int Worst = 0;
    double Mean = 0;
    bool Within(bool lossy) const { return lossy ? Mean <= 4 : Worst == 0; }
};
inline std::ostream& operator<<(std::ostream& out, const TDistance& d) {
    return out << "worst " << d.Worst << ", mean " << d.Mean;
}

inline TDistance PatternDistance(const TBitmap& preview, int left, int top, int width, int height, int seed,
                                 const TRect& clip = Rect(0, 0, 240, 320)) {
    TDistance d;
    int64_t sum = 0, count = 0;
    for (int y = 0; y < preview.Height(); ++y)
        for (int x = 0; x < preview.Width(); ++x) {
            const bool inside = x >= left && x < left + width && y >= top && y < top + height && x >= clip.left &&
                                x < clip.right && y >= clip.top && y < clip.bottom;
            if (!inside) continue;
            const TColor want = Pattern(x - left, y - top, seed), got = preview.GetPixel(x, y);
            for (int shift : {0, 8, 16}) {
                const int diff = std::abs(int((want >> shift) & 0xFF) - int((got >> shift) & 0xFF));
                d.Worst = std::max(d.Worst, diff);
                sum += diff;
                ++count;
            }
        }
    d.Mean = count ? double(sum) / double(count) : 0;
    return d;
}

inline Bytes Encode(TGraphic& picture) {
    TMemoryStream stream;
    picture.SaveToStream(stream);
    return stream.Bytes();
}

// The pattern as a file of the format.
inline Bytes PatternFile(TFormat format, int width, int height, int seed = 0) {
    const std::unique_ptr<TBitmap> bitmap = PatternBitmap(width, height, seed);
    switch (format) {
    case TFormat::GIF: {
        TGIFImage gif;
        gif.CopyFrom(bitmap.get());
        return Encode(gif);
    }
    case TFormat::JPEG: {
        TJPEGImage jpeg;
        jpeg.CopyFrom(bitmap.get());
        return Encode(jpeg);
    }
    case TFormat::BMP: return Encode(*bitmap);
    case TFormat::PNG: {
        TPNGObject png;
        png.CopyFrom(bitmap.get());
        return Encode(png);
    }
    }
    return {};
}

// An animation of solid frames, each shown for delay hundredths, repeated
// without end.
inline Bytes AnimatedGIF(int width, int height, const std::vector<TColor>& colors, int delay) {
    TGIFImage gif;
    for (const TColor color : colors) {
        TBitmap frame(width, height, TPixelFormat::pf24bit);
        frame.Canvas().Brush.Color = color;
        frame.Canvas().FillRect(Rect(0, 0, width, height));
        gif.AddFrame(&frame);
    }
    for (int i = 0; i < gif.FrameCount(); ++i) {
        TGIFSubImage& frame = *gif.Frame(i);
        if (i == 0) frame.ExtensionItems->Append(std::make_unique<TGIFAppExtNSLoop>(&frame));
        if (!frame.ControlExt) frame.ExtensionItems->Append(std::make_unique<TGIFGraphicControlExtension>(&frame));
        frame.ControlExt->SetDelay(delay);
    }
    return Encode(gif);
}

// An 8-bit run-length-compressed BMP of width x 2: each row one run of
// colour 1 (red), then colour 2 (blue) for the rest.
inline Bytes RleBMP(int width) {
    Bytes b;
    const auto u16 = [&](uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    Bytes data;
    for (int row = 0; row < 2; ++row) {
        const int red = 1 + row;
        data.insert(data.end(), {static_cast<uint8_t>(red), 1, static_cast<uint8_t>(width - red), 2, 0, 0});
    }
    data.insert(data.end(), {0, 1});
    const uint32_t offset = 14 + 40 + 3 * 4;
    b.push_back('B'), b.push_back('M');
    u32(offset + static_cast<uint32_t>(data.size())), u32(0), u32(offset);
    u32(40), u32(static_cast<uint32_t>(width)), u32(2), u16(1), u16(8), u32(1 /* BI_RLE8 */),
        u32(static_cast<uint32_t>(data.size())), u32(2835), u32(2835), u32(3), u32(0);
    for (const TColor c : {clBlack, RGB(255, 0, 0), RGB(0, 0, 255)})
        b.insert(b.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool HaveGcab() { return std::system("gcab --version >/dev/null 2>&1") == 0; }

// A cabinet at package holding the members by name (a name may contain '/'
// for a sub-folder), packed by gcab from a staging folder beside it.
inline void MakePackage(const std::string& package, const std::vector<std::pair<std::string, Bytes>>& members) {
    const std::string staging = package + ".members";
    std::string names;
    if (std::system(("rm -rf '" + staging + "' && mkdir -p '" + staging + "'").c_str()) != 0)
        throw std::runtime_error("cannot stage " + staging);
    for (const auto& [name, bytes] : members) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos &&
            std::system(("mkdir -p '" + staging + "/" + name.substr(0, slash) + "'").c_str()) != 0)
            throw std::runtime_error("cannot stage " + name);
        WriteFile(staging + "/" + name, bytes);
        names += " '" + name + "'";
    }
    const std::string command = "cd '" + staging + "' && rm -f '" + package + "' && gcab -c '" + package + "'" + names +
                                " && cd / && rm -rf '" + staging + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gcab failed for " + package);
}

}  // namespace tsk::test

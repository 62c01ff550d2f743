// PNG loading, drawing into a canvas with every kind of transparency, copying
// into a bitmap, and saving (then loading the saved file again), as the viewer
// and Save As do. The last input byte picks the options: interlaced saving,
// the filter set, a stretched or shrunk drawing rectangle, whether chunk
// CRCs are made right first, so that mutations reach past the CRC checks, and
// whether the file is also loaded with zlib alone: the fast inflater must give
// the same error, pixels, chunks and stream position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "PngObject.h"

using namespace tsk;

namespace {

// Pictures beyond this are valid but only slow the fuzzer down; the size limit
// itself is covered by the tests.
constexpr uint64_t kMaxFuzzPixels = 1 << 20;

bool SmallEnough(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 24) return true;
    const auto be32 = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    return uint64_t(be32(16)) * be32(20) <= kMaxFuzzPixels;
}

void FixCrcs(std::vector<uint8_t>& bytes) {
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint32_t length =
            uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length > bytes.size() - at - 12) return;
        WriteBigEndian32(&bytes[at + 8 + length], ~ChunkCrc(0xFFFFFFFF, &bytes[at + 4], length + 4));
        at += 12 + length;
    }
}

struct TLoaded {
    std::string Error;
    int64_t Position = 0;
    int Chunks = 0;
    std::vector<uint8_t> Pixels;
    bool operator==(const TLoaded&) const = default;
};

TLoaded Load(TPNGObject& png, const std::vector<uint8_t>& bytes, bool fast) {
    TLoaded out;
    png.FastInflate = fast;
    TMemoryStream stream(bytes);
    try {
        png.LoadFromStream(stream);
    } catch (const Exception& e) {
        // A failed load keeps the chunks read so far; they must be usable too.
        out.Error = e.what();
    }
    out.Position = stream.Position();
    out.Chunks = png.ChunkList.Count();
    if (png.HasHeader()) out.Pixels = DecodedRGBA(png);
    return out;
}

void Exercise(TPNGObject& png, uint8_t options) {
    TBitmap target(64, 48, TPixelFormat::pf32bit);
    TCanvas& canvas = target.Canvas();
    const int w = png.Width(), h = png.Height();
    png.DrawInto(canvas, (options & 4) ? Rect(-3, -2, 2 * w, 2 * h) : Rect(5, 4, 5 + w / 2, 4 + h / 3));
    png.PixelAt(w / 2, h / 2);
    png.SetPixelAt(w - 1, h - 1, RGB(options, 0, 255));
    if (png.HasHeader()) {
        TBitmap copy;
        copy.CopyFrom(&png);
        png.Palette();
    }
    png.InterlaceSetting = (options & 1) ? 1 : 0;
    png.FilterSet = (options & 2) ? 0x1F : FilterBit(FilterSub);
    TMemoryStream saved;
    png.SaveToStream(saved);
    saved.SetPosition(0);
    TPNGObject again;
    again.LoadFromStream(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[size - 1];
    std::vector<uint8_t> bytes(data, data + size - 1);
    if (!SmallEnough(bytes)) return 0;
    if (options & 8) FixCrcs(bytes);
    TPNGObject png;
    const TLoaded loaded = Load(png, bytes, true);
    if (options & 16) {
        TPNGObject reference;
        const TLoaded zlibAlone = Load(reference, bytes, false);
        // ISA-L takes a distance code zlib refuses as incomplete, when the data
        // never uses its missing codes: the one known difference.
        const bool lenient = loaded.Error.empty() && zlibAlone.Error.find("data error") != std::string::npos;
        if (!lenient && !(zlibAlone == loaded)) std::abort();
    }
    try {
        Exercise(png, options);
    } catch (const Exception&) {}
    return 0;
}

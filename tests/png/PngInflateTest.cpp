// The fast inflater must give exactly what zlib gives: the same pixels, the
// same error, the same chunks and the same stream position, for sound and for
// damaged image data. Builds without ISA-L compare zlib with itself.
#include <gtest/gtest.h>

#include <random>
#include <typeinfo>

#include "PngErrors.h"
#include "PngTestUtil.h"

using namespace tsk;
using pngtest::Bytes;
using pngtest::File;

namespace {

struct Outcome {
    std::string Error;
    int64_t Position = 0;
    Bytes Pixels;
    std::vector<std::string> Chunks;
    bool operator==(const Outcome&) const = default;
};

Outcome LoadWith(const Bytes& file, bool fast) {
    TPNGObject png;
    png.FastInflate = fast;
    TMemoryStream stream(file);
    Outcome out;
    try {
        png.LoadFromStream(stream);
    } catch (const Exception& e) {
        out.Error = std::string(typeid(e).name()) + ": " + e.what();
    }
    out.Position = stream.Position();
    if (png.HasHeader()) out.Pixels = DecodedRGBA(png);
    for (int i = 0; i < png.ChunkList.Count(); ++i) out.Chunks.push_back(png.ChunkList.Item(i)->TypeName());
    return out;
}

void ExpectSameAsZlib(const Bytes& file) {
    const Outcome fast = LoadWith(file, true);
    const Outcome reference = LoadWith(file, false);
    EXPECT_EQ(fast.Error, reference.Error);
    EXPECT_EQ(fast.Position, reference.Position);
    EXPECT_EQ(fast.Chunks, reference.Chunks);
    EXPECT_TRUE(fast.Pixels == reference.Pixels);
}

// Bytes that deflate about 2:1, so that Huffman blocks carry them; as image
// rows most filter types are unknown, which keeps the rows as they are.
Bytes Noise(size_t count) {
    std::mt19937 random(7);
    Bytes out(count);
    for (auto& b : out) b = uint8_t(random() % 23);
    return out;
}

Bytes ImageFile(uint32_t width, uint32_t height, uint8_t colorType, const Bytes& compressed, size_t chunkSize) {
    File f;
    f.Add("IHDR", pngtest::IhdrData(width, height, 8, colorType));
    for (size_t at = 0; at < compressed.size(); at += chunkSize)
        f.Add("IDAT", Bytes(compressed.begin() + long(at),
                            compressed.begin() + long(std::min(compressed.size(), at + chunkSize))));
    return f.Add("tEXt", {'k', 0, 'v'}).End().bytes();
}

}  // namespace

TEST(PngInflate, StreamEndingJustPastAReadBlockOfOneLargeChunk) {
    // One IDAT chunk whose image data needs the first 65535 bytes or a few
    // more, while the stream's end and checksum lie just past them: zlib's
    // reader stops after its first block there and takes the next 4 bytes
    // for the CRC; a reader that asks for the second block sees a sound file.
    // count bytes are one grey+alpha row or two grey rows.
    const auto file = [](const Bytes& compressed, size_t count, const Bytes& after = {}) {
        const bool odd = count % 2 == 1;
        const uint32_t width = uint32_t(odd ? (count - 1) / 2 : count / 2 - 1);
        Bytes data = compressed;
        data.insert(data.end(), after.begin(), after.end());
        return ImageFile(width, odd ? 1 : 2, odd ? 4 : 0, data, data.size());
    };
    const Bytes raw = Noise(140000);
    const auto compressedPrefix = [&](size_t n) { return pngtest::Zlib(Bytes(raw.begin(), raw.begin() + long(n))); };
    size_t from = 60000, to = raw.size();
    while (from < to) {
        const size_t mid = (from + to) / 2;
        if (compressedPrefix(mid).size() < 65540)
            from = mid + 1;
        else
            to = mid;
    }
    for (size_t count = from - 20; count <= from + 5; ++count) {
        SCOPED_TRACE(count);
        const Bytes z = compressedPrefix(count);
        ExpectSameAsZlib(file(z, count));
        ExpectSameAsZlib(file(z, count, {0, 0, 0}));
    }
}

TEST(PngInflate, DamagedImageData) {
    const uint32_t width = 200, height = 60;
    const Bytes rows = Noise((3 * width + 1) * height);
    const Bytes z = pngtest::Zlib(rows);
    std::mt19937 random(11);
    for (size_t chunk : {size_t(1), size_t(5), size_t(997), size_t(8192), z.size()}) {
        SCOPED_TRACE(chunk);
        ExpectSameAsZlib(ImageFile(width, height, 2, z, chunk));
        for (int i = 0; i < 40; ++i) {
            Bytes damaged = z;
            damaged[random() % damaged.size()] ^= uint8_t(1 + random() % 255);
            ExpectSameAsZlib(ImageFile(width, height, 2, damaged, chunk));
            Bytes cut(z.begin(), z.begin() + long(random() % z.size()));
            ExpectSameAsZlib(ImageFile(width, height, 2, cut, chunk));
        }
        Bytes junk = z;
        junk.insert(junk.end(), {1, 2, 3, 4, 5});
        ExpectSameAsZlib(ImageFile(width, height, 2, junk, chunk));
        Bytes shortImage = pngtest::Zlib(Bytes(rows.begin(), rows.end() - 100));
        ExpectSameAsZlib(ImageFile(width, height, 2, shortImage, chunk));
    }
    // zlib headers: a dictionary asked for, wrong check bits, a window too large.
    for (const Bytes& head : {Bytes{0x78, 0xBB}, Bytes{0x78, 0x9D}, Bytes{0x88, 0x98}}) {
        Bytes bad = z;
        bad[0] = head[0];
        bad[1] = head[1];
        ExpectSameAsZlib(ImageFile(width, height, 2, bad, z.size()));
    }
}

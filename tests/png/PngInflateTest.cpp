// The fast inflater must give exactly what zlib gives: the same pixels, the
// same error, the same chunks and the same stream position, for sound and for
// damaged image data. Builds without ISA-L compare zlib with itself.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <typeinfo>

#include <zlib.h>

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

// Deflate's bit order: fields least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
public:
    void Field(uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) Bit((value >> i) & 1);
    }
    void Code(uint32_t code, int bits) {
        for (int i = bits - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
    Bytes Done() { return bytes_; }

private:
    void Bit(uint32_t b) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() = uint8_t(bytes_.back() | (b << used_));
        used_ = (used_ + 1) % 8;
    }
    Bytes bytes_;
    int used_ = 0;
};

// A zlib stream of one dynamic block holding the bytes 0, 0 (a 1 x 1 grey
// image row), whose codes have the lengths given: the code-length code's
// lengths for 18, 1 and 2, the literal/length code's for 0 and 256, the
// distance code's for distances 0 and 1 (0: not there).
Bytes DynamicBlock(std::array<int, 3> codeLengthCode, std::array<int, 2> literalCode, std::array<int, 2> distanceCode) {
    // Canonical codes of the code-length alphabet {18, 1, 2}, shortest first
    // and, at one length, in symbol order 1, 2, 18.
    const int symbols[3] = {18, 1, 2};
    std::map<int, std::pair<uint32_t, int>> clCode;
    uint32_t next = 0;
    for (int length = 1; length <= 7; ++length, next <<= 1)
        for (const int symbol : {1, 2, 18})
            for (int i = 0; i < 3; ++i)
                if (symbols[i] == symbol && codeLengthCode[i] == length) clCode[symbol] = {next++, length};
    const auto emit = [&](BitWriter& w, int symbol) { w.Code(clCode.at(symbol).first, clCode.at(symbol).second); };

    BitWriter w;
    w.Field(1, 1);  // the last block
    w.Field(2, 2);  // dynamic codes
    const int distances = distanceCode[1] > 0 ? 2 : 1;
    w.Field(0, 5);  // 257 literal/length codes
    w.Field(uint32_t(distances - 1), 5);
    w.Field(14, 4);  // 18 code-length code lengths, up to the one of symbol 1
    const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (const int symbol : order) {
        int length = 0;
        for (int i = 0; i < 3; ++i)
            if (symbols[i] == symbol) length = codeLengthCode[i];
        w.Field(uint32_t(length), 3);
    }
    // Literal 0, 255 zero lengths (138 + 117 by symbol 18), literal 256, the distances.
    emit(w, literalCode[0]);
    emit(w, 18), w.Field(138 - 11, 7);
    emit(w, 18), w.Field(117 - 11, 7);
    emit(w, literalCode[1]);
    for (int i = 0; i < distances; ++i) emit(w, distanceCode[i]);
    // The data: literal 0 twice and the end of the block. Literal 0 is the
    // shorter code, or "0" of two of length 1.
    const uint32_t zero = 0, end = literalCode[1] == literalCode[0] ? 1 : 2;
    w.Code(zero, literalCode[0]);
    w.Code(zero, literalCode[0]);
    w.Code(end, literalCode[1]);
    Bytes out = {0x78, 0x01};
    const Bytes block = w.Done();
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), {0, 2, 0, 1});  // Adler-32 of 0, 0
    return out;
}

// What zlib says of a stream: its message, or "" when it inflates cleanly.
std::string ZlibVerdict(const Bytes& stream) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    uint8_t out[16];
    z.next_out = out;
    z.avail_out = sizeof out;
    const int r = inflate(&z, Z_FINISH);
    const std::string verdict = r == Z_STREAM_END ? "" : z.msg != nullptr ? z.msg : "?";
    inflateEnd(&z);
    return verdict;
}

}  // namespace

// Huffman codes that do not fill their code space, where the data never uses
// the codes missing: zlib refuses them (a data error), ISA-L inflates them.
// The fast pass does not look for them, so such a hostile stream decodes
// where zlib's decoding fails; the pixels are those the data says.
TEST(PngInflate, IncompleteCodesPassTheFastInflater) {
    const struct {
        const char* zlibSays;
        Bytes stream;
    } kCases[] = {
        {"invalid literal/lengths set", DynamicBlock({1, 2, 2}, {1, 2}, {1, 0})},
        {"invalid code lengths set", DynamicBlock({1, 2, 0}, {1, 1}, {1, 0})},
        {"invalid distances set", DynamicBlock({1, 2, 2}, {1, 1}, {1, 2})},
    };
    ASSERT_EQ(ZlibVerdict(DynamicBlock({1, 2, 2}, {1, 1}, {1, 0})), "");  // the same, complete
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.zlibSays);
        ASSERT_EQ(ZlibVerdict(c.stream), c.zlibSays);
        const Bytes file = ImageFile(1, 1, 0, c.stream, c.stream.size());
        EXPECT_EQ(LoadWith(file, false).Error,
                  std::string(typeid(EPNGZLIBError).name()) +
                      ": Could not decompress the image because it contains invalid compressed data.\r\n "
                      "Description: data error (-3)");
#if TSK_HAVE_ISAL
        const Outcome fast = LoadWith(file, true);
        EXPECT_EQ(fast.Error, "");
        EXPECT_EQ(fast.Pixels, (Bytes{0, 0, 0, 255}));
#endif
    }
}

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

// Small PNG files built byte by byte, and helpers to look inside written ones.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PngObject.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void Set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The byte a filter predicts from the byte to the left (a), above (b) and
// above-left (c), as the PNG standard writes it; other filter types predict 0.
inline int Predicted(int filter, int a, int b, int c) {
    switch (filter) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default: return 0;
    }
}

// A framed chunk; crcDelta != 0 spoils its CRC.
inline Bytes Chunk(const std::string& type, const Bytes& data, uint32_t crcDelta = 0) {
    Bytes out(12 + data.size());
    Set32(out.data(), uint32_t(data.size()));
    std::memcpy(out.data() + 4, type.data(), 4);
    if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
    const uLong crc = crc32(0, out.data() + 4, uInt(4 + data.size()));
    Set32(out.data() + 8 + data.size(), uint32_t(crc) + crcDelta);
    return out;
}

inline Bytes IhdrData(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
    Bytes out;
    Put32(out, w);
    Put32(out, h);
    out.insert(out.end(), {depth, colorType, 0, 0, interlace});
    return out;
}

inline Bytes Zlib(const Bytes& raw, int level = 6) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), level);
    out.resize(size);
    return out;
}

inline Bytes Inflate(const Bytes& data) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    Bytes out;
    uint8_t buf[4096];
    int r;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (r == Z_OK);
    inflateEnd(&z);
    return out;
}

// A PNG file put together chunk by chunk.
class File {
public:
    File() : bytes_{137, 80, 78, 71, 13, 10, 26, 10} {}
    File& Add(const std::string& type, const Bytes& data, uint32_t crcDelta = 0) {
        const Bytes c = Chunk(type, data, crcDelta);
        bytes_.insert(bytes_.end(), c.begin(), c.end());
        return *this;
    }
    File& Raw(const Bytes& data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    File& End() { return Add("IEND", {}); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A complete file: header, optional extra chunks before the data, one IDAT, IEND.
inline Bytes Simple(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, const Bytes& filteredRows,
                    uint8_t interlace = 0) {
    return File()
        .Add("IHDR", IhdrData(w, h, depth, colorType, interlace))
        .Add("IDAT", Zlib(filteredRows))
        .End()
        .bytes();
}

inline void Load(tsk::TPNGObject& png, const Bytes& bytes) {
    tsk::TMemoryStream stream(bytes);
    png.LoadFromStream(stream);
}

inline Bytes Save(tsk::TPNGObject& png) {
    tsk::TMemoryStream stream;
    png.SaveToStream(stream);
    return stream.Bytes();
}

struct ParsedChunk {
    std::string Type;
    Bytes Data;
};

// The chunks of a well-formed file, in order.
inline std::vector<ParsedChunk> Chunks(const Bytes& file) {
    std::vector<ParsedChunk> out;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = Get32(&file[at]);
        ParsedChunk c{std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8),
                      Bytes(file.begin() + long(at) + 8, file.begin() + long(at) + 8 + length)};
        out.push_back(std::move(c));
        at += 12 + length;
    }
    return out;
}

// All IDAT data of a file, inflated.
inline Bytes ImageData(const Bytes& file) {
    Bytes compressed;
    for (const auto& c : Chunks(file))
        if (c.Type == "IDAT") compressed.insert(compressed.end(), c.Data.begin(), c.Data.end());
    return Inflate(compressed);
}

}  // namespace pngtest

// The gamma, time, text and compressed-text chunks.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Limits.h"
#include "PngErrors.h"
#include "PngObject.h"

namespace tsk {

namespace {

// Larger than zlib's fast path needs (258 bytes): the output is the same in any
// steps, but 256-byte steps inflate several times slower.
constexpr size_t kTextWorkArea = 16 * 1024;
// The display exponent that ReadBody's correction assumes.
constexpr double kDisplayGamma = 2.2;
// gAMA stores the file gamma multiplied by 100000.
constexpr double kGammaScale = 100000.0;
// Two bytes of year, then one byte each for month, day, hour, minute and second.
constexpr int kTimeBytes = 7;

// Computes base to the power exponent through exp and log. Base 0 is handled apart because log(0)
// is minus infinity; i = 0 in ReadBody gives 0.
double GammaPower(double base, double exponent) {
    if (exponent == 0) return 1;
    if (base == 0) return 0;
    return std::exp(exponent * std::log(base));
}

}  // namespace

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner, ClassType) { SetGammaValue(1); }

// A body of any other size is reshaped to four bytes, keeping up to its first four and zeroing the
// rest, and the call answers 1.
uint32_t TChunkgAMA::GammaValue() {
    if (BodySize == 4) return ReadBigEndian32(Body.data());
    const size_t kept = size_t(std::clamp(BodySize, 0, 4));
    SetBodySize(4);
    std::fill(Body.begin() + long(kept), Body.end(), 0);
    return 1;
}

void TChunkgAMA::SetGammaValue(uint32_t value) {
    if (BodySize != 4) SetBodySize(4);
    WriteBigEndian32(Body.data(), value);
}

bool TChunkgAMA::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    ReadDataAndCrc(stream, type, length);
    const uint32_t g = GammaValue();
    if (g == 0) return true;
    // For example, g = 45455 gives 0.45455 × 2.2 ≈ 1, so e ≈ 1 and the table is close to identity:
    // i = 128 maps to 128.
    const double e = 1 / ((g / kGammaScale) * kDisplayGamma);
    for (int i = 0; i < 256; ++i) {
        // nearbyint rounds halves to even in the default rounding mode.
        const double v = std::nearbyint(GammaPower(i / 255.0, e) * 255);
        const int clamped = static_cast<int>(std::clamp(v, 0.0, 255.0));
        OwnerImage->GammaLookup[size_t(i)] = static_cast<uint8_t>(clamped);
        // Where several inputs round to one output, the largest i wins; outputs never produced
        // keep their earlier inverse entries.
        OwnerImage->InverseGammaLookup[size_t(clamped)] = static_cast<uint8_t>(i);
    }
    return true;
}

void TChunkgAMA::CopyFrom(const TChunk& source) {
    const auto* from = dynamic_cast<const TChunkgAMA*>(&source);
    if (from == nullptr) throw EPngError(SPngIncompatibleChunks);
    // The copy's tables stay identity: the pixels it copies are corrected already.
    SetGammaValue(from->BodySize == 4 ? ReadBigEndian32(from->Body.data()) : 1);
}

bool TChunktIME::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    ReadDataAndCrc(stream, type, length);
    // A body of any other size leaves the date fields as they were.
    if (BodySize == kTimeBytes) {
        const uint8_t* p = Body.data();
        // The year is big-endian; for example, bytes 1 and 2 give 258.
        Year = static_cast<uint16_t>(p[0] * 256 + p[1]);
        Month = p[2];
        Day = p[3];
        Hour = p[4];
        Minute = p[5];
        Second = p[6];
    }
    return true;
}

bool TChunktIME::WriteChunk(TStream& stream) {
    // The body is rebuilt from the fields on each write, so edits to the fields reach the file.
    SetBodySize(kTimeBytes);
    const uint8_t bytes[kTimeBytes] = {uint8_t(Year >> 8), uint8_t(Year), Month, Day, Hour, Minute, Second};
    std::memcpy(Body.data(), bytes, sizeof bytes);
    return WriteFramed(stream);
}

void TChunktIME::CopyFrom(const TChunk& source) {
    CopyData(source);
    if (const auto* from = dynamic_cast<const TChunktIME*>(&source)) {
        Year = from->Year;
        Month = from->Month;
        Day = from->Day;
        Hour = from->Hour;
        Minute = from->Minute;
        Second = from->Second;
    }
}

// The keyword runs up to the first zero byte. With a ten-byte body and a four-byte keyword, the
// text is the last five bytes. A body without a zero gives an empty text, and a body under three
// bytes leaves both fields unchanged.
bool TChunktEXt::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    ReadDataAndCrc(stream, type, length);
    if (BodySize >= 3) {
        const char* p = reinterpret_cast<const char*>(Body.data());
        const size_t keywordLength = strnlen(p, size_t(BodySize));
        Keyword.assign(p, keywordLength);
        const int64_t textLength = int64_t(BodySize) - int64_t(keywordLength) - 1;
        Text.assign(textLength > 0 ? p + keywordLength + 1 : p, textLength > 0 ? size_t(textLength) : 0);
    }
    return true;
}

bool TChunktEXt::WriteChunk(TStream& stream) {
    // The body is keyword, one zero separator, then text.
    SetBodySize(static_cast<int32_t>(Keyword.size() + Text.size() + 1));
    uint8_t* p = Body.data();
    std::memcpy(p, Keyword.data(), Keyword.size());
    p[Keyword.size()] = 0;
    std::memcpy(p + Keyword.size() + 1, Text.data(), Text.size());
    return WriteFramed(stream);
}

// A source of another type is ignored; only the keyword and text are copied, not the body.
void TChunktEXt::CopyFrom(const TChunk& source) {
    if (const auto* from = dynamic_cast<const TChunktEXt*>(&source)) {
        Keyword = from->Keyword;
        Text = from->Text;
    }
}

bool TChunkzTXt::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    // The plain-text parse reads the data and CRC. A body under four bytes keeps that parse;
    // otherwise the text is rebuilt below.
    TChunktEXt::ReadBody(stream, type, length);
    if (BodySize < 4) return true;
    const char* p = reinterpret_cast<const char*>(Body.data());
    const size_t keywordLength = strnlen(p, size_t(BodySize));
    Keyword.assign(p, keywordLength);
    Text.clear();
    // No zero byte, or none before the last byte: there is no method byte.
    if (keywordLength + 1 >= size_t(BodySize)) return true;
    const uint8_t method = Body[keywordLength + 1];
    // Only method 0, deflate, is inflated; any other method leaves the text empty.
    if (method != 0) return true;
    const size_t start = keywordLength + 2;
    std::string inflated;
    size_t& used = OwnerImage->InflatedTextBytes;
    // InflatedTextBytes is shared by all text chunks of one image. Each inflate gets only what is
    // left of that budget, and a failed or oversized stream leaves Text empty.
    if (used < kMaxPngPictureTextBytes &&
        InflateText(Body.data() + start, size_t(BodySize) - start, inflated, kMaxPngPictureTextBytes - used)) {
        used += inflated.size();
        Text = std::move(inflated);
    }
    return true;
}

bool TChunkzTXt::WriteChunk(TStream& stream) {
    // An empty text is compressed as a single space.
    if (Text.empty()) Text.assign(1, ' ');
    std::string compressed;
    // When compression fails, nothing is written and the body is left as it was.
    if (!DeflateText(reinterpret_cast<const uint8_t*>(Text.data()), Text.size(), OwnerImage->DeflateLevel, compressed))
        return false;
    SetBodySize(static_cast<int32_t>(Keyword.size() + 2 + compressed.size()));
    uint8_t* p = Body.data();
    std::memcpy(p, Keyword.data(), Keyword.size());
    p[Keyword.size()] = 0;
    p[Keyword.size() + 1] = 0;
    std::memcpy(p + Keyword.size() + 2, compressed.data(), compressed.size());
    return WriteFramed(stream);
}

// Appends to out without clearing it. Returns true only when the stream ends within both limits;
// exceeding them stops the inflate and reports failure.
bool InflateText(const uint8_t* bytes, size_t count, std::string& out, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    std::vector<uint8_t> work(kTextWorkArea);
    int result;
    do {
        z.next_out = work.data();
        z.avail_out = uInt(work.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(work.data()), work.size() - z.avail_out);
        if (out.size() > std::min(limit, kMaxPngTextBytes)) result = Z_MEM_ERROR;
        // Input that runs out before the stream ends would otherwise loop for
        // ever on zlib's buffer error.
        if (result == Z_BUF_ERROR || (result == Z_OK && z.avail_in == 0 && z.avail_out > 0)) result = Z_DATA_ERROR;
    } while (result == Z_OK);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

// Each call asks deflate to finish, so Z_OK only means the 16 KiB work area filled; the loop ends
// when Z_STREAM_END or an error is returned.
bool DeflateText(const uint8_t* bytes, size_t count, int level, std::string& out) {
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    uint8_t work[kTextWorkArea];
    int result;
    do {
        z.next_out = work;
        z.avail_out = sizeof work;
        result = deflate(&z, Z_FINISH);
        out.append(reinterpret_cast<char*>(work), sizeof work - z.avail_out);
    } while (result == Z_OK);
    deflateEnd(&z);
    return result == Z_STREAM_END;
}

}  // namespace tsk

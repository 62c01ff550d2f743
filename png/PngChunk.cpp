/*
 * Implements the base chunk: ReadDataAndCrc loads a chunk's data and checks its CRC over type plus
 * data, WriteFramed writes length, type, data and CRC, and CopyData duplicates type and body.
 * HeaderOf finds the image header by asking the owner's first chunk for AsHeader. The registry
 * pairs type strings with factories, and ChunkFromType scans it to build the first matching class,
 * falling back to plain TChunk. Body always keeps one spare byte past BodySize.
 */
#include "PngChunk.h"

#include <zlib.h>

#if TSK_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>

#include "PngChunks.h"
#include "PngErrors.h"
#include "PngObject.h"

namespace tsk {

uint32_t ChunkCrc(uint32_t crc, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
#if TSK_HAVE_ISAL
    // ISA-L's folding CRC-32 (the same CRC, inversions built in like zlib's)
    // runs at memory speed, over thirty times zlib's on megabytes of image data.
    return ~crc32_gzip_refl(~crc, p, count);
#else
    // zlib's crc32 is the same CRC-32 with the inversions built in, and several
    // times faster than a byte-wise table walk over megabytes of image data.
    uint32_t c = ~crc;
    while (count > 0) {
        // zlib's crc32 takes a uInt length, which may be narrower than size_t, so large buffers
        // are fed in slices and the running value carries over between them.
        const uInt n = static_cast<uInt>(std::min<size_t>(count, std::numeric_limits<uInt>::max()));
        c = static_cast<uint32_t>(crc32(c, p, n));
        p += n;
        count -= n;
    }
    return ~c;
#endif
}

TChunk::TChunk(TPNGObject* owner, const char* classType) : Body(1, 0), OwnerImage(owner) {
    // Only an exact four-character type is copied; the base class passes "", so its TypeCode stays
    // zeroed until ChunkFromType sets it.
    if (std::strlen(classType) == TypeCode.size()) std::memcpy(TypeCode.data(), classType, TypeCode.size());
}

std::unique_ptr<TChunk> TChunk::NewSameClass(TPNGObject* owner) const { return std::make_unique<TChunk>(owner); }

void TChunk::SetBodySize(int32_t n) {
    // A negative n still leaves one byte, so Body.data() is valid even for empty chunks; for
    // example, n = 13 gives 14 bytes.
    Body.resize(static_cast<size_t>(std::max(n, 0)) + 1);
    BodySize = n;
}

void TChunk::CopyData(const TChunk& source) {
    TypeCode = source.TypeCode;
    SetBodySize(source.BodySize);
    // After SetBodySize both bodies have equal length, so the whole source vector, spare byte
    // included, fits.
    std::copy(source.Body.begin(), source.Body.end(), Body.begin());
}

void TChunk::CopyFrom(const TChunk& source) { CopyData(source); }

TChunkIHDR& TChunk::HeaderOf() const {
    // The header must be the owner's first chunk; a missing owner or any other first chunk throws
    // EPNGHeaderNotPresent.
    TChunk* first = OwnerImage ? OwnerImage->ChunkList.Item(0) : nullptr;
    TChunkIHDR* header = first ? first->AsHeader() : nullptr;
    if (header == nullptr) throw EPNGHeaderNotPresent();
    return *header;
}

void TChunk::ReadDataAndCrc(TStream& stream, const TChunkType& type, uint32_t length) {
    // A length the stream cannot hold would only make us allocate for nothing:
    // its CRC can never be read, which is how a cut-off chunk is reported.
    const int64_t remaining = stream.Size() - stream.Position();
    // BodySize is int32_t, so larger lengths are refused, and the 4 CRC bytes must also fit: with
    // 100 bytes left, length 97 needs 101 and throws.
    if (length > uint32_t(std::numeric_limits<int32_t>::max()) || int64_t(length) + 4 > remaining)
        throw EPngInvalidCRC();
    SetBodySize(static_cast<int32_t>(length));
    if (length > 0) stream.ReadBuffer(Body.data(), length);
    uint8_t stored[4];
    stream.ReadBuffer(stored, sizeof stored);
    uint32_t crc = ChunkCrc(0xFFFFFFFF, type.data(), type.size());
    crc = ChunkCrc(crc, Body.data(), length);
    // The running value is inverted once here to finish the CRC before comparing it with the
    // big-endian stored value.
    if (~crc != ReadBigEndian32(stored)) throw EPngInvalidCRC();
}

bool TChunk::ReadBody(TStream& stream, const TChunkType& type, uint32_t length) {
    ReadDataAndCrc(stream, type, length);
    return true;
}

bool TChunk::WriteFramed(TStream& stream) {
    uint8_t head[8];
    WriteBigEndian32(head, static_cast<uint32_t>(BodySize));
    std::memcpy(head + 4, TypeCode.data(), 4);
    stream.WriteBuffer(head, sizeof head);
    if (BodySize > 0) stream.WriteBuffer(Body.data(), static_cast<size_t>(BodySize));
    uint32_t crc = ChunkCrc(0xFFFFFFFF, TypeCode.data(), TypeCode.size());
    // Clamping keeps a negative BodySize from becoming a huge size_t count.
    crc = ChunkCrc(crc, Body.data(), static_cast<size_t>(std::max(BodySize, 0)));
    uint8_t tail[4];
    WriteBigEndian32(tail, ~crc);
    stream.WriteBuffer(tail, sizeof tail);
    return true;
}

bool TChunk::WriteChunk(TStream& stream) { return WriteFramed(stream); }

namespace {

template <class T>
std::unique_ptr<TChunk> Create(TPNGObject* owner) {
    return std::make_unique<T>(owner);
}

std::vector<TChunkClass>& Registry() {
    // Built on first call; the built-ins come first, so they win over any later registration of
    // the same type.
    static std::vector<TChunkClass> registry = {
        {TChunkIEND::ClassType, &Create<TChunkIEND>}, {TChunkIHDR::ClassType, &Create<TChunkIHDR>},
        {TChunkIDAT::ClassType, &Create<TChunkIDAT>}, {TChunkPLTE::ClassType, &Create<TChunkPLTE>},
        {TChunkgAMA::ClassType, &Create<TChunkgAMA>}, {TChunktRNS::ClassType, &Create<TChunktRNS>},
        {TChunktIME::ClassType, &Create<TChunktIME>}, {TChunktEXt::ClassType, &Create<TChunktEXt>},
        {TChunkzTXt::ClassType, &Create<TChunkzTXt>},
    };
    return registry;
}

}  // namespace

void RegisterChunkClass(const TChunkClass& chunkClass) { Registry().push_back(chunkClass); }

const std::vector<TChunkClass>& ChunkClassRegistry() { return Registry(); }

std::unique_ptr<TChunk> ChunkFromType(TPNGObject* owner, const TChunkType& type) {
    std::unique_ptr<TChunk> chunk;
    for (const TChunkClass& entry : Registry()) {
        if (std::strlen(entry.Type) == type.size() && std::memcmp(entry.Type, type.data(), type.size()) == 0) {
            chunk = entry.Create(owner);
            break;
        }
    }
    if (!chunk) chunk = std::make_unique<TChunk>(owner);
    // Set after creation, so TypeCode is the type actually read, whether or not a registered class
    // matched.
    chunk->TypeCode = type;
    return chunk;
}

}  // namespace tsk

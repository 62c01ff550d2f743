// The chunk model: the base chunk class (also the class of every unregistered
// chunk type), the registry that maps a chunk type to its class, and the CRC.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Streams.h"

namespace tsk {

class TPNGObject;
class TChunkIHDR;

using TChunkType = std::array<char, 4>;

// PNG's CRC-32 update step on a running value that is neither started nor
// finished here: a chunk's CRC is ~ChunkCrc(0xFFFFFFFF, type + data).
uint32_t ChunkCrc(uint32_t crc, const void* bytes, size_t count);

class TChunk {
public:
    explicit TChunk(TPNGObject* owner) : TChunk(owner, "") {}
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The chunk type the class stands for; empty for the base class.
    static constexpr const char* ClassType = "";
    virtual const char* TypeFromClassName() const { return ClassType; }
    // A new chunk of exactly this class.
    virtual std::unique_ptr<TChunk> NewSameClass(TPNGObject* owner) const;

    virtual void CopyFrom(const TChunk& source);
    // Reads the data and CRC of a chunk whose length and type were read already;
    // false ends the load loop.
    virtual bool ReadBody(TStream& stream, const TChunkType& type, uint32_t length);
    virtual bool WriteChunk(TStream& stream);

    // The chunk as a header chunk, or nullptr: what HeaderOf needs on every
    // pixel access, without a dynamic_cast.
    virtual TChunkIHDR* AsHeader() { return nullptr; }

    void SetBodySize(int32_t n);
    TChunkIHDR& HeaderOf() const;
    bool WriteFramed(TStream& stream);
    std::string TypeName() const { return std::string(TypeCode.data(), TypeCode.size()); }

    // Always one byte longer than BodySize.
    std::vector<uint8_t> Body;
    int32_t BodySize = 0;
    TPNGObject* OwnerImage;
    TChunkType TypeCode{};

protected:
    TChunk(TPNGObject* owner, const char* classType);
    // The common first step of every ReadBody.
    void ReadDataAndCrc(TStream& stream, const TChunkType& type, uint32_t length);
    void CopyData(const TChunk& source);
};

using TChunkFactory = std::unique_ptr<TChunk> (*)(TPNGObject* owner);
struct TChunkClass {
    const char* Type;
    TChunkFactory Create;
};

// The registry, looked up in registration order; filled with the codec's own
// classes on first use.
void RegisterChunkClass(const TChunkClass& chunkClass);
const std::vector<TChunkClass>& ChunkClassRegistry();
// The first registered class for the type (case-sensitive), else TChunk; the new
// chunk's TypeCode is the type given.
std::unique_ptr<TChunk> ChunkFromType(TPNGObject* owner, const TChunkType& type);

inline constexpr uint32_t ReadBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void WriteBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace tsk

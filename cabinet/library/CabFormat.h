// The cabinet file's wire layout and a bounded reader of its header tables
// (fixed header, folder table, file table). Shared by the cabinet library and
// by tools that list cabinets; decompression is not here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsk::cabfmt {

// Fixed header (little-endian).
inline constexpr uint32_t kSignature = 0x4643534D;  // "MSCF"
inline constexpr size_t kHeaderSize = 36;
inline constexpr size_t kOffSignature = 0;
inline constexpr size_t kOffCabinetSize = 8;
inline constexpr size_t kOffFilesOffset = 16;
inline constexpr size_t kOffVersionMinor = 24;
inline constexpr size_t kOffVersionMajor = 25;
inline constexpr size_t kOffFolderCount = 26;
inline constexpr size_t kOffFileCount = 28;
inline constexpr size_t kOffFlags = 30;
inline constexpr size_t kOffSetID = 32;
inline constexpr size_t kOffCabinetIndex = 34;
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 3;

inline constexpr uint16_t kFlagPrevCabinet = 0x0001;
inline constexpr uint16_t kFlagNextCabinet = 0x0002;
inline constexpr uint16_t kFlagReservePresent = 0x0004;
// Reserve sizes follow the fixed header when kFlagReservePresent is set.
inline constexpr size_t kReserveFieldsSize = 4;
inline constexpr uint16_t kMaxHeaderReserve = 60000;

// Folder entry: data offset (4), data block count (2), compression (2), reserve.
inline constexpr size_t kFolderSize = 8;
// File entry: size (4), offset in folder (4), folder index (2), date (2),
// time (2), attributes (2), then the NUL-terminated name.
inline constexpr size_t kFileSize = 16;
// Data block: checksum (4), compressed size (2), uncompressed size (2), reserve.
inline constexpr size_t kDataSize = 8;

inline constexpr uint16_t kContinuedFromPrev = 0xFFFD;
inline constexpr uint16_t kContinuedToNext = 0xFFFE;
inline constexpr uint16_t kContinuedPrevAndNext = 0xFFFF;

// A data block holds at most this many uncompressed bytes; its compressed
// form (all parts of a block split across cabinets together) at most
// kMaxBlockGrowth more.
inline constexpr uint32_t kBlockMax = 32768;
inline constexpr uint32_t kMaxBlockGrowth = 6144;
// Folder indexes from kContinuedFromPrev on are continuation marks.
inline constexpr uint32_t kMaxFolders = kContinuedFromPrev;
inline constexpr uint32_t kMaxFiles = 0xFFFF;
inline constexpr uint32_t kMaxFolderReserve = 255;
inline constexpr uint32_t kMaxDataReserve = 255;

// Names are at most 255 bytes before their terminator.
inline constexpr size_t kMaxName = 255;

// Compression word: method in the low four bits, window bits in bits 8-12.
inline constexpr uint16_t kMethodMask = 0x000F;
inline constexpr uint16_t kMethodNone = 0;
inline constexpr uint16_t kMethodMSZIP = 1;
inline constexpr uint16_t kMethodQuantum = 2;
inline constexpr uint16_t kMethodLZX = 3;

struct Folder {
    uint32_t dataOffset = 0;
    uint16_t dataBlocks = 0;
    uint16_t compression = 0;
};

struct FileEntry {
    uint32_t size = 0;
    uint32_t folderOffset = 0;
    uint16_t folderIndex = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint16_t attribs = 0;
    std::string name;

    bool ContinuedFromPrev() const { return folderIndex == kContinuedFromPrev || folderIndex == kContinuedPrevAndNext; }
    bool ContinuedToNext() const { return folderIndex == kContinuedToNext || folderIndex == kContinuedPrevAndNext; }
};

struct CabinetHeader {
    uint32_t cabinetSize = 0;
    uint32_t filesOffset = 0;
    uint8_t versionMinor = 0;
    uint8_t versionMajor = 0;
    uint16_t folderCount = 0;
    uint16_t fileCount = 0;
    uint16_t flags = 0;
    uint16_t setID = 0;
    uint16_t cabinetIndex = 0;
    uint16_t headerReserve = 0;
    uint8_t folderReserve = 0;
    uint8_t dataReserve = 0;
    std::string prevName, prevDisk, nextName, nextDisk;
    std::vector<Folder> folders;
    std::vector<FileEntry> files;

    // The folder a file's data lies in; continued files name the first or
    // the last folder.
    size_t FolderOf(const FileEntry& file) const;
};

enum class Status { Ok, ReadFailed, NotCabinet, UnknownVersion, Corrupt };

// Sequential source of the cabinet's bytes, from its first byte on.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to count bytes into buffer; the number read (0 at the end), or -1.
    virtual int64_t Read(void* buffer, uint32_t count) = 0;
};

// Reads the fixed header only (for a quick identification).
Status ReadFixedHeader(ByteSource& source, CabinetHeader& header);
// Reads the fixed header, the optional fields, the folder table and the file
// table that follows it. Every count and length is checked against what the
// source really holds; nothing is allocated on the word of a header field.
Status ReadCabinetHeader(ByteSource& source, CabinetHeader& header);

// A data block's checksum: the XOR of the data's little-endian 32-bit words
// (a short tail taken most significant byte first), continued over the
// block's compressed and uncompressed sizes. 0 stands for "no checksum".
uint32_t Checksum(const void* data, size_t size, uint32_t seed);
uint32_t DataBlockChecksum(const void* data, uint16_t compressedSize, uint16_t uncompressedSize);

bool MethodSupported(uint16_t compression);
// "none", "MSZIP", "Quantum", "LZX", or "unknown".
const char* MethodName(uint16_t compression);

}  // namespace tsk::cabfmt

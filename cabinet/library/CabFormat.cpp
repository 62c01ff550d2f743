/*
 * Parses a cabinet's header from a ByteSource. ReadFixedHeader checks only the fixed part, while
 * ReadCabinetHeader goes on through the optional reserve fields, the neighbours' names, the folder
 * table and the file table. Both read in order through one buffered Reader, whose shortfalls
 * become a Status rather than overruns. The rest computes data block checksums and tells which
 * compression methods and window sizes are supported.
 */
#include "CabFormat.h"

#include <algorithm>
#include <cstring>

namespace tsk::cabfmt {

namespace {

// Fields are little-endian.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Buffered, bounded reading: every request is checked against what the
// source delivers, and a shortfall is a truncated (corrupt) cabinet.
class Reader {
public:
    explicit Reader(ByteSource& source) : source_(source) {}

    // Copies across refills, so a request may span buffers; on false the reason is in Failure().
    bool Bytes(void* out, size_t count) {
        auto* dst = static_cast<uint8_t*>(out);
        while (count > 0) {
            if (pos_ == len_ && !Fill()) return false;
            const size_t n = std::min(count, len_ - pos_);
            std::memcpy(dst, buf_ + pos_, n);
            dst += n;
            pos_ += n;
            count -= n;
        }
        return true;
    }

    bool Skip(size_t count) {
        while (count > 0) {
            if (pos_ == len_ && !Fill()) return false;
            const size_t n = std::min(count, len_ - pos_);
            pos_ += n;
            count -= n;
        }
        return true;
    }

    // A NUL-terminated name of at most kMaxName bytes.
    bool String(std::string& out) {
        out.clear();
        for (;;) {
            if (pos_ == len_ && !Fill()) return false;
            const uint8_t* start = buf_ + pos_;
            const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, len_ - pos_));
            const size_t n = nul ? static_cast<size_t>(nul - start) : len_ - pos_;
            // Checked before appending, so a name of exactly kMaxName bytes passes and one more
            // byte is corrupt; the NUL is not counted.
            if (out.size() + n > kMaxName) {
                status_ = Status::Corrupt;
                return false;
            }
            out.append(reinterpret_cast<const char*>(start), n);
            pos_ += n;
            if (nul) {
                // Steps over the NUL, which is not part of the name.
                ++pos_;
                return true;
            }
        }
    }

    Status Failure() const { return status_; }

private:
    bool Fill() {
        const int64_t n = source_.Read(buf_, sizeof buf_);
        // Called only once the buffer is used up: end of data is a truncated cabinet (Corrupt), a
        // negative count a failed read, and more than the buffer a faulty source.
        if (n <= 0 || n > static_cast<int64_t>(sizeof buf_)) {
            status_ = n < 0 ? Status::ReadFailed : Status::Corrupt;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
    }

    ByteSource& source_;
    uint8_t buf_[4096];
    size_t pos_ = 0, len_ = 0;
    // Corrupt unless Fill records a failed read.
    Status status_ = Status::Corrupt;
};

Status ReadFixed(Reader& in, CabinetHeader& h) {
    uint8_t raw[kHeaderSize];
    // Too short for the fixed header means not a cabinet, unless the read itself failed.
    if (!in.Bytes(raw, sizeof raw)) return in.Failure() == Status::ReadFailed ? Status::ReadFailed : Status::NotCabinet;
    if (Get32(raw + kOffSignature) != kSignature) return Status::NotCabinet;
    h.cabinetSize = Get32(raw + kOffCabinetSize);
    h.filesOffset = Get32(raw + kOffFilesOffset);
    h.versionMinor = raw[kOffVersionMinor];
    h.versionMajor = raw[kOffVersionMajor];
    h.folderCount = Get16(raw + kOffFolderCount);
    h.fileCount = Get16(raw + kOffFileCount);
    h.flags = Get16(raw + kOffFlags);
    h.setID = Get16(raw + kOffSetID);
    h.cabinetIndex = Get16(raw + kOffCabinetIndex);
    // Every revision of the format so far is 1.x; a new major number means a
    // layout we cannot know.
    if (h.versionMajor != kVersionMajor) return Status::UnknownVersion;
    return Status::Ok;
}

}  // namespace

size_t CabinetHeader::FolderOf(const FileEntry& file) const {
    // Continued-from-previous entries belong to the first folder and continued-to-next ones to the
    // last: with 3 folders, index 2; with none, 0.
    if (file.folderIndex == kContinuedFromPrev || file.folderIndex == kContinuedPrevAndNext) return 0;
    if (file.folderIndex == kContinuedToNext) return folders.empty() ? 0 : folders.size() - 1;
    return file.folderIndex;
}

Status ReadFixedHeader(ByteSource& source, CabinetHeader& header) {
    Reader in(source);
    return ReadFixed(in, header);
}

Status ReadCabinetHeader(ByteSource& source, CabinetHeader& h) {
    Reader in(source);
    if (const Status s = ReadFixed(in, h); s != Status::Ok) return s;
    // A cabinet without folders or files has nothing a reader could use;
    // libmspack refuses it too.
    if (h.folderCount == 0 || h.fileCount == 0) return Status::Corrupt;

    if (h.flags & kFlagReservePresent) {
        uint8_t raw[kReserveFieldsSize];
        if (!in.Bytes(raw, sizeof raw)) return in.Failure();
        // A 16-bit header reserve, then one byte each for the per-folder and per-block reserves;
        // the header reserve is bounded before it is skipped.
        h.headerReserve = Get16(raw);
        h.folderReserve = raw[2];
        h.dataReserve = raw[3];
        if (h.headerReserve > kMaxHeaderReserve) return Status::Corrupt;
        if (!in.Skip(h.headerReserve)) return in.Failure();
    }
    if (h.flags & kFlagPrevCabinet) {
        if (!in.String(h.prevName) || !in.String(h.prevDisk)) return in.Failure();
    }
    if (h.flags & kFlagNextCabinet) {
        if (!in.String(h.nextName) || !in.String(h.nextDisk)) return in.Failure();
    }

    for (uint16_t i = 0; i < h.folderCount; ++i) {
        uint8_t raw[kFolderSize];
        if (!in.Bytes(raw, sizeof raw) || !in.Skip(h.folderReserve)) return in.Failure();
        // Offset (32-bit), block count and compression (16-bit each), then folderReserve bytes
        // that are skipped.
        h.folders.push_back({Get32(raw), Get16(raw + 4), Get16(raw + 6)});
    }

    // Like libmspack (without its salvage mode), the file table is read where
    // the folder table ends, whatever the header's file offset says.
    for (uint16_t i = 0; i < h.fileCount; ++i) {
        uint8_t raw[kFileSize];
        FileEntry f;
        if (!in.Bytes(raw, sizeof raw) || !in.String(f.name)) return in.Failure();
        f.size = Get32(raw);
        f.folderOffset = Get32(raw + 4);
        f.folderIndex = Get16(raw + 8);
        f.date = Get16(raw + 10);
        f.time = Get16(raw + 12);
        f.attribs = Get16(raw + 14);
        if (f.name.empty()) return Status::Corrupt;
        // An index below the continuation markers must name a real folder; the markers themselves
        // are left for FolderOf.
        if (f.folderIndex < kContinuedFromPrev && f.folderIndex >= h.folderCount) return Status::Corrupt;
        h.files.push_back(std::move(f));
    }
    return Status::Ok;
}

uint32_t Checksum(const void* data, size_t size, uint32_t seed) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = seed;
    // XORs whole little-endian 32-bit words; the seed lets one checksum continue another.
    for (size_t n = size / 4; n > 0; --n, p += 4) sum ^= Get32(p);
    uint32_t tail = 0;
    // The 1 to 3 leftover bytes are packed with the first one highest: bytes a, b, c give
    // (a<<16)|(b<<8)|c.
    switch (size & 3) {
    case 3: tail |= static_cast<uint32_t>(*p++) << 16; [[fallthrough]];
    case 2: tail |= static_cast<uint32_t>(*p++) << 8; [[fallthrough]];
    case 1: tail |= *p;
    }
    return sum ^ tail;
}

uint32_t DataBlockChecksum(const void* data, uint16_t compressedSize, uint16_t uncompressedSize) {
    const uint8_t sizes[4] = {static_cast<uint8_t>(compressedSize), static_cast<uint8_t>(compressedSize >> 8),
                              static_cast<uint8_t>(uncompressedSize), static_cast<uint8_t>(uncompressedSize >> 8)};
    // The data's checksum seeds the checksum of the two sizes, each stored little-endian.
    return Checksum(sizes, sizeof sizes, Checksum(data, compressedSize, 0));
}

bool MethodSupported(uint16_t compression) {
    // Bits 8 to 12 hold the window size; only Quantum and LZX use it, each within its own range.
    const unsigned window = (compression >> 8) & 0x1F;
    switch (compression & kMethodMask) {
    case kMethodNone:
    case kMethodMSZIP: return true;
    case kMethodQuantum: return window >= 10 && window <= 21;
    case kMethodLZX: return window >= 15 && window <= 21;
    default: return false;
    }
}

const char* MethodName(uint16_t compression) {
    // Names for messages; anything not listed reads as "unknown".
    switch (compression & kMethodMask) {
    case kMethodNone: return "none";
    case kMethodMSZIP: return "MSZIP";
    case kMethodQuantum: return "Quantum";
    case kMethodLZX: return "LZX";
    default: return "unknown";
    }
}

}  // namespace tsk::cabfmt

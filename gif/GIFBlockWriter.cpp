/*
 * TGIFStream rejects every stream operation by throwing, and TGIFWriter cuts the bytes written to
 * it into GIF data sub-blocks. Byte 0 of BlockBuffer is the sub-block's length and the data
 * follows it, so BlockFill counts the length slot too and is 1 for an empty block. A full block is
 * written at once, and the destructor writes what is still pending, swallowing any error.
 */
#include <cstring>

#include "Exceptions.h"
#include "GIFEncoder.h"

namespace tsk {

size_t TGIFStream::Read(void*, size_t) { throw Exception(sGIFInvalidStreamOperation); }
size_t TGIFStream::Write(const void*, size_t) { throw Exception(sGIFInvalidStreamOperation); }
int64_t TGIFStream::Seek(int64_t, TSeekOrigin) { throw Exception(sGIFInvalidStreamOperation); }
int64_t TGIFStream::Size() { throw Exception(sGIFInvalidStreamOperation); }
void TGIFStream::SetSize(int64_t) { throw Exception(sGIFInvalidStreamOperation); }

TGIFWriter::~TGIFWriter() {
    if (!HasPending) return;
    try {
        FlushBlock();
    } catch (...) {}
}

size_t TGIFWriter::Write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    HasPending = true;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t left = count;
    while (left > 0) {
        const size_t room = static_cast<size_t>(kBlockBytes - BlockFill);
        const size_t n = left < room ? left : room;
        std::memcpy(BlockBuffer + BlockFill, in, n);
        BlockFill += static_cast<int>(n);
        in += n;
        left -= n;
        if (BlockFill == kBlockBytes) FlushBlock();
        // After a flush BlockFill is back to 1, so nothing is pending until more bytes arrive.
        HasPending = BlockFill > 1;
    }
    return count;
}

void TGIFWriter::FlushBlock() {
    BlockBuffer[0] = static_cast<uint8_t>(BlockFill - 1);
    const int fill = BlockFill;
    // State is reset before writing, so a write that throws is not retried by the destructor.
    BlockFill = 1;
    HasPending = false;
    TargetStream.WriteBuffer(BlockBuffer, static_cast<size_t>(fill));
}

}  // namespace tsk

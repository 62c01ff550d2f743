// Image-data encoders of the GIF writer: the sub-block packer, the LZW encoder
// with its string table, and the run-length encoder whose codes any LZW
// decoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "GIFTypes.h"
#include "Streams.h"

namespace tsk {

inline constexpr const char* sGIFColorNotInTable = "Color not in color table";
inline constexpr const char* sGIFInvalidStreamOperation = "Invalid stream operation";

// A stream wrapper over a target that refuses every operation; the writer
// below opens up writing only.
class TGIFStream : public TStream {
public:
    explicit TGIFStream(TStream& target) : TargetStream(target) {}

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

protected:
    TStream& TargetStream;
};

// Cuts what is written into GIF data sub-blocks of at most 255 bytes, each
// preceded by its length byte. Never writes an empty sub-block: data that end
// exactly on a block boundary are followed directly by the caller's terminator.
class TGIFWriter final : public TGIFStream {
public:
    explicit TGIFWriter(TStream& target) : TGIFStream(target) {}
    // Flushes a pending partial sub-block. Runs only on failure paths in
    // practice (Finish empties the buffer), where an error of the target
    // cannot replace the one already propagating and is dropped.
    ~TGIFWriter() override;

    size_t Write(const void* buffer, size_t count) override;
    void PutByte(uint8_t value) {
        BlockBuffer[BlockFill++] = value;
        HasPending = true;
        if (BlockFill == kBlockBytes) FlushBlock();
    }
    void FlushBlock();
    // Writes the pending partial sub-block, letting errors of the target through.
    void Finish() {
        if (HasPending) FlushBlock();
    }

private:
    static constexpr int kBlockBytes = 256;  // length byte + 255 data bytes
    uint8_t BlockBuffer[kBlockBytes];
    int BlockFill = 1;
    bool HasPending = false;
};

// The LZW encoder's string table: 8009 open-addressing slots, each holding
// (key << 12) | code with key = prefix code * 256 + pixel.
class THashTable {
public:
    static constexpr int kSlots = 8009;

    THashTable() { EmptySlots(); }
    void EmptySlots();
    void StoreCode(uint32_t key, uint32_t code);
    int FindCode(uint32_t key) const;

    // (key ^ key >> 4) mod 8009. Keys hold 20 bits, for which one multiply
    // gives the exact quotient: cheaper than the division of any 32-bit value.
    static int HashOf(uint32_t key) {
        const uint32_t x = key ^ (key >> 4);
        const auto quotient = static_cast<uint32_t>((uint64_t{x} * 134067) >> 30);
        return static_cast<int>(x - quotient * kSlots);
    }
    static int NextSlot(int h) {
        int next = h == 0 ? h - 1 : h - (kSlots - h);
        return next < 0 ? next + kSlots : next;
    }
    // The slot where key is, or the empty slot where it would be stored.
    int SlotOf(uint32_t key) const;
    static bool IsEmpty(uint32_t slot) { return (slot >> 12) == kEmptyKey; }
    uint32_t SlotValue(int index) const { return Slots[index]; }
    void PutSlot(int index, uint32_t key, uint32_t code) { Slots[index] = (key << 12) | (code & 0xFFF); }

private:
    static constexpr uint32_t kEmptyKey = 0xFFFFF;
    // Doubling modulo 8009 runs through only 4004 slots (2 has order 4004), so
    // keys crowding one half could probe forever; after a full cycle the probe
    // goes on linearly, which reaches every slot.
    static constexpr int kCycleProbes = 4005;
    uint32_t Slots[kSlots];
};

// Shared bit packing, code bookkeeping and pixel traversal of one frame.
class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;

    // Writes the minimum code size byte, the data sub-blocks and the block
    // terminator. pixels holds width * height indices, rows from the top.
    void EncodeFrame(TStream& target, int bitsPerPixel, int width, int height, bool interlaced, const uint8_t* pixels,
                     uint32_t colorCount);

protected:
    virtual void EmitCode(uint32_t code);
    virtual void EmitClear();
    virtual void EncodePixels() = 0;

    // The packing of EmitCode, for encoders that call it without the slot.
    void PackCode(uint32_t code) {
        BitBuffer |= code << BitsHeld;
        BitsHeld += CodeWidth;
        while (BitsHeld >= 8) {
            Packer->PutByte(static_cast<uint8_t>(BitBuffer));
            BitBuffer >>= 8;
            BitsHeld -= 8;
        }
        // The end code flushes the last bits; the unused high bits stay zero.
        if (code == EndValue && BitsHeld > 0) {
            Packer->PutByte(static_cast<uint8_t>(BitBuffer));
            BitBuffer = 0;
            BitsHeld = 0;
        }
    }

    // Hands out the pixels in traversal order as contiguous spans: the whole
    // frame at once, or one row at a time in interlaced order.
    bool NextSpan(const uint8_t*& span, size_t& count);
    [[noreturn]] static void ColorNotInTable();

    uint32_t ColorCount = 0;
    uint8_t PixelBits = 0;
    TStream* TargetStream = nullptr;
    int PixelWidth = 0, PixelHeight = 0;
    bool RowsInterlaced = false;
    const uint8_t* PixelSource = nullptr;
    TGIFWriter* Packer = nullptr;
    uint32_t BitBuffer = 0;
    int BitsHeld = 0;
    bool JustCleared = false;
    int CodeWidth = 0;
    int StartCodeWidth = 0;
    uint32_t WidthLimit = 0;
    uint32_t ClearValue = 0;
    uint32_t EndValue = 0;
    uint32_t FirstFreeValue = 0;

private:
    bool SpansStarted = false;
    int CurrentRow = 0;
    int InterlacePass = 0;
};

class TLZWEncoder final : public TGIFEncoder {
protected:
    void EmitCode(uint32_t code) override;
    void EmitClear() override;
    void EncodePixels() override;

private:
    std::unique_ptr<THashTable> StringTable;
    uint32_t NextFree = 0;
    uint32_t CurrentCode = 0;
};

class TRLEEncoder final : public TGIFEncoder {
public:
    // Codes needed to send a run of count pixels through a fresh table whose
    // run codes reach length n.
    static int64_t CodesForRun(int64_t count, int64_t n);

protected:
    void EmitClear() override;
    void EncodePixels() override;

private:
    void EmitCounted(uint32_t code);
    void EmitRun(int64_t count);
    void EmitRunPlainOrRestart(int64_t count);
    void EmitRunAfterClear(int64_t count);
    void EmitRunWithTable(int64_t count);
    void RestoreClearLimit();

    int32_t RunPixel = -1;
    int64_t LongestRun = 0;
    int32_t RunTablePixel = 0;
    int64_t CodesSinceClear = 0;
    int64_t ClearLimit = 0;
    int64_t NextWidthStep = 0;
    int64_t StartWidthStep = 0;
    int64_t StartClearLimit = 0;
    int64_t TableCapacity = 0;
};

}  // namespace tsk

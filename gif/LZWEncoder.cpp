#include <cstring>
#include <memory>

#include "GIFEncoder.h"

namespace tsk {

void THashTable::EmptySlots() { std::memset(Slots, 0xFF, sizeof Slots); }

int THashTable::SlotOf(uint32_t key) const {
    int h = HashOf(key);
    for (int probes = 0;; ++probes) {
        const uint32_t slot = Slots[h];
        if (IsEmpty(slot) || (slot >> 12) == key) return h;
        h = probes < kCycleProbes ? NextSlot(h) : (h == 0 ? kSlots - 1 : h - 1);
    }
}

int THashTable::FindCode(uint32_t key) const {
    const uint32_t slot = Slots[SlotOf(key)];
    return IsEmpty(slot) ? -1 : static_cast<int>(slot & 0xFFF);
}

void THashTable::StoreCode(uint32_t key, uint32_t code) {
    int h = HashOf(key);
    for (int probes = 0; !IsEmpty(Slots[h]); ++probes)
        h = probes < kCycleProbes ? NextSlot(h) : (h == 0 ? kSlots - 1 : h - 1);
    PutSlot(h, key, code);
}

namespace {

// The width grows after the code that was emitted when the next code to
// assign no longer fits; 12 is the format's maximum, and the limit 4096 keeps
// it there.
inline void GrowWidth(uint32_t nextFree, int& width, uint32_t& limit) {
    if (nextFree > limit) {
        ++width;
        limit = width == 12 ? 4096 : (1u << width) - 1;
    }
}

}  // namespace

void TLZWEncoder::EmitCode(uint32_t code) {
    PackCode(code);
    if (JustCleared) {
        CodeWidth = StartCodeWidth;
        WidthLimit = (1u << CodeWidth) - 1;
        JustCleared = false;
    } else {
        GrowWidth(NextFree, CodeWidth, WidthLimit);
    }
}

void TLZWEncoder::EmitClear() {
    TGIFEncoder::EmitClear();
    StringTable->EmptySlots();
    NextFree = ClearValue + 2;
}

void TLZWEncoder::EncodePixels() {
    StringTable = std::make_unique<THashTable>();
    THashTable& table = *StringTable;
    EmitClear();
    const uint8_t* span;
    size_t count;
    if (!NextSpan(span, count)) {
        StringTable.reset();
        return;
    }
    // Tables of 256 entries accept every byte; the check is then skipped.
    const bool checked = ColorCount < 256;
    if (checked && span[0] >= ColorCount) ColorNotInTable();
    uint32_t current = span[0];
    ++span;
    --count;

    // The loop keeps the coder's state in locals and stages its bytes in a
    // local buffer: stores into the writer's block would otherwise make the
    // compiler reload every field after each byte. Codes gather in 64 bits
    // and leave four bytes at a time.
    uint64_t bits = BitBuffer;
    int held = BitsHeld;
    int width = CodeWidth;
    uint32_t limit = WidthLimit;
    uint32_t nextFree = NextFree;
    uint8_t staged[1024];
    size_t fill = 0;
    // The last child found or made for each code: in pictures a string is
    // mostly followed by the same pixel as the last time, and this answers
    // that without hashing. It only memoises the string table; entries carry
    // (generation, pixel + 1, code), so a clear just moves to the next
    // generation and the array is wiped only when the 7-bit count wraps.
    constexpr uint32_t kGenerationStep = 1u << 25;
    uint32_t generation = kGenerationStep;
    uint32_t lastChild[4096];
    std::memset(lastChild, 0, sizeof lastChild);
    auto emit = [&](uint32_t code) {
        bits |= uint64_t{code} << held;
        held += width;
        if (held >= 32) {
            const auto word = static_cast<uint32_t>(bits);
            std::memcpy(staged + fill, &word, 4);
            fill += 4;
            bits >>= 32;
            held -= 32;
            if (fill > sizeof staged - 4) {
                Packer->Write(staged, fill);
                fill = 0;
            }
        }
    };
    auto sync = [&] {
        for (; held >= 8; held -= 8, bits >>= 8) staged[fill++] = static_cast<uint8_t>(bits);
        Packer->Write(staged, fill);
        fill = 0;
        BitBuffer = static_cast<uint32_t>(bits);
        BitsHeld = held;
        CodeWidth = width;
        WidthLimit = limit;
        NextFree = nextFree;
        CurrentCode = current;
    };

    // A bad pixel ends the loop rather than throwing from it, so that no
    // exception path keeps the state above out of registers.
    const uint32_t colors = ColorCount;
    bool bad = false;
    do {
        for (const uint8_t* end = span + count; span != end; ++span) {
            const uint32_t p = *span;
            if (checked && p >= colors) {
                bad = true;
                break;
            }
            const uint32_t tag = generation | (p + 1) << 16;
            const uint32_t memo = lastChild[current];
            if ((memo & 0xFFFF0000) == tag) {
                current = memo & 0xFFF;
                continue;
            }
            const uint32_t key = (current << 8) | p;
            const int h = table.SlotOf(key);
            const uint32_t slot = table.SlotValue(h);
            if (!THashTable::IsEmpty(slot)) {
                lastChild[current] = tag | (slot & 0xFFF);
                current = slot & 0xFFF;
                continue;
            }
            emit(current);
            GrowWidth(nextFree, width, limit);
            if (nextFree >= 4095) {
                // Code 4095 is never assigned: the table starts over instead,
                // the clear code going out at the old width.
                emit(ClearValue);
                width = StartCodeWidth;
                limit = (1u << width) - 1;
                table.EmptySlots();
                generation += kGenerationStep;
                if (generation == 0) std::memset(lastChild, 0, sizeof lastChild);
                nextFree = ClearValue + 2;
            } else {
                table.PutSlot(h, key, nextFree);
                lastChild[current] = tag | nextFree;
                ++nextFree;
            }
            current = p;
        }
    } while (!bad && NextSpan(span, count));
    sync();  // what was produced before a bad pixel is kept
    if (bad) ColorNotInTable();
    EmitCode(CurrentCode);
    StringTable.reset();
}

}  // namespace tsk

#include <algorithm>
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
    // Tables of 256 entries or more accept every byte.
    const uint32_t colors = std::min<uint32_t>(ColorCount, 256);
    if (span[0] >= colors) ColorNotInTable();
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
    // Every string of the table also has its code at (pixel << 12 | prefix)
    // here, so a string already in the table is found with one load and the
    // hashed table is probed only for new strings, where it yields the slot
    // they go to. Laid out by pixel, the strings of the codes made lately lie
    // close together. Zero means absent (codes of strings are at least 4); a
    // row is zeroed when its pixel first occurs, so small frames of a large
    // table pay for the rows they use, and a clear zeroes only the entries
    // made since the last one.
    const std::unique_ptr<uint16_t[]> children(new uint16_t[size_t{colors} << 12]);
    bool rowReady[256] = {};
    uint32_t madeAt[4096];
    uint32_t made = 0;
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
    bool bad = false;
    do {
        for (const uint8_t* end = span + count; span != end; ++span) {
            const uint32_t p = *span;
            if (p >= colors) {
                bad = true;
                break;
            }
            if (!rowReady[p]) [[unlikely]] {
                std::memset(&children[p << 12], 0, sizeof(uint16_t) << 12);
                rowReady[p] = true;
            }
            const uint32_t key = (current << 8) | p;
            const uint32_t at = (p << 12) | current;
            if (const uint32_t child = children[at]) {
                current = child;
                continue;
            }
            const int h = table.SlotOf(key);
            emit(current);
            GrowWidth(nextFree, width, limit);
            if (nextFree >= 4095) {
                // Code 4095 is never assigned: the table starts over instead,
                // the clear code going out at the old width.
                emit(ClearValue);
                width = StartCodeWidth;
                limit = (1u << width) - 1;
                table.EmptySlots();
                for (uint32_t i = 0; i < made; ++i) children[madeAt[i]] = 0;
                made = 0;
                nextFree = ClearValue + 2;
            } else {
                table.PutSlot(h, key, nextFree);
                children[at] = static_cast<uint16_t>(nextFree);
                madeAt[made++] = at;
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

// Whole-row pixel kernels: one switch per row instead of one per pixel, and
// loops simple enough for the compiler to vectorise.
#include <algorithm>
#include <cstring>

#include "PixelRows.h"

namespace tsk::pixels {

// Only formats of 8 bits or fewer get a palette. Entries past 256 are ignored, and slots the table
// does not reach stay 0, which is why indexes past the table read as black.
RowReader::RowReader(int bits, bool is565, const std::vector<TRGBQuad>& table) : bits_(bits), is565_(is565) {
    if (bits > 8) return;
    const size_t n = std::min(table.size(), sizeof colors_ / sizeof colors_[0]);
    for (size_t i = 0; i < n; ++i) colors_[i] = QuadOf(table[i]);
}

void RowReader::operator()(const uint8_t* row, int x, int n, uint32_t* quads) const {
    switch (bits_) {
    case 8: {
        const uint8_t* p = row + x;
        for (int i = 0; i < n; ++i) quads[i] = colors_[p[i]];
        return;
    }
    case 16: {
        const uint8_t* p = row + 2 * static_cast<size_t>(x);
        for (int i = 0; i < n; ++i) {
            // Sixteen-bit pixels are little-endian. In 5-6-5, v = 0xF800 has red field 31, which
            // expands to 255, and green and blue 0, giving quad 0x00FF0000. In 5-5-5, red sits in
            // bits 10 to 14 instead.
            const uint32_t v = p[2 * i] | (p[2 * i + 1] << 8);
            quads[i] = is565_ ? Expand5(v & 31) | (Expand6((v >> 5) & 63) << 8) | (Expand5(v >> 11) << 16)
                              : Expand5(v & 31) | (Expand5((v >> 5) & 31) << 8) | (Expand5((v >> 10) & 31) << 16);
        }
        return;
    }
    case 24:
    // Stored 24- and 32-bit pixels already have the quad's byte layout, so the raw value is the
    // colour; a 32-bit pixel keeps its fourth byte.
    case 32: GetRawRow(row, x, n, bits_, quads); return;
    default:
        GetRawRow(row, x, n, bits_, quads);
        // One- and four-bit rows are read as indexes first and then translated in place. Their
        // indexes stay below 16, so they always fall inside colors_.
        for (int i = 0; i < n; ++i) quads[i] = colors_[quads[i]];
        return;
    }
}

void RowReader::StoreIndexed8To32(const uint8_t* row, int x, int n, uint8_t* target, int tx,
                                  const uint8_t* keep) const {
    const uint8_t* p = row + x;
    uint8_t* q = target + 4 * static_cast<size_t>(tx);
    auto store = [&](int i) { std::memcpy(q + 4 * static_cast<size_t>(i), &colors_[p[i]], 4); };
    int i = 0;
    if (keep) {
        // Transparency comes in runs: eight pixels at once are usually all
        // kept or all drawn.
        constexpr uint64_t kAllKept = 0x0101010101010101;
        // Eight keep bytes are compared as one 64-bit word. kAllKept means each is 1, so the group
        // is skipped, and 0 means each is 0, so all eight are stored without per-pixel tests.
        // Mixed groups, or keep bytes other than 0 and 1, fall back to checking each pixel.
        for (; i + 8 <= n; i += 8) {
            uint64_t group;
            std::memcpy(&group, keep + i, 8);
            if (group == kAllKept) continue;
            for (int k = i; k < i + 8; ++k)
                if (group == 0 || !keep[k]) store(k);
        }
        // The fewer than eight pixels left over after the groups.
        for (; i < n; ++i)
            if (!keep[i]) store(i);
        return;
    }
    for (; i < n; ++i) store(i);
}

void MaskBytes(const uint8_t* row, int x, int n, uint8_t* bytes) {
    int i = 0;
    // Leading bits are taken one at a time until the column reaches a byte boundary, then whole
    // bytes are taken, then the tail. For x = 5 and n = 12: columns 5 to 7 singly, columns 8 to 15
    // from one byte, and column 16 singly.
    for (; i < n && (x + i) % 8 != 0; ++i) bytes[i] = (row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
    for (; i + 8 <= n; i += 8) {
        const uint8_t b = row[(x + i) >> 3];
        for (int k = 0; k < 8; ++k) bytes[i + k] = (b >> (7 - k)) & 1;
    }
    for (; i < n; ++i) bytes[i] = (row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
}

void GetRawRow(const uint8_t* row, int x, int n, int bits, uint32_t* raws) {
    switch (bits) {
    case 1:
        // The most significant bit is the leftmost pixel.
        for (int i = 0; i < n; ++i) raws[i] = (row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
        return;
    case 4:
        // An even column is the high nibble, an odd column the low one.
        for (int i = 0; i < n; ++i) raws[i] = (row[(x + i) >> 1] >> (((x + i) & 1) ? 0 : 4)) & 0x0F;
        return;
    case 8: {
        const uint8_t* p = row + x;
        for (int i = 0; i < n; ++i) raws[i] = p[i];
        return;
    }
    case 16: {
        const uint8_t* p = row + 2 * static_cast<size_t>(x);
        for (int i = 0; i < n; ++i) raws[i] = p[2 * i] | (p[2 * i + 1] << 8);
        return;
    }
    case 24: {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        for (int i = 0; i < n; ++i)
            raws[i] = p[3 * i] | (p[3 * i + 1] << 8) | (static_cast<uint32_t>(p[3 * i + 2]) << 16);
        return;
    }
    // Every width not listed, 32 included, is copied as four bytes per pixel.
    default: std::memcpy(raws, row + 4 * static_cast<size_t>(x), 4 * static_cast<size_t>(n)); return;
    }
}

void PutRawRow(uint8_t* row, int x, int n, int bits, const uint32_t* raws, const uint8_t* keep) {
    switch (bits) {
    case 8: {
        uint8_t* p = row + x;
        if (keep)
            for (int i = 0; i < n; ++i) p[i] = keep[i] ? p[i] : static_cast<uint8_t>(raws[i]);
        else
            for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(raws[i]);
        return;
    }
    case 16: {
        uint8_t* p = row + 2 * static_cast<size_t>(x);
        for (int i = 0; i < n; ++i) {
            if (keep && keep[i]) continue;
            p[2 * i] = static_cast<uint8_t>(raws[i]);
            p[2 * i + 1] = static_cast<uint8_t>(raws[i] >> 8);
        }
        return;
    }
    case 24: {
        uint8_t* p = row + 3 * static_cast<size_t>(x);
        for (int i = 0; i < n; ++i) {
            if (keep && keep[i]) continue;
            p[3 * i] = static_cast<uint8_t>(raws[i]);
            p[3 * i + 1] = static_cast<uint8_t>(raws[i] >> 8);
            p[3 * i + 2] = static_cast<uint8_t>(raws[i] >> 16);
        }
        return;
    }
    case 32: {
        uint8_t* p = row + 4 * static_cast<size_t>(x);
        if (!keep) {
            std::memcpy(p, raws, 4 * static_cast<size_t>(n));
            return;
        }
        // Kept pixels are written back unchanged: a branch-free select vectorises.
        for (int i = 0; i < n; ++i) {
            uint32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            v = keep[i] ? v : raws[i];
            std::memcpy(p + 4 * i, &v, 4);
        }
        return;
    }
    default:
        // One- and four-bit pixels share bytes, so they go through PutRaw one by one.
        for (int i = 0; i < n; ++i)
            if (!keep || !keep[i]) PutRaw(row, x + i, bits, raws[i]);
        return;
    }
}

void FillRawRow(uint8_t* row, int x, int n, int bits, uint32_t raw) {
    if (n <= 0) return;
    if (bits >= 8) {
        // For 16, 24 and 32 bits, PutRaw encodes one pixel into a small buffer, and that buffer is
        // copied n times.
        const size_t bpp = static_cast<size_t>(bits / 8);
        uint8_t* p = row + static_cast<size_t>(x) * bpp;
        if (bpp == 1) {
            std::memset(p, static_cast<int>(raw & 0xFF), static_cast<size_t>(n));
            return;
        }
        uint8_t pixel[4];
        PutRaw(pixel, 0, bits, raw);
        for (int i = 0; i < n; ++i) std::memcpy(p + static_cast<size_t>(i) * bpp, pixel, bpp);
        return;
    }
    // Sub-byte pixels: the edges pixel by pixel, whole bytes in between.
    const int perByte = 8 / bits;
    int i = 0;
    for (; i < n && (x + i) % perByte != 0; ++i) PutRaw(row, x + i, bits, raw);
    const int whole = (n - i) / perByte;
    if (whole > 0) {
        uint8_t pattern = 0;
        // The fill byte is built by storing raw into each of its pixel slots.
        for (int k = 0; k < perByte; ++k) PutRaw(&pattern, k, bits, raw);
        std::memset(row + (x + i) / perByte, pattern, static_cast<size_t>(whole));
        i += whole * perByte;
    }
    for (; i < n; ++i) PutRaw(row, x + i, bits, raw);
}

}  // namespace tsk::pixels

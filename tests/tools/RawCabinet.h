// Stored cabinets written byte by byte, for names and chains that no
// cabinet maker writes: ".", a file and then a folder of the same name, a
// successor that is not a cabinet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tsk::test {

struct RawMember {
    std::string Name;  // as stored: backslashes separate folders
    std::vector<uint8_t> Data;
};

// One folder of stored data blocks; next names a successor cabinet when set.
inline std::vector<uint8_t> RawCabinet(const std::vector<RawMember>& members, const std::string& next = "") {
    std::vector<uint8_t> out;
    const auto u8 = [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
    const auto u16 = [&](uint32_t v) { u8(v & 0xFF), u8(v >> 8); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const auto text = [&](const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        u8(0);
    };
    std::vector<uint8_t> data;
    for (const RawMember& m : members) data.insert(data.end(), m.Data.begin(), m.Data.end());
    constexpr size_t kBlock = 32768;
    const size_t blocks = (data.size() + kBlock - 1) / kBlock;

    out.insert(out.end(), {'M', 'S', 'C', 'F'});
    u32(0);
    const size_t sizeAt = out.size();
    u32(0);  // cbCabinet
    u32(0);
    const size_t filesAt = out.size();
    u32(0);  // coffFiles
    u32(0);
    u8(3), u8(1);  // version 1.3
    u16(1);        // folders
    u16(static_cast<uint32_t>(members.size()));
    u16(next.empty() ? 0 : 2);  // cfhdrNEXT_CABINET
    u16(0x1234), u16(0);        // set, index
    if (!next.empty()) text(next), text("disk");
    const size_t folderAt = out.size();
    u32(0);  // coffCabStart
    u16(static_cast<uint32_t>(blocks)), u16(0);
    put32(filesAt, static_cast<uint32_t>(out.size()));
    uint32_t offset = 0;
    for (const RawMember& m : members) {
        u32(static_cast<uint32_t>(m.Data.size())), u32(offset), u16(0);
        u16((46 << 9) | (1 << 5) | 1), u16(0), u16(0x20);  // 2026-01-01, archive
        text(m.Name);
        offset += static_cast<uint32_t>(m.Data.size());
    }
    put32(folderAt, static_cast<uint32_t>(out.size()));
    for (size_t at = 0; at < data.size(); at += kBlock) {
        const size_t n = std::min(kBlock, data.size() - at);
        u32(0), u16(static_cast<uint32_t>(n)), u16(static_cast<uint32_t>(n));  // no checksum
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    put32(sizeAt, static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace tsk::test

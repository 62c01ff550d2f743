// Fuzz input that holds a cabinet set: the bytes are cut before each "MSCF"
// after the first into at most four cabinets, written as p1.cab ... p4.cab,
// the names the seeds' headers give their neighbours. Shared by the targets
// that read sets.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tsk::fuzz {

constexpr size_t kMaxCabinets = 4;

// An oracle that failed: abort, so that libFuzzer keeps the input.
inline void Check(bool condition) {
    if (!condition) std::abort();
}

inline std::vector<std::string_view> CutCabinets(std::string_view bytes) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = bytes.find("MSCF", 1); at != std::string_view::npos && parts.size() + 1 < kMaxCabinets;
         at = bytes.find("MSCF", at + 1)) {
        parts.push_back(bytes.substr(start, at - start));
        start = at;
    }
    parts.push_back(bytes.substr(start));
    return parts;
}

inline uint32_t Get(const std::string& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

// Zeroes the checksum of every data block of one cabinet's folders, so
// that mutated blocks reach the decompressors.
inline void ClearChecksums(std::string& b) {
    if (b.size() < 36) return;
    const uint32_t folders = Get(b, 26, 2), flags = Get(b, 30, 2);
    size_t at = 36;
    uint32_t folderResv = 0, dataResv = 0;
    if (flags & 4) {
        if (b.size() < at + 4) return;
        folderResv = static_cast<uint8_t>(b[at + 2]);
        dataResv = static_cast<uint8_t>(b[at + 3]);
        at += 4 + Get(b, at, 2);
    }
    for (int strings = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); strings > 0 && at < b.size(); --strings)
        while (at < b.size() && b[at++] != 0) {}
    for (uint32_t f = 0; f < folders && at + 8 <= b.size(); ++f, at += 8 + folderResv) {
        size_t block = Get(b, at, 4);
        for (uint32_t n = Get(b, at + 4, 2); n > 0 && block + 8 <= b.size(); --n) {
            b[block] = b[block + 1] = b[block + 2] = b[block + 3] = 0;
            block += 8 + dataResv + Get(b, block + 4, 2);
        }
    }
}

inline std::string CabinetName(size_t i) { return "p" + std::to_string(i + 1) + ".cab"; }

// Writes the cabinets into folder, the checksums cleared when asked; their
// paths.
inline std::vector<std::string> WriteCabinets(const std::string& folder, std::string_view bytes, bool noChecksums) {
    std::vector<std::string> paths;
    for (const std::string_view part : CutCabinets(bytes)) {
        std::string cab(part);
        if (noChecksums) ClearChecksums(cab);
        paths.push_back(folder + "/" + CabinetName(paths.size()));
        std::ofstream(paths.back(), std::ios::binary).write(cab.data(), static_cast<std::streamsize>(cab.size()));
    }
    return paths;
}

// A folder whose path is longer than the cabinet library's 255-byte fields.
inline std::string LongFolder(const std::string& root) {
    const std::string folder = root + "/" + std::string(150, 'd') + "/" + std::string(150, 'e');
    std::filesystem::create_directories(folder);
    return folder;
}

inline size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A fresh folder under the system's temporary folder, made once per process.
inline const std::string& FuzzRoot(const char* name) {
    static const std::string root = [name] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return root;
}

}  // namespace tsk::fuzz

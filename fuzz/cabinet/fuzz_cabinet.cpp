// Cabinet bytes extracted by the reader into a fresh temporary folder, as the
// viewer unpacks a package. Nothing may be written outside the destination.
// The last input byte picks options: follow the chain or not, skip read-only
// files, extract a second time over the first result, and clear the data
// blocks' checksums first so that mutations reach the decompressors.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CabSTComps.h"

namespace fs = std::filesystem;

namespace {

uint32_t Get(const std::vector<uint8_t>& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// Zeroes the checksum of every data block the folder table points to.
void ClearChecksums(std::vector<uint8_t>& b) {
    if (b.size() < 36) return;
    const uint32_t folders = Get(b, 26, 2), flags = Get(b, 30, 2);
    size_t at = 36;
    uint32_t folderResv = 0, dataResv = 0;
    if (flags & 4) {
        if (b.size() < at + 4) return;
        folderResv = b[at + 2];
        dataResv = b[at + 3];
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

const std::string& Root() {
    static const std::string root = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-cabinet-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    std::vector<uint8_t> bytes(data, data + size - 1);
    if (options & 8) ClearChecksums(bytes);

    const std::string sandbox = Root() + "/case";
    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    const std::string cabinet = sandbox + "/package.tsk";
    std::ofstream(cabinet, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string dest = sandbox + "/out";

    tsk::TSTCabExtractFlags flags;
    if (options & 1) flags.Include(tsk::cefThisCabinetOnly);
    tsk::TSTCabReader reader;
    if (options & 2) reader.Options.Include(tsk::croDontOverwriteReadOnlyFiles);
    for (int pass = (options & 4) ? 2 : 1; pass > 0; --pass) {
        try {
            reader.ExtractCabinet(cabinet, dest, flags);
        } catch (const tsk::ESTCabinet&) {}
    }

    for (const auto& entry : fs::directory_iterator(sandbox)) {
        const std::string name = entry.path().filename().string();
        if (name != "package.tsk" && name != "out") std::abort();
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_symlink()) std::abort();
    fs::remove_all(sandbox);
    return 0;
}

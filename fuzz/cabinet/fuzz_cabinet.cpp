// Cabinet bytes extracted by the reader into a fresh temporary folder, as the
// viewer unpacks a package. Nothing may be written outside the destination.
// The last input byte picks options: follow the chain or not, skip read-only
// files, extract a second time over the first result, clear the data blocks'
// checksums first so that mutations reach the decompressors, and make the
// input the second cabinet of a set whose valid first cabinet (a member
// going on in the second, in a block split between the two) is beside it,
// and flush the members as a user's extraction does.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CabSTComps.h"
#include "SetInput.h"

namespace fs = std::filesystem;

namespace {

void Put(std::string& out, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
}

// p1.cab: stored members "a" (64 bytes) and "b" (96 bytes, 32 of them here),
// in one block whose rest (and the second block) is in p2.cab;
// make-seeds.sh writes the matching p2.cab.
std::string FirstOfSet() {
    const std::string names("p2.cab\0", 8);  // the next cabinet, an empty disk name
    const uint32_t header = 36 + static_cast<uint32_t>(names.size()), files = header + 8;
    const std::string table[] = {"a", "b"};
    const uint32_t data = files + 2 * 16 + 2 * 2;
    std::string out = "MSCF";
    Put(out, 0, 4);
    Put(out, data + 8 + 96, 4);
    Put(out, 0, 4);
    Put(out, files, 4);
    Put(out, 0, 4);
    out += "\3\1";
    Put(out, 1, 2);       // folders
    Put(out, 2, 2);       // files
    Put(out, 2, 2);       // a next cabinet
    Put(out, 0x5453, 2);  // set
    Put(out, 0, 2);       // index
    out += names;
    Put(out, data, 4);
    Put(out, 1, 2);  // blocks
    Put(out, 0, 2);  // stored
    for (int i = 0; i < 2; ++i) {
        Put(out, i == 0 ? 64 : 96, 4);
        Put(out, i == 0 ? 0 : 64, 4);
        Put(out, i == 0 ? 0 : 0xFFFE, 2);  // b goes on in the next cabinet
        Put(out, 0x30CF, 2);
        Put(out, 0x6DAF, 2);
        Put(out, 0x20, 2);
        out += table[i] + '\0';
    }
    Put(out, 0, 4);   // no checksum
    Put(out, 96, 2);  // compressed here
    Put(out, 0, 2);   // split: no uncompressed size
    return out + std::string(64, 'a') + std::string(32, 'b');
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
    std::string bytes(reinterpret_cast<const char*>(data), size - 1);
    if (options & 8) tsk::fuzz::ClearChecksums(bytes);

    const std::string sandbox = Root() + "/case";
    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    const bool set = options & 16;
    const std::string cabinet = sandbox + (set ? "/p1.cab" : "/package.tsk");
    std::ofstream(sandbox + (set ? "/p2.cab" : "/package.tsk"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (set) std::ofstream(cabinet, std::ios::binary) << FirstOfSet();
    const std::string dest = sandbox + "/out";

    tsk::TSTCabExtractFlags flags;
    if (options & 1) flags.Include(tsk::cefThisCabinetOnly);
    tsk::TSTCabReader reader;
    if (options & 2) reader.Options.Include(tsk::croDontOverwriteReadOnlyFiles);
    reader.FlushMembers = options & 32;
    for (int pass = (options & 4) ? 2 : 1; pass > 0; --pass) {
        try {
            reader.ExtractCabinet(cabinet, dest, flags);
        } catch (const tsk::ESTCabinet&) {}
    }

    for (const auto& entry : fs::directory_iterator(sandbox)) {
        const std::string name = entry.path().filename().string();
        if (name != "package.tsk" && name != "p1.cab" && name != "p2.cab" && name != "out") std::abort();
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_symlink()) std::abort();
    fs::remove_all(sandbox);
    return 0;
}

// `tsktool preview` through the tool's own code, on a package that is a set
// of up to four cabinets (fuzz/cabinet/SetInput.h), p1.cab being the
// package. The last byte picks options: --start, --size N (N from the
// byte's top bits), an output that already exists, the set in a folder
// longer than the cabinet library's fields, and clearing the blocks'
// checksums. Whatever the outcome, only the output may appear beside the
// package, the temporary folder must end empty and no descriptor may stay
// open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SetInput.h"
#include "Tool.h"

namespace fs = std::filesystem;

namespace {

enum : uint8_t {
    kStart = 1,
    kSize = 2,
    kOutputExists = 4,
    kLongFolder = 8,
    kNoChecksums = 16,
};

const tsk::tool::CommandHandler& PreviewCommand() {
    for (const auto& c : tsk::tool::Commands())
        if (c.Name == "preview") return c;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    const std::string root = tsk::fuzz::FuzzRoot("fuzz-tsktool-preview");
    const std::string temp = root + "/temp";
    static const bool tempSet = [&] {
        fs::create_directories(temp);
        return ::setenv("TEMP", temp.c_str(), 1) == 0;
    }();
    tsk::fuzz::Check(tempSet);

    const std::string sandbox = root + "/case";
    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    const std::string folder = (options & kLongFolder) ? tsk::fuzz::LongFolder(sandbox) : sandbox;
    const std::vector<std::string> cabinets = tsk::fuzz::WriteCabinets(
        folder, std::string_view(reinterpret_cast<const char*>(data), size - 1), options & kNoChecksums);
    const std::string out = folder + "/preview.png";
    if (options & kOutputExists) std::ofstream(out) << "old preview";

    std::vector<std::string> args = {cabinets[0], "-o", out};
    if (options & kStart) args.push_back("--start");
    if (options & kSize) {
        args.push_back("--size");
        args.push_back(std::to_string(16 << (options >> 5)));
    }
    const size_t descriptors = tsk::fuzz::OpenDescriptors();
    try {
        PreviewCommand().Run(args);
    } catch (const std::exception&) {}
    tsk::fuzz::Check(tsk::fuzz::OpenDescriptors() == descriptors);

    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        tsk::fuzz::Check(path == out || std::find(cabinets.begin(), cabinets.end(), path) != cabinets.end());
    }
    for (const auto& entry : fs::recursive_directory_iterator(temp)) tsk::fuzz::Check(entry.is_directory());
    fs::remove_all(sandbox);
    return 0;
}

// Cabinet sets extracted by the reader: the input cut into up to four
// cabinets (SetInput.h). The last byte picks options: the set in a folder
// longer than the library's fields, extraction from the second cabinet, the
// destination given as a descriptor, a next-cabinet handler, extracting
// twice, and clearing the blocks' checksums so that mutations reach the
// decompressors. Besides the sanitizers, an extraction must leave nothing
// outside the destination, no link, no file that is not a member, no
// descriptor open, and, when it succeeds, every member that starts in a
// cabinet of the chain it read, with its full size.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CabFormat.h"
#include "CabSTComps.h"
#include "SetInput.h"

namespace fs = std::filesystem;
using namespace tsk;

namespace {

enum : uint8_t {
    kLongFolder = 1,
    kFromSecond = 2,
    kByDescriptor = 4,
    kNextHandler = 8,
    kTwice = 16,
    kNoChecksums = 32,
};

class FileSource : public cabfmt::ByteSource {
public:
    explicit FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int64_t Read(void* buffer, uint32_t count) override { return fd_ < 0 ? -1 : ::read(fd_, buffer, count); }

private:
    int fd_;
};

// The file beside cab that a successor's name leads to: the same name, else
// one that differs in letter case only.
std::string Successor(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    if (fs::is_regular_file(folder + "/" + name)) return folder + "/" + name;
    for (const auto& entry : fs::directory_iterator(folder))
        if (::strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0 && entry.is_regular_file())
            return entry.path().string();
    return {};
}

// A stored name as the reader places it below the destination, or "" for a
// name it skips.
std::string PlacedName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    for (const auto& part : fs::path(name))
        if (part == "..") return {};
    name.erase(0, name.find_first_not_of('/'));
    if (name.empty() || name.back() == '/') return {};
    return fs::path(name).lexically_normal().string();
}

// Declared sizes of the members that start in the cabinets of the chain from
// first, by where they land (a later member of the same name wins).
std::map<std::string, uint32_t> MembersOfChain(const std::string& first) {
    std::map<std::string, uint32_t> members;
    std::set<std::string> seen;
    for (std::string cab = first; !cab.empty() && seen.insert(fs::canonical(cab).string()).second;) {
        cabfmt::CabinetHeader h;
        FileSource source(cab);
        if (cabfmt::ReadCabinetHeader(source, h) != cabfmt::Status::Ok) std::abort();  // the reader read it
        for (const cabfmt::FileEntry& f : h.files)
            if (!f.ContinuedFromPrev())
                if (const std::string placed = PlacedName(f.name); !placed.empty()) members[placed] = f.size;
        cab = Successor(fs::path(cab).parent_path().string(), h.nextName);
    }
    return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    const std::string_view bytes(reinterpret_cast<const char*>(data), size - 1);

    const std::string sandbox = fuzz::FuzzRoot("fuzz-cabinet-set") + "/case";
    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    const std::string folder = (options & kLongFolder) ? fuzz::LongFolder(sandbox) : sandbox;
    const std::vector<std::string> cabinets = fuzz::WriteCabinets(folder, bytes, options & kNoChecksums);
    const std::string start = cabinets[(options & kFromSecond) && cabinets.size() > 1 ? 1 : 0];
    const std::string dest = sandbox + "/out";
    fs::create_directory(dest);

    const size_t descriptors = fuzz::OpenDescriptors();
    std::set<std::string> written;
    bool ok = false;
    {
        const int destFd = (options & kByDescriptor) ? ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        TSTCabReader reader;
        reader.DestFolderHandle = destFd;
        reader.OnCopyFile = [&](TSTCabReader*, const std::string&, int32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                std::string& dst, bool&) { written.insert(fs::path(dst).lexically_normal().string()); };
        if (options & kNextHandler)
            reader.OnNextCabinet = [](TSTCabReader*, const std::string&, const std::string&, std::string&,
                                      TFDIERROR error, bool& abort) { abort = error != FDIERROR_NONE; };
        for (int pass = (options & kTwice) ? 2 : 1; pass > 0; --pass) {
            try {
                reader.ExtractCabinet(start, dest);
                ok = true;
            } catch (const ESTCabinet&) {
                ok = false;
            }
        }
        if (destFd >= 0) ::close(destFd);
    }
    fuzz::Check(fuzz::OpenDescriptors() == descriptors);

    // Beside the destination, only the cabinets (and the long folder).
    for (const auto& entry : fs::recursive_directory_iterator(sandbox)) {
        const std::string path = entry.path().string();
        if (path == dest || path.rfind(dest + "/", 0) == 0) continue;
        fuzz::Check(entry.is_directory() ? folder.rfind(path, 0) == 0
                                         : std::find(cabinets.begin(), cabinets.end(), path) != cabinets.end());
    }
    // In it, only what the reader was asked to write: no link, no leftover.
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        fuzz::Check(!entry.is_symlink());
        if (entry.is_directory()) continue;
        const std::string path = entry.path().lexically_normal().string();
        fuzz::Check(written.count(path) == 1);
        files[path] = entry.file_size();
    }
    if (ok)
        for (const auto& [name, bytesDeclared] : MembersOfChain(start)) {
            const auto it = files.find(fs::path(dest + "/" + name).lexically_normal().string());
            fuzz::Check(it != files.end() && it->second == bytesDeclared);
        }
    fs::remove_all(sandbox);
    return 0;
}

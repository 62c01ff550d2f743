// Cabinets: `extract` unpacks a package as the viewer does, and `info` lists
// a cabinet's members from its header tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CabFormat.h"
#include "CabSTComps.h"
#include "CabSTConsts.h"
#include "Printable.h"
#include "ReplacingFile.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

class FileSource : public cabfmt::ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    int64_t Read(void* buffer, uint32_t count) override {
        ssize_t n;
        while ((n = ::read(fd_, buffer, count)) < 0 && errno == EINTR) {}
        return n;
    }

private:
    int fd_;
};

// The library's error for a header that cannot be read, as the viewer shows it.
[[noreturn]] void Fail(FDIERROR code, int osError = 0) {
    throw ESTCabinet(ERF{static_cast<int32_t>(code), osError, 1});
}

std::string FatDate(uint16_t d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1980 + (d >> 9), (d >> 5) & 0x0F, d & 0x1F);
    return buf;
}

std::string FatTime(uint16_t t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2);
    return buf;
}

// The header tables of a cabinet; size is the file's.
cabfmt::Status ReadHeader(const std::string& path, cabfmt::CabinetHeader& h, int64_t& size, int& osError) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) {
        osError = errno;
        return cabfmt::Status::ReadFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        osError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return cabfmt::Status::ReadFailed;
    }
    size = st.st_size;
    FileSource source(fd);
    const cabfmt::Status status = cabfmt::ReadCabinetHeader(source, h);
    ::close(fd);
    return status;
}

void CabinetInfo(const std::string& path, JsonObject& out) {
    cabfmt::CabinetHeader h;
    int64_t size = 0;
    int osError = 0;
    switch (ReadHeader(path, h, size, osError)) {
    case cabfmt::Status::Ok: break;
    case cabfmt::Status::NotCabinet: Fail(FDIERROR_NOT_A_CABINET);
    case cabfmt::Status::UnknownVersion: Fail(FDIERROR_UNKNOWN_CABINET_VERSION);
    case cabfmt::Status::ReadFailed:
        if (osError != 0) Fail(FDIERROR_CABINET_NOT_FOUND, osError);
        Fail(FDIERROR_CORRUPT_CABINET);
    default: Fail(FDIERROR_CORRUPT_CABINET);
    }

    out.Add("size", size);
    out.Add("setID", static_cast<int64_t>(h.setID));
    out.Add("cabinetIndex", static_cast<int64_t>(h.cabinetIndex));
    if (h.flags & cabfmt::kFlagPrevCabinet) out.Add("previousCabinet", h.prevName);
    if (h.flags & cabfmt::kFlagNextCabinet) out.Add("nextCabinet", h.nextName);
    std::string folders = "[";
    for (size_t i = 0; i < h.folders.size(); ++i) {
        JsonObject f;
        f.Add("compression", cabfmt::MethodName(h.folders[i].compression));
        f.Add("dataBlocks", static_cast<int64_t>(h.folders[i].dataBlocks));
        folders += (i ? ", " : "") + f.Text();
    }
    out.AddRaw("folders", folders + "]");
    std::string members = "[";
    for (size_t i = 0; i < h.files.size(); ++i) {
        const cabfmt::FileEntry& e = h.files[i];
        JsonObject m;
        m.Add("name", e.name);
        m.Add("size", static_cast<int64_t>(e.size));
        m.Add("date", FatDate(e.date));
        m.Add("time", FatTime(e.time));
        m.Add("attributes", static_cast<int64_t>(e.attribs));
        // The stored index: 65533 to 65535 mark members continued from or
        // into the neighbouring cabinets.
        m.Add("folder", static_cast<int64_t>(e.folderIndex));
        m.Add("compression", cabfmt::MethodName(h.folders[h.FolderOf(e)].compression));
        members += (i ? ", " : "") + m.Text();
    }
    out.AddRaw("members", members + "]");
}

// Unpacks as the viewer does (the whole chain, default options) and prints
// each file written, its name escaped as `info` shows member names. A
// read-only file is not replaced: its member is skipped, said so, and the
// exit status is 1.
int Extract(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {});
    if (a.Positional.size() != 2) throw UsageError("extract needs PACKAGE and DIR");
    TSTCabReader reader;
    reader.Options.Include(croDontOverwriteReadOnlyFiles);
    int status = 0;
    reader.OnReadOnlySkipped = [&](TSTCabReader*, const std::string& dst) {
        std::fputs(ErrorLine(dst, "The file is read-only and is not replaced").c_str(), stderr);
        status = 1;
    };
    reader.OnCloseFile = [](TSTCabReader*, const std::string&, uint16_t, uint16_t, uint16_t, uint16_t, bool&,
                            const std::string& dst, bool&) {
        if (!dst.empty()) WriteStdout(PrintableName(dst) + "\n");
    };
    AboutFile(a.Positional[0], [&] { reader.ExtractCabinet(a.Positional[0], a.Positional[1]); });
    return status;
}

const bool registered = [] {
    RegisterFileFormat({.Name = "CAB",
                        .Detect = [](const TSignature& h) { return std::memcmp(h.data(), "MSCF", 4) == 0; },
                        .Info = CabinetInfo});
    RegisterCommand({"extract", "extract PACKAGE.tsk DIR", Extract});
    return true;
}();

}  // namespace

// Folders decode from their starts, whatever members a reader skips, so a
// member's end in its folder is the work of reaching it.
std::optional<uint64_t> BytesToReachMembers(const std::string& package,
                                            const std::function<bool(const std::string& name)>& wanted) {
    cabfmt::CabinetHeader h;
    int64_t size = 0;
    int osError = 0;
    if (ReadHeader(package, h, size, osError) != cabfmt::Status::Ok) return std::nullopt;
    std::vector<uint64_t> ends(h.folders.size());
    for (const cabfmt::FileEntry& e : h.files) {
        uint64_t& end = ends[h.FolderOf(e)];
        if (wanted(e.name)) end = std::max(end, uint64_t{e.folderOffset} + e.size);
    }
    uint64_t total = 0;
    for (const uint64_t end : ends) total += end;
    return total;
}

}  // namespace tsk::tool

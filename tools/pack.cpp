// `pack`: makes a theme package. Everything that could make the viewer refuse
// or misread the package is checked before the first byte is written, so a
// refusal never touches OUT; the cabinet writer writes beside OUT and
// replaces it only with a complete package (a device or pipe is written in
// place, never replaced).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "CabWriter.h"
#include "Streams.h"
#include "ThemePackage.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

struct PackMember {
    std::string Source;
    std::string Name;
};

// The two pictures the viewer reads, in the order they are stored.
struct PictureRole {
    const char* Option;
    const char* Member;
    const char* Caption;  // for messages
};
constexpr PictureRole kRoles[] = {{"--today", TodayMember, "Today"}, {"--start", StartMenuMember, "Start-menu"}};

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The viewer finds members without regard to ASCII letter case, so names
// that differ only in case would shadow each other once unpacked.
bool SameMemberName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Only regular files are packed, told by name before the open (which
// refuses the rest too, should the name change in between). The identity
// lets OUT be told apart from the sources.
TFileStream OpenSource(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Exception(Format("Cannot pack %s: it is not a regular file", path.c_str()));
    return TFileStream(path, TFileStream::fmOpenRead);
}

struct stat Identity(TFileStream& file) {
    struct stat st {};
    ::fstat(file.Handle(), &st);
    return st;
}

// The viewer tells a member's format by its first ten bytes alone; a file it
// would not recognise would be unpacked and never shown.
void CheckPicture(const std::string& path, TFileStream& file, const char* role) {
    const bool shown = file.Size() >= static_cast<int64_t>(kSignatureSize) &&
                       RecognisePicture(ReadSignature(file)) != TPictureKind::None;
    if (!shown)
        throw Exception(
            Format("Cannot pack %s as the %s picture: the viewer shows only GIF (\"GIF\" at byte 0), "
                   "JPEG (\"JFIF\" at byte 6), BMP (\"BM\" at byte 0) and PNG (\"PNG\" at byte 1) "
                   "files, told by their first ten bytes",
                   path.c_str(), role));
}

void CheckFurtherName(const std::string& path, const std::string& name, const std::vector<PackMember>& members) {
    // Stored names use '\' between folders: a base name holding one would
    // unpack into a sub-folder.
    if (name.find('\\') != std::string::npos)
        throw Exception(Format("Cannot pack %s: a member name may not hold \"\\\"", path.c_str()));
    for (const PictureRole& role : kRoles)
        if (SameMemberName(name, role.Member))
            throw Exception(
                Format("Cannot pack %s as a further member: the viewer reads \"%s\" as its own "
                       "picture; give it with %s",
                       path.c_str(), role.Member, role.Option));
    for (const PackMember& m : members)
        if (SameMemberName(name, m.Name))
            throw Exception(
                Format("Cannot pack %s: the package already has a member named \"%s\"", path.c_str(), m.Name.c_str()));
}

// The cabinet file is only created at the end: a folder that is not there
// is told now, by name.
void CheckOutputFolder(const std::string& out) {
    const std::filesystem::path folder = std::filesystem::path(out).parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder.empty() ? "." : folder, error))
        throw Exception(Format("Cannot pack into %s: there is no folder %s", out.c_str(), folder.c_str()));
}

// Replacing a source with the package would destroy it while it is read.
void CheckNotASource(const std::string& out, const std::vector<struct stat>& sources) {
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0) return;
    for (const struct stat& s : sources)
        if (s.st_dev == st.st_dev && s.st_ino == st.st_ino)
            throw Exception(Format("Cannot pack into %s: it is one of the files to pack", out.c_str()));
}

int Pack(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {"--today", "--start"}, {"--stored"});
    if (a.Positional.empty()) throw UsageError("pack needs OUT.tsk");
    // The viewer reports a package without either picture as an error, so
    // pack makes none.
    if (!a.Has("--today") || !a.Has("--start")) throw UsageError("pack needs --today FILE and --start FILE");
    const std::string& out = a.Positional[0];

    std::vector<PackMember> members;
    std::vector<struct stat> identities;
    for (const PictureRole& role : kRoles) {
        const std::string& source = a.Options.at(role.Option);
        TFileStream file = OpenSource(source);
        identities.push_back(Identity(file));
        CheckPicture(source, file, role.Caption);
        members.push_back({source, role.Member});
    }
    for (size_t i = 1; i < a.Positional.size(); ++i) {
        const std::string& source = a.Positional[i];
        TFileStream file = OpenSource(source);
        identities.push_back(Identity(file));
        const std::string name = BaseName(source);
        CheckFurtherName(source, name, members);
        members.push_back({source, name});
    }
    CheckOutputFolder(out);
    CheckNotASource(out, identities);

    TCabWriterOptions options;
    options.Compression = a.Has("--stored") ? TCabCompression::Stored : TCabCompression::MSZIP;
    TSTCabWriter writer(out, options);
    for (const PackMember& m : members) writer.AddFile(m.Source, m.Name);
    writer.Finish();
    return 0;
}

const bool registered = [] {
    RegisterCommand({"pack", "pack OUT.tsk --today FILE --start FILE [--stored] [FILE...]", Pack});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

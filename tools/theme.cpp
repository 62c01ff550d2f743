// Theme packages and Save As, through the viewer's own code: `preview`
// renders what the window shows for a package, `convert` is the popup menu's
// Save As applied to a picture file as if it were the shown picture.
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "CabSTComps.h"
#include "Limits.h"
#include "OS.h"
#include "Picture.h"
#include "PngObject.h"
#include "SaveAs.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"
#include "Thumbnail.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

constexpr uint8_t kPreviewDeflateLevel = 1;

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

// jpg,jpeg,gif,bmp,png: Save As's extensions, in the menu's order.
std::string ConvertExtensions() {
    std::string list;
    for (const TSaveAsTarget* target : SaveAsTargets())
        for (const std::string& ext : target->Extensions) list += (list.empty() ? "" : ",") + ext;
    return list;
}

int Convert(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {});
    if (a.Positional.size() != 2) throw UsageError("convert needs FILE and OUT");
    const std::string &path = a.Positional[0], &out = a.Positional[1];
    const std::string ext = ExtensionOf(out);
    const TSaveAsTarget* target = SaveAsTargetOfExtension(ext);
    if (!target) throw UsageError("convert cannot write \"." + PrintableName(ext) + "\" files");
    // The holder's copy is what the viewer saves.
    TPicture shown;
    AboutFile(path, [&] {
        const LoadedPicture loaded = LoadPicture(path);
        shown.Assign(loaded.Picture.get());
        CheckJpegData(shown.Graphic());
    });
    AboutFile(out, [&] { SaveShownPicture(shown.Graphic(), *target, out); });
    return 0;
}

// The picture a member holds as the viewer finds it: one of the two, at the
// top level once leading separators are dropped, in any letter case.
const char* PictureOfMember(std::string stored) {
    std::replace(stored.begin(), stored.end(), '\\', '/');
    stored.erase(0, stored.find_first_not_of('/'));
    for (const char* picture : {TodayMember, StartMenuMember})
        if (::strcasecmp(stored.c_str(), picture) == 0) return picture;
    return nullptr;
}

// A failure, named by package (and member): the scratch folder
// means nothing to the user.
class EMember : public FileError {
public:
    EMember(const std::string& package, const std::string& what) : FileError(package, what) {}
};

// Unpacks the two pictures alone, so that further members, however named,
// cannot stop a preview. A failure once both are written whole, with none
// being written (a successor that is no cabinet, a broken later folder),
// concerns only what the preview does not show.
void UnpackPictures(const std::string& package, const TScratchFolder& folder) {
    // Skipping costs as much as unpacking: a few megabytes of compressed
    // zeros can put the pictures gigabytes into their folder.
    const std::optional<uint64_t> work =
        BytesToReachMembers(package, [](const std::string& name) { return PictureOfMember(name) != nullptr; });
    if (work && *work > static_cast<uint64_t>(kMaxUnpackTotalBytes))
        throw EMember(package, Format("Too large to preview: %llu bytes to unpack to reach the pictures, a preview "
                                      "unpacks at most %llu",
                                      static_cast<unsigned long long>(*work),
                                      static_cast<unsigned long long>(kMaxUnpackTotalBytes)));
    TSTCabReader reader;
    reader.DestFolderHandle = folder.Handle();
    std::set<const char*> written;
    int open = 0;
    reader.OnCopyFile = [&open](TSTCabReader*, const std::string& src, int32_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                std::string& dst, bool&) {
        if (PictureOfMember(src))
            ++open;
        else
            dst.clear();
    };
    reader.OnCloseFile = [&](TSTCabReader*, const std::string& src, uint16_t, uint16_t, uint16_t, uint16_t, bool&,
                             const std::string& dst, bool&) {
        if (dst.empty()) return;
        --open;
        written.insert(PictureOfMember(src));
    };
    try {
        reader.ExtractCabinet(package, folder.Path());
    } catch (const ESTCabinet&) {
        if (open != 0 || written.size() < 2) throw;
    }
}

// Refuses the member when the pixels decoded for the preview so far and its
// own would pass the budget, before any is decoded.
void CheckPreviewPixels(const std::string& path, uint64_t& pixels) {
    TFileStream file(path, TFileStream::fmOpenRead);
    const TPictureFormat* format = ViewerFormat(ReadSignature(file));
    if (!format) return;
    const uint64_t own = ToolsOf(format->Kind).ClaimedPixels(file);
    pixels += own;
    if (pixels > kMaxPreviewPixels)
        throw EInvalidGraphic(Format("Too large to preview: %llu pixels to decode, a preview decodes at most %llu",
                                     static_cast<unsigned long long>(own),
                                     static_cast<unsigned long long>(kMaxPreviewPixels)));
}

// Loads a member as the viewer does, after the budget check; a picture to be
// shown is also decoded.
void LoadPreviewMember(const std::string& package, const std::string& folder, const char* member, TPicture& holder,
                       TThemePictures& pictures, uint64_t& pixels, bool shown) {
    const std::string path = MemberPath(folder, member);
    if (!FileExists(path)) throw EMember(package, std::string("no member ") + member);
    try {
        CheckPreviewPixels(path, pixels);
        // A thumbnail of black would pass for the package's picture.
        if (LoadMember(path, holder, pictures, {}) == TPictureKind::None)
            throw EInvalidGraphic("Unknown picture format");
        if (shown) CheckJpegData(holder.Graphic());
    } catch (const Exception& e) {
        throw EMember(package, std::string(member) + ": " + e.what());
    }
}

// Unpacks into a folder of its own, so that runs side by side (and a viewer
// that is open) never see each other's members. The Start-menu picture is
// loaded as the viewer loads it; unless it is shown, its failure is a
// warning, as the viewer shows the Today picture all the same.
int Preview(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {"-o", "--size"}, {"--start"});
    if (a.Positional.size() != 1 || !a.Has("-o")) throw UsageError("preview needs PACKAGE and -o OUT.png");
    const std::string& package = a.Positional[0];
    const std::string& out = a.Options.at("-o");
    CheckOutputExtension("preview", out, {"png"});
    const int size = a.Has("--size") ? ParseCount("--size", a.Options.at("--size")) : 0;
    if (a.Has("--size") && size == 0) throw UsageError("option --size needs a number from 1");
    const bool withStart = a.Has("--start");
    TPicture today, startMenu;
    {
        TScratchFolder folder;
        AboutFile(package, [&] { UnpackPictures(package, folder); });
        TThemePictures pictures;
        uint64_t pixels = 0;
        LoadPreviewMember(package, folder.Path(), TodayMember, today, pictures, pixels, true);
        try {
            LoadPreviewMember(package, folder.Path(), StartMenuMember, startMenu, pictures, pixels, withStart);
        } catch (const EMember& e) {
            if (withStart) throw;
            const std::string line = ErrorLine(e.File, e.what(), true);
            std::fputs(line.c_str(), stderr);
        }
    }
    std::unique_ptr<TBitmap> preview =
        AboutFile(package, [&] { return RenderPreview(today, withStart ? &startMenu : nullptr); });
    if (size != 0) {
        const TThumbnailSize fit = FitWithin(preview->Width(), preview->Height(), size);
        if (fit.Width != preview->Width()) preview = ScaleDown(*preview, fit.Width, fit.Height);
    }
    // A thumbnail for scripts: run-length matching over Sub-filtered rows is
    // two to three times faster than level 1 and smaller on photographs and
    // drawings alike, where the Save As default of 7 costs several times more
    // for a few percent of size.
    TPNGObject png;
    png.CopyFrom(preview.get());
    png.DeflateLevel = kPreviewDeflateLevel;
    png.DeflateStrategy = Z_RLE;
    AboutFile(out, [&] {
        if (!IsStdout(out)) return png.SaveToFilePath(out);
        TMemoryStream bytes;
        png.SaveToStream(bytes);
        WriteStdout(bytes.Bytes().data(), bytes.Bytes().size());
    });
    return 0;
}

const bool registered = [] {
    RegisterCommand({"convert", "convert FILE OUT.{" + ConvertExtensions() + "}", Convert});
    RegisterCommand({"preview", "preview PACKAGE.tsk -o OUT.png [--start] [--size N]", Preview});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

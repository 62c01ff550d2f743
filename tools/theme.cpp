// Theme packages and Save As, through the viewer's own code: `preview`
// renders what the window shows for a package, `convert` is the popup menu's
// Save As applied to a picture file as if it were the shown picture.
#include <zlib.h>

#include "Picture.h"
#include "PngObject.h"
#include "SaveAs.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

constexpr uint8_t kPreviewDeflateLevel = 1;

bool StartsWithJPEGMarker(const TSignature& head) { return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

// Told as the viewer tells a member; JPEG also by its start marker, so that
// an Exif JPEG, which the viewer skips, converts here.
std::unique_ptr<TGraphic> LoadPictureFile(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    const TSignature head = ReadSignature(file);
    TPictureKind kind = RecognisePicture(head);
    if (kind == TPictureKind::None && StartsWithJPEGMarker(head)) kind = TPictureKind::JPEG;
    std::unique_ptr<TGraphic> picture = NewPicture(kind);
    if (!picture) throw EInvalidGraphic("Unknown picture format");
    picture->LoadFromStream(file);
    return picture;
}

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

int Convert(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {});
    if (a.Positional.size() != 2) throw UsageError("convert needs FILE and OUT");
    const std::string ext = ExtensionOf(a.Positional[1]);
    const TSaveAsTarget* target = SaveAsTargetOfExtension(ext);
    if (!target) throw UsageError("convert cannot write \"." + ext + "\" files");
    const std::unique_ptr<TGraphic> loaded = LoadPictureFile(a.Positional[0]);
    // The holder's copy is what the viewer saves.
    TPicture shown;
    shown.Assign(loaded.get());
    SaveShownPicture(shown.Graphic(), *target, a.Positional[1]);
    return 0;
}

// Unpacks into a folder of its own, so that runs side by side (and a viewer
// that is open) never see each other's members.
int Preview(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {"-o"}, {"--start"});
    if (a.Positional.size() != 1 || !a.Has("-o")) throw UsageError("preview needs PACKAGE and -o OUT.png");
    TPicture today, startMenu;
    {
        TScratchFolder folder;
        OpenThemePackage(a.Positional[0], folder.Path(),
                         {.Today = &today, .StartMenu = &startMenu, .SetTodayVisible = {}, .SetStartMenuVisible = {}});
    }
    const std::unique_ptr<TBitmap> preview = RenderPreview(today, a.Has("--start") ? &startMenu : nullptr);
    // A thumbnail for scripts: run-length matching over Sub-filtered rows is
    // two to three times faster than level 1 and smaller on photographs and
    // drawings alike, where the Save As default of 7 costs several times more
    // for a few percent of size.
    TPNGObject png;
    png.CopyFrom(preview.get());
    png.DeflateLevel = kPreviewDeflateLevel;
    png.DeflateStrategy = Z_RLE;
    png.SaveToFilePath(a.Options.at("-o"));
    return 0;
}

const bool registered = [] {
    RegisterCommand({"convert", "convert FILE OUT.{jpg,jpeg,gif,bmp,png}", Convert});
    RegisterCommand({"preview", "preview PACKAGE.tsk -o OUT.png [--start]", Preview});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

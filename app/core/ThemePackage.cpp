#include "ThemePackage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "CabSTComps.h"
#include "Geometry.h"
#include "OS.h"

namespace tsk {

namespace {

TGraphic* SharedPicture(TThemePictures& pictures, TPictureKind kind) {
    switch (kind) {
    case TPictureKind::GIF: return &pictures.GIF;
    case TPictureKind::JPEG: return &pictures.JPEG;
    case TPictureKind::PNG: return &pictures.PNG;
    default: return nullptr;
    }
}

}  // namespace

void UnpackPackage(const std::string& package, const std::string& folder, int handle) {
    TSTCabReader reader;
    reader.DestFolderHandle = handle;
    reader.FlushMembers = false;  // scratch copies
    reader.ExtractCabinet(package, folder);
}

std::string MemberPath(const std::string& folder, const std::string& name) {
    const std::vector<TSearchRec> found = FindFiles(folder, name);
    const auto exact = std::find_if(found.begin(), found.end(), [&](const TSearchRec& e) { return e.Name == name; });
    if (exact != found.end() || found.empty()) return JoinPath({folder, name});
    return JoinPath({folder, found.front().Name});
}

TPictureKind LoadMember(const std::string& path, TPicture& holder, TThemePictures& pictures,
                        const std::function<void()>& beforeLoad) {
    TFileStream file(path, TFileStream::fmOpenRead);
    const TPictureKind kind = RecognisePicture(ReadSignature(file));
    if (beforeLoad) beforeLoad();
    if (kind == TPictureKind::BMP) {
        // Loaded aside and then handed over, so that a bitmap the platform
        // refuses leaves the holder's previous picture in place.
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->LoadFromStream(file);
        holder.SetGraphic(std::move(bitmap));
    } else if (TGraphic* picture = SharedPicture(pictures, kind)) {
        picture->LoadFromStream(file);
        holder.Assign(picture);
    }
    return kind;
}

namespace {

// Members are read by path: only what is written needs the descriptor.
void OpenThemePackageAt(const std::string& package, const std::string& folder, int handle,
                        const TPreviewTarget& target) {
    TThemePictures pictures;
    // Everything goes, not only the members looked for: a folder left by a
    // member such as "tdywater.001\\junk" would stand where the next
    // package's picture must go, and extra members would pile up.
    if (handle >= 0) EmptyFolderAt(handle);
    UnpackPackage(package, folder, handle);
    const auto set = [](const std::function<void(bool)>& setVisible, bool visible) {
        if (setVisible) setVisible(visible);
    };
    LoadMember(MemberPath(folder, TodayMember), *target.Today, pictures, [&] { set(target.SetTodayVisible, false); });
    set(target.SetTodayVisible, true);
    LoadMember(MemberPath(folder, StartMenuMember), *target.StartMenu, pictures,
               [&] { set(target.SetStartMenuVisible, false); });
    set(target.SetStartMenuVisible, false);
}

}  // namespace

void OpenThemePackage(const std::string& package, const std::string& folder, const TPreviewTarget& target) {
    // A missing folder has nothing to empty; the reader makes it.
    struct Folder {
        int Handle;
        ~Folder() {
            if (Handle >= 0) ::close(Handle);
        }
    } opened{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    OpenThemePackageAt(package, folder, opened.Handle, target);
}

void OpenThemePackage(const std::string& package, const TViewerFolder& folder, const TPreviewTarget& target) {
    OpenThemePackageAt(package, folder.Path(), folder.Handle(), target);
}

std::unique_ptr<TBitmap> RenderPreview(TPicture& today, TPicture* startMenu) {
    auto preview = std::make_unique<TBitmap>(kPreviewWidth, kPreviewHeight, TPixelFormat::pf24bit);
    TCanvas& canvas = preview->Canvas();
    canvas.Brush.Color = clBlack;
    canvas.FillRect(Rect(0, 0, kPreviewWidth, kPreviewHeight));
    const auto draw = [&](TPicture& picture, const TRect& rect) {
        TGraphic* graphic = picture.Graphic();
        if (!graphic) return;
        // A still picture: the first frame, with no painter started.
        if (auto* gif = dynamic_cast<TGIFImage*>(graphic)) gif->PaintOptions.Exclude(poPlayFrames);
        canvas.StretchDraw(rect, *graphic);
    };
    draw(today, CentredRect(kPreviewWidth, kPreviewHeight, today.Width(), today.Height()));
    if (startMenu) {
        canvas.SetClipRect(kStartMenuRect);
        draw(*startMenu, Rect(kStartMenuRect.left, kStartMenuRect.top, kStartMenuRect.left + startMenu->Width(),
                              kStartMenuRect.top + startMenu->Height()));
        canvas.ResetClipRect();
    }
    return preview;
}

}  // namespace tsk

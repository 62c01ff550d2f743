#include "ThemePackage.h"

#include <algorithm>
#include <cstring>

#include "CabSTComps.h"
#include "OS.h"

namespace tsk {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct TSignatureTest {
    size_t Offset;
    const char* Text;
    TPictureKind Kind;
};

// In the order they are tried; the first match decides.
constexpr TSignatureTest kSignatures[] = {
    {0, "GIF", TPictureKind::GIF},
    {6, "JFIF", TPictureKind::JPEG},
    {0, "BM", TPictureKind::BMP},
    {1, "PNG", TPictureKind::PNG},
};

TGraphic* SharedPicture(TThemePictures& pictures, TPictureKind kind) {
    switch (kind) {
    case TPictureKind::GIF: return &pictures.GIF;
    case TPictureKind::JPEG: return &pictures.JPEG;
    case TPictureKind::PNG: return &pictures.PNG;
    default: return nullptr;
    }
}

}  // namespace

void DeleteThemeMembers(const std::string& folder) {
    for (const char* name : {StartMenuMember, TodayMember, StaleMember})
        for (const TSearchRec& entry : FindFiles(folder, name)) DeleteFile(Join(folder, entry.Name));
}

void UnpackPackage(const std::string& package, const std::string& folder) {
    TSTCabReader reader;
    reader.ExtractCabinet(package, folder);
}

std::string MemberPath(const std::string& folder, const std::string& name) {
    const std::vector<TSearchRec> found = FindFiles(folder, name);
    const auto exact = std::find_if(found.begin(), found.end(), [&](const TSearchRec& e) { return e.Name == name; });
    if (exact != found.end() || found.empty()) return Join(folder, name);
    return Join(folder, found.front().Name);
}

TPictureKind RecognisePicture(const TSignature& head) {
    for (const TSignatureTest& test : kSignatures)
        if (std::memcmp(head.data() + test.Offset, test.Text, std::strlen(test.Text)) == 0) return test.Kind;
    return TPictureKind::None;
}

const char* PictureKindName(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::GIF: return "GIF";
    case TPictureKind::JPEG: return "JPEG";
    case TPictureKind::BMP: return "BMP";
    case TPictureKind::PNG: return "PNG";
    case TPictureKind::None: break;
    }
    return "none";
}

TSignature ReadSignature(TStream& stream) {
    TSignature head{};
    stream.ReadBuffer(head.data(), head.size());
    stream.SetPosition(0);
    return head;
}

std::unique_ptr<TGraphic> NewPicture(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::GIF: return std::make_unique<TGIFImage>();
    case TPictureKind::JPEG: return std::make_unique<TJPEGImage>();
    case TPictureKind::BMP: return std::make_unique<TBitmap>();
    case TPictureKind::PNG: return std::make_unique<TPNGObject>();
    case TPictureKind::None: break;
    }
    return nullptr;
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

void OpenThemePackage(const std::string& package, const std::string& folder, const TPreviewTarget& target) {
    TThemePictures pictures;
    // Everything goes, not only the members looked for: a folder left by a
    // member such as "tdywater.001\\junk" would stand where the next
    // package's picture must go, and extra members would pile up.
    EmptyFolder(folder);
    UnpackPackage(package, folder);
    const auto set = [](const std::function<void(bool)>& setVisible, bool visible) {
        if (setVisible) setVisible(visible);
    };
    LoadMember(MemberPath(folder, TodayMember), *target.Today, pictures, [&] { set(target.SetTodayVisible, false); });
    set(target.SetTodayVisible, true);
    LoadMember(MemberPath(folder, StartMenuMember), *target.StartMenu, pictures,
               [&] { set(target.SetStartMenuVisible, false); });
    set(target.SetStartMenuVisible, false);
}

TRect CentredRect(int boxWidth, int boxHeight, int width, int height) {
    const int left = (boxWidth - width) / 2, top = (boxHeight - height) / 2;
    return Rect(left, top, left + width, top + height);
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

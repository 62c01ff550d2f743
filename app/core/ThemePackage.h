// Opening a theme package: the members it is known by, unpacking it, telling
// a member's picture format from its first bytes and loading it. The viewer's
// list and `tsktool preview` and `convert` share these steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Bitmap.h"
#include "GIFImage.h"
#include "Jpeg.h"
#include "Picture.h"
#include "PictureFormats.h"
#include "PngObject.h"
#include "Streams.h"
#include "ThemeFolder.h"

namespace tsk {

inline constexpr const char* TodayMember = "tdywater.001";
inline constexpr const char* StartMenuMember = "0stwater.002";

// Unpacks every member of the package (and of the cabinets it chains to) into
// folder with a fresh reader; ESTCabinet as the reader raises it. With a
// handle, the folder is reached through it alone.
void UnpackPackage(const std::string& package, const std::string& folder, int handle = -1);

// The entry of folder named name without regard to letter case (the exact
// name first), else folder/name, so that a missing member is reported by the
// name looked for.
std::string MemberPath(const std::string& folder, const std::string& name);

// The picture objects of one selection. Both members load through the same
// objects; the holders keep copies of their own.
struct TThemePictures {
    TPNGObject PNG;
    TJPEGImage JPEG;
    TGIFImage GIF;
};

// Opens the member, reads its signature, calls beforeLoad, and loads the
// member into holder: GIF, JPEG and PNG through the shared object, assigned
// to the holder; BMP as the holder's own bitmap. A member in no known format
// loads nothing. The file is closed on every path.
TPictureKind LoadMember(const std::string& path, TPicture& holder, TThemePictures& pictures,
                        const std::function<void()>& beforeLoad);

// What a selection shows: the Today picture's holder, shown when loaded, and
// the Start-menu picture's, hidden when loaded.
struct TPreviewTarget {
    TPicture* Today = nullptr;
    TPicture* StartMenu = nullptr;
    std::function<void(bool visible)> SetTodayVisible;
    std::function<void(bool visible)> SetStartMenuVisible;
};

// Empties folder (the caller's private folder: everything in it is removed,
// links are not followed), unpacks the package there and loads both members.
// The first failure ends it; what was loaded before stays.
void OpenThemePackage(const std::string& package, const std::string& folder, const TPreviewTarget& target);
// The same in a viewer's folder, whose emptying and unpacking go through its
// descriptor alone.
void OpenThemePackage(const std::string& package, const TViewerFolder& folder, const TPreviewTarget& target);

// The preview as the window shows it: 240 x 320 black, the Today picture at
// its own size, centred and clipped; with startMenu, the Start-menu picture
// over it from (0, 26), clipped to 152 x 287. Animations show their first
// frame.
inline constexpr int kPreviewWidth = 240, kPreviewHeight = 320;
inline constexpr TRect kStartMenuRect{0, 26, 152, 26 + 287};
std::unique_ptr<TBitmap> RenderPreview(TPicture& today, TPicture* startMenu);

}  // namespace tsk

#include "SaveAs.h"

#include <algorithm>
#include <cctype>

#include "Bitmap.h"
#include "GIFImage.h"
#include "Jpeg.h"
#include "PngObject.h"

namespace tsk {

namespace {

template <typename T>
std::unique_ptr<TGraphic> New() {
    return std::make_unique<T>();
}

const TSaveAsTarget kTargets[] = {
    {TSaveAsFormat::JPEG, "JPEG Picture|*.jpg;*.jpeg", "jpg", {"jpg", "jpeg"}, true, New<TJPEGImage>, false},
    // Straight from the shown picture: a GIF is copied, anything else
    // converted with colour reduction.
    {TSaveAsFormat::GIF, "GIF Image|*.gif", "gif", {"gif"}, false, New<TGIFImage>, true},
    {TSaveAsFormat::BMP, "Bitmap Image|*.bmp", "bmp", {"bmp"}, true, nullptr, false},
    {TSaveAsFormat::PNG, "Portable Network Graphics|*.png", "png", {"png"}, true, New<TPNGObject>, false},
};

}  // namespace

const TSaveAsTarget& SaveAsTarget(TSaveAsFormat format) {
    return *std::find_if(std::begin(kTargets), std::end(kTargets),
                         [format](const TSaveAsTarget& t) { return t.Format == format; });
}

const TSaveAsTarget* SaveAsTargetOfExtension(std::string extension) {
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TSaveAsTarget& target : kTargets)
        if (std::find(target.Extensions.begin(), target.Extensions.end(), extension) != target.Extensions.end())
            return &target;
    return nullptr;
}

std::unique_ptr<TGraphic> SaveShownPicture(const TGraphic* shown, const TSaveAsTarget& target,
                                           const std::string& path) {
    auto bitmap = std::make_unique<TBitmap>();
    const TGraphic* source = shown;
    if (target.ViaBitmap) {
        // A bitmap shares the pixels (and an unchanged RLE file's bytes); a
        // JPEG hands over its decoded bitmap, a GIF its rendered one, a PNG
        // converts itself; no picture gives 0 x 0.
        bitmap->CopyFrom(shown);
        source = bitmap.get();
    }
    if (!target.Create) {
        bitmap->SaveToFilePath(path);
        return bitmap;
    }
    std::unique_ptr<TGraphic> saved = target.Create();
    saved->CopyFrom(source);
    saved->SaveToFilePath(path);
    return saved;
}

}  // namespace tsk

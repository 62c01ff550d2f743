/*
 * Derives the Save As menu and dialog filter from the picture format table, and runs a target's
 * save chain. SaveAsTargets collects each row's target and orders them for the menu;
 * SaveDialogFilter joins their dialog parts in that order. Lookups by format or by extension scan
 * the table. SaveShownPicture copies the shown picture, through a bitmap where the target asks for
 * it, into the target's class and saves it.
 */
#include "SaveAs.h"

#include <algorithm>
#include <cctype>

#include "Bitmap.h"
#include "Exceptions.h"

namespace tsk {

std::vector<const TSaveAsTarget*> SaveAsTargets() {
    std::vector<const TSaveAsTarget*> targets;
    for (const TPictureFormat& f : PictureFormats()) targets.push_back(&f.SaveAs);
    // Sorted by the enum, so the menu reads JPEG, GIF, BMP, PNG whatever the table's row order.
    std::sort(targets.begin(), targets.end(),
              [](const TSaveAsTarget* a, const TSaveAsTarget* b) { return a->Format < b->Format; });
    return targets;
}

std::string SaveDialogFilter() {
    std::string filter;
    for (const TSaveAsTarget* target : SaveAsTargets())
        filter += (filter.empty() ? "" : "|") + std::string(target->DialogFilter);
    return filter;
}

const TSaveAsTarget& SaveAsTarget(TSaveAsFormat format) {
    for (const TPictureFormat& f : PictureFormats())
        if (f.SaveAs.Format == format) return f.SaveAs;
    throw EInvalidGraphic("Unknown picture format");
}

const TSaveAsTarget* SaveAsTargetOfExtension(std::string extension) {
    // ".JPG" becomes "jpg" and so chooses the JPEG target.
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TPictureFormat& f : PictureFormats())
        if (std::find(f.SaveAs.Extensions.begin(), f.SaveAs.Extensions.end(), extension) != f.SaveAs.Extensions.end())
            return &f.SaveAs;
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
    // Only BMP has no class in the table, and it goes via the bitmap.
    if (!target.Create) {
        bitmap->SaveToFilePath(path);
        return bitmap;
    }
    std::unique_ptr<TGraphic> saved = target.Create();
    // Copies from the bitmap when ViaBitmap, else straight from the shown picture.
    saved->CopyFrom(source);
    saved->SaveToFilePath(path);
    return saved;
}

}  // namespace tsk

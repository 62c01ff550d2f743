/*
 * Saves a picture through an optional intermediate bitmap, then either the bitmap itself or a
 * fresh graphic from create copies the source and writes it to path.
 */
#include "SaveAs.h"

#include "Bitmap.h"

namespace tsk {

void SaveShownPicture(const TGraphic* shown, bool viaBitmap,
                      const std::function<std::unique_ptr<TGraphic>()>& create, const std::string& path) {
    TBitmap bitmap;
    const TGraphic* source = shown;
    if (viaBitmap) {
        bitmap.CopyFrom(shown);
        source = &bitmap;
    }
    if (!create) {
        bitmap.SaveToFilePath(path);
        return;
    }
    std::unique_ptr<TGraphic> target = create();
    target->CopyFrom(source);
    target->SaveToFilePath(path);
}

}  // namespace tsk

// Save As: the shown picture written as JPEG, GIF, BMP or PNG. The viewer's
// popup menu and `tsktool convert` run these chains.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"

namespace tsk {

enum class TSaveAsFormat { JPEG, GIF, BMP, PNG };

struct TSaveAsTarget {
    TSaveAsFormat Format;
    // The save dialog's filter and default extension.
    const char* Filter;
    const char* DefaultExt;
    // File extensions that choose this target, lower case, without the dot.
    std::vector<std::string> Extensions;
    // Whether the shown picture is first copied into a new bitmap.
    bool ViaBitmap;
    // The picture class that takes the (bitmap or shown) picture and saves;
    // nullptr: the bitmap saves itself.
    std::unique_ptr<TGraphic> (*Create)();
    // Whether the preview shows a copy of the saved picture afterwards.
    bool ShowsSaved;
};

const TSaveAsTarget& SaveAsTarget(TSaveAsFormat format);
// The target an extension chooses (any letter case; with or without the
// dot), or nullptr.
const TSaveAsTarget* SaveAsTargetOfExtension(std::string extension);

// Converts the shown picture (nullptr before any was shown) along the
// target's chain and saves it to path. The picture takes the name only once
// it is written whole: a failure leaves no file cut short there, and a file
// that stood there as it was. Returns the object that saved, for a caller
// that shows it.
std::unique_ptr<TGraphic> SaveShownPicture(const TGraphic* shown, const TSaveAsTarget& target, const std::string& path);

}  // namespace tsk

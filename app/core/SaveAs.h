// Save As: the shown picture written as JPEG, GIF, BMP or PNG, along the
// chains PictureFormats.h's table gives. The viewer's popup menu and
// `tsktool convert` run them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"
#include "PictureFormats.h"

namespace tsk {

// The targets in the Save As menu's order.
std::vector<const TSaveAsTarget*> SaveAsTargets();
// The save dialog's filter before an item sets one: each target's part, in
// the menu's order.
std::string SaveDialogFilter();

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

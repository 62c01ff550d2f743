// The viewer's Save As chain, shared by the viewer and `tsktool convert`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Graphics.h"

namespace tsk {

// Saves the shown picture (nullptr before any picture was shown) to path:
// with viaBitmap, a new bitmap first takes the shown picture; then a new object
// made by create takes that bitmap (or the shown picture itself) and saves; an
// empty create lets the bitmap save itself. The file is created before
// encoding, so a failure leaves it as far as it was written.
void SaveShownPicture(const TGraphic* shown, bool viaBitmap,
                      const std::function<std::unique_ptr<TGraphic>()>& create, const std::string& path);

}  // namespace tsk

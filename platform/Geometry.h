// Centring one box in another: a window on the screen, a picture in its
// control or in a preview.
#pragma once

#include "Graphics.h"

namespace tsk {

// The top-left corner that centres a box of width x height in an area of
// areaWidth x areaHeight. The divisions are signed and truncate toward zero,
// so a box larger than the area gets a negative corner and hangs over both
// sides; nothing clamps it.
constexpr TPoint CentredPosition(int areaWidth, int areaHeight, int width, int height) {
    return {(areaWidth - width) / 2, (areaHeight - height) / 2};
}

// The box of width x height at that corner.
constexpr TRect CentredRect(int areaWidth, int areaHeight, int width, int height) {
    const TPoint at = CentredPosition(areaWidth, areaHeight, width, height);
    return {at.x, at.y, at.x + width, at.y + height};
}

}  // namespace tsk

// Stopping the picture's animation painters.
//
// No painter is made yet (the draw operation shows an animation's first
// frame), so the painter list is always empty and stopping only drops the
// composite; the painter's own unit takes these operations over.
#include "GIFImage.h"

namespace tsk {

void TGIFImage::StopActivePainter() { DropComposite(); }

void TGIFImage::StopAllPainters() { DropComposite(); }

void TGIFImage::DropComposite() { CompositeBitmap.reset(); }

}  // namespace tsk

// BMP, JPEG and icon loading, then drawing into a canvas, as the viewer does
// with a theme picture. The last input byte picks options, so that screen
// depth, transparency and pixel-format conversion get fuzzed too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Icon.h"
#include "Jpeg.h"

using namespace tsk;

namespace {

// Pictures beyond this are valid but only slow the fuzzer down.
constexpr int64_t kMaxFuzzPixels = 1 << 20;

void Exercise(TGraphic& picture, uint8_t options) {
    if (static_cast<int64_t>(picture.Width()) * picture.Height() > kMaxFuzzPixels) return;
    TBitmap target(64, 48, (options & 8) ? TPixelFormat::pf8bit : TPixelFormat::pf32bit);
    TCanvas& canvas = target.Canvas();
    canvas.SetClipRect(Rect(3, 2, 60, 40));
    canvas.Draw(-2, -1, picture);
    canvas.StretchDraw(Rect(40, 30, 5, 7), picture);  // mirrored, shrinking or enlarging
    if (auto* bitmap = dynamic_cast<TBitmap*>(&picture)) {
        TMemoryStream saved;
        bitmap->SaveToStream(saved);
        saved.SetPosition(0);
        if (saved.Size() > 0) {
            TBitmap back;
            back.LoadFromStream(saved);
        }
        if (options & 4) bitmap->SetPixelFormat((options & 16) ? TPixelFormat::pf4bit : TPixelFormat::pf24bit);
        bitmap->MaskHandle();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[size - 1];
    std::vector<uint8_t> bytes(data, data + size - 1);
    SetScreenBitsPerPixel((options & 1) ? 8 : 32);
    try {
        TMemoryStream stream(bytes);
        if (bytes[0] == 'B') {
            TBitmap bitmap;
            bitmap.LoadFromStream(stream);
            bitmap.SetTransparent(options & 2);
            Exercise(bitmap, options);
        } else if (bytes[0] == 0 && bytes.size() > 2 && bytes[2] == 1) {
            TIcon icon;
            icon.LoadFromStream(stream);
            Exercise(icon, options);
        } else {
            TJPEGImage jpeg;
            jpeg.LoadFromStream(stream);
            Exercise(jpeg, options);
        }
    } catch (const Exception&) {
        // Refusing a malformed picture is the expected outcome.
    }
    return 0;
}

// Colours, palettes, rectangles and the picture-class contract shared by every
// picture format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Streams.h"

namespace tsk {

// Red in the lowest byte, then green, then blue.
using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (static_cast<uint32_t>(b) << 16); }
constexpr uint8_t GetRValue(TColor c) { return c & 0xFF; }
constexpr uint8_t GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr uint8_t GetBValue(TColor c) { return (c >> 16) & 0xFF; }

struct TPoint {
    int x = 0, y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }
TRect IntersectRect(const TRect& a, const TRect& b);

// Entries of a colour table, as stored in bitmap files: blue, green, red, 0.
struct TRGBQuad {
    uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    bool operator==(const TRGBQuad&) const = default;
};

// Logical palette entries: red, green, blue, flags.
struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};
inline constexpr uint8_t PC_RESERVED = 1;
inline constexpr uint8_t PC_EXPLICIT = 2;
inline constexpr uint8_t PC_NOCOLLAPSE = 4;

// A logical palette is a plain colour table with flags; selecting or realising
// one on a true-colour surface changes nothing.
struct TLogPalette {
    uint16_t palVersion = 0x300;
    std::vector<TPaletteEntry> palPalEntry;
    int Count() const { return static_cast<int>(palPalEntry.size()); }
};
// Palette "handles": shared, immutable once made; nullptr is "no palette".
using HPALETTE = std::shared_ptr<const TLogPalette>;
HPALETTE CreatePalette(std::vector<TPaletteEntry> entries, uint16_t version = 0x300);
HPALETTE CopyPalette(const HPALETTE& palette);  // a new handle with equal entries
// Index of the entry nearest to the colour (squared RGB distance; first wins).
int GetNearestPaletteIndex(const TLogPalette& palette, TColor color);

// The stock 20-colour default palette and the screen's 256-entry halftone palette.
const std::vector<TPaletteEntry>& DefaultPaletteEntries();
const std::vector<TPaletteEntry>& HalftonePaletteEntries();
HPALETTE DefaultPalette();
HPALETTE HalftonePalette();

// Bits per pixel of the screen (32 unless the application finds a shallower
// screen; tests may set it).
int ScreenBitsPerPixel();
void SetScreenBitsPerPixel(int bits);

class TCanvas;
class TGraphic;

// The root of every object an event can name as its sender: a picture, or a
// part of one (a frame, a list of frames).
class TObject {
public:
    virtual ~TObject() = default;
};

enum class TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                                          const TRect& R, const std::string& Msg)>;
using TNotifyEvent = std::function<void(TGraphic* Sender)>;

// The picture-class contract. Copying follows the toolkit: CopyFrom asks the
// source to CopyInto this object when it does not know the source's class, and
// the base CopyInto refuses with EConvertError "Cannot assign a %s to a %s".
class TGraphic : public TObject {
public:
    virtual const char* ClassName() const = 0;
    // A new, empty object of the same class.
    virtual std::unique_ptr<TGraphic> NewSameClass() const = 0;

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    void LoadFromFile(const std::string& path);
    void SaveToFilePath(const std::string& path);

    virtual void CopyFrom(const TGraphic* source);
    virtual void CopyInto(TGraphic* target) const;
    virtual void DrawInto(TCanvas& canvas, const TRect& rect) = 0;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int value) = 0;
    virtual void SetHeight(int value) = 0;
    virtual bool Empty() const = 0;
    virtual HPALETTE Palette() const { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    virtual bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool value);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;
    bool PaletteModified = false;
    bool Modified = false;

    virtual void Changed();
    // Reports on OnProgress with this picture as the sender.
    void Progress(TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r, const std::string& msg) {
        Progress(this, stage, percent, redrawNow, r, msg);
    }
    // The same for a part of this picture that does the work.
    virtual void Progress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                          const std::string& msg);

protected:
    // Throws EConvertError naming source (or "nil") and target classes.
    [[noreturn]] static void AssignError(const TGraphic* source, const TGraphic* target);

private:
    bool transparent_ = false;
};

}  // namespace tsk

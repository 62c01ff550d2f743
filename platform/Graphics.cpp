/*
 * Implements rectangle intersection, palette creation and nearest-colour lookup, the stock and
 * halftone colour tables and the shared screen depth. It also holds the behaviour common to every
 * TGraphic: loading and saving files through streams, copying by double dispatch, and change and
 * progress notification.
 */
#include "Graphics.h"

#include <algorithm>
#include <atomic>

#include "Exceptions.h"

namespace tsk {

TRect IntersectRect(const TRect& a, const TRect& b) {
    TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Any empty overlap becomes the all-zero rectangle, whatever corners the inputs had.
    if (r.IsEmpty()) return {};
    return r;
}

HPALETTE CreatePalette(std::vector<TPaletteEntry> entries, uint16_t version) {
    auto palette = std::make_shared<TLogPalette>();
    palette->palVersion = version;
    palette->palPalEntry = std::move(entries);
    return palette;
}

HPALETTE CopyPalette(const HPALETTE& palette) {
    if (!palette) return nullptr;
    return CreatePalette(palette->palPalEntry, palette->palVersion);
}

int GetNearestPaletteIndex(const TLogPalette& palette, TColor color) {
    const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    // Squared distances peak at 3 * 255 * 255 = 195075, well inside int; an empty palette returns
    // index 0.
    int best = 0, bestDistance = INT32_MAX;
    for (int i = 0; i < palette.Count(); ++i) {
        const TPaletteEntry& e = palette.palPalEntry[static_cast<size_t>(i)];
        const int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            // An exact match cannot be beaten, so the search stops; on ties the earlier entry
            // stays because only a strictly smaller distance replaces it.
            if (d == 0) break;
        }
    }
    return best;
}

namespace {

// The stock system colours: the first ten and the last ten entries of every
// 256-colour system palette.
constexpr TPaletteEntry kDefaultEntries[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The halftone table: the ten low system colours, a 6 x 6 x 6 colour cube (red
// outermost), twenty greys between the cube's grey steps, the ten high system
// colours. Fixed, so that results do not depend on a display.
std::vector<TPaletteEntry> MakeHalftone() {
    // 10 low system colours + 216 cube entries + 20 greys + 10 high system colours = 256 entries.
    std::vector<TPaletteEntry> entries(kDefaultEntries, kDefaultEntries + 10);
    // Cube steps are n * 51, giving 0, 51, ..., 255 on each channel.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                entries.push_back(
                    {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51), 0});
    constexpr int kGreys = 20;
    for (int i = 1; i <= kGreys; ++i) {
        // The greys split 0..255 into 21 steps with truncating division: i = 1 gives 12 and i = 20
        // gives 242.
        const auto v = static_cast<uint8_t>(i * 255 / (kGreys + 1));
        entries.push_back({v, v, v, 0});
    }
    entries.insert(entries.end(), kDefaultEntries + 10, kDefaultEntries + 20);
    return entries;
}

// Read and written with relaxed ordering; no other data is published with it.
std::atomic<int> gScreenBits{32};

}  // namespace

const std::vector<TPaletteEntry>& DefaultPaletteEntries() {
    // Built once, on the first call, by static initialisation; every caller gets the same vector.
    static const std::vector<TPaletteEntry> entries(kDefaultEntries, kDefaultEntries + 20);
    return entries;
}

const std::vector<TPaletteEntry>& HalftonePaletteEntries() {
    static const std::vector<TPaletteEntry> entries = MakeHalftone();
    return entries;
}

HPALETTE DefaultPalette() {
    // One shared handle for the process; the handle points to const, so callers cannot alter its
    // entries.
    static const HPALETTE palette = CreatePalette(DefaultPaletteEntries());
    return palette;
}

HPALETTE HalftonePalette() {
    static const HPALETTE palette = CreatePalette(HalftonePaletteEntries());
    return palette;
}

int ScreenBitsPerPixel() { return gScreenBits.load(std::memory_order_relaxed); }
void SetScreenBitsPerPixel(int bits) { gScreenBits.store(bits, std::memory_order_relaxed); }

void TGraphic::LoadFromFile(const std::string& path) {
    TFileStream stream(path, TFileStream::fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFilePath(const std::string& path) {
    TFileStream stream(path, TFileStream::fmCreate);
    SaveToStream(stream);
    stream.Close();
}

void TGraphic::CopyFrom(const TGraphic* source) {
    // A null source throws EConvertError naming "nil" and never reaches the dereference, since
    // AssignError does not return. Otherwise the source decides, through CopyInto, whether it can
    // copy into this object.
    if (!source) AssignError(source, this);
    source->CopyInto(this);
}

// Reached when the source's class does not override CopyInto; it always throws.
void TGraphic::CopyInto(TGraphic* target) const { AssignError(this, target); }

void TGraphic::SetTransparent(bool value) {
    // Setting the current value again reports no change.
    if (value == transparent_) return;
    transparent_ = value;
    Changed();
}

void TGraphic::Changed() {
    // Modified is set before the handler runs, so OnChange already sees it.
    Modified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                        const std::string& msg) {
    if (OnProgress) OnProgress(sender, stage, percent, redrawNow, r, msg);
}

void TGraphic::AssignError(const TGraphic* source, const TGraphic* target) {
    throw EConvertError(
        Format(SAssignError, source ? source->ClassName() : "nil", target ? target->ClassName() : "nil"));
}

}  // namespace tsk

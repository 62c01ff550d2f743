/*
 * Each TPicture owns at most one TGraphic, and it is wired to the picture's change and progress
 * events. Two process-wide registries map file extensions to factories and clipboard format names
 * to loaders. Loading from a file or from clipboard bytes looks the key up case-insensitively,
 * builds a fresh graphic and passes it to SetGraphic. SetGraphic takes ownership, rewires the
 * callbacks and fires OnChange. Assign copies instead of sharing, so the picture never depends on
 * the caller's object living on. Every route that replaces or clears the graphic ends in
 * Changed().
 */
#include "Picture.h"

#include <algorithm>
#include <cctype>

#include "Exceptions.h"
#include "Icon.h"
#include "Jpeg.h"

namespace tsk {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A function-local static, so the table is built with its four defaults on first use, whoever asks
// first. "jpg" and "jpeg" are separate entries that both build a TJPEGImage.
std::vector<TPicture::FileFormat>& Registry() {
    static std::vector<TPicture::FileFormat> formats = {
        {"bmp", "Bitmaps", [] { return std::make_unique<TBitmap>(); }},
        {"ico", "Icons", [] { return std::make_unique<TIcon>(); }},
        {"jpg", "JPEG Image File", [] { return std::make_unique<TJPEGImage>(); }},
        {"jpeg", "JPEG Image File", [] { return std::make_unique<TJPEGImage>(); }},
    };
    return formats;
}

using ClipboardEntry = std::pair<std::string, TPicture::ClipboardLoader>;

std::vector<ClipboardEntry>& ClipboardRegistry() {
    static std::vector<ClipboardEntry> formats;
    return formats;
}

// The entry for the format's name, as format names compare: in any case.
std::vector<ClipboardEntry>::iterator FindClipboardFormat(const std::string& name) {
    auto& formats = ClipboardRegistry();
    const std::string key = Lower(name);
    return std::find_if(formats.begin(), formats.end(), [&](const ClipboardEntry& e) { return Lower(e.first) == key; });
}

std::vector<TPicture::FileFormat>::iterator Find(const std::string& extension) {
    auto& formats = Registry();
    const std::string key = Lower(extension);
    return std::find_if(formats.begin(), formats.end(),
                        [&](const TPicture::FileFormat& f) { return Lower(f.Extension) == key; });
}

}  // namespace

TPicture::~TPicture() {
    // The callbacks capture this. They are cleared before the graphic is destroyed with the
    // members, so the graphic cannot call back into a picture that is already being torn down.
    if (graphic_) {
        graphic_->OnChange = nullptr;
        graphic_->OnProgress = nullptr;
    }
}

void TPicture::Connect() {
    if (!graphic_) return;
    graphic_->OnChange = [this](TGraphic*) { Changed(); };
    graphic_->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                  const std::string& msg) {
        if (OnProgress) OnProgress(sender, stage, percent, redraw, r, msg);
    };
}

void TPicture::Assign(const TGraphic* source) {
    // A null source empties the picture but still reports the change.
    if (!source) {
        graphic_.reset();
        Changed();
        return;
    }
    std::unique_ptr<TGraphic> copy = source->NewSameClass();
    copy->CopyFrom(source);
    SetGraphic(std::move(copy));
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
    // The outgoing graphic's change hook is cleared before the move releases it.
    if (graphic_) graphic_->OnChange = nullptr;
    graphic_ = std::move(graphic);
    Connect();
    Changed();
}

TBitmap& TPicture::Bitmap() {
    // A graphic that already is a TBitmap, or derives from one, is kept. Anything else, including
    // no graphic, is replaced by a new empty bitmap, which fires OnChange.
    if (!dynamic_cast<TBitmap*>(graphic_.get())) SetGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::LoadFromFile(const std::string& path) {
    std::string extension;
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // Only a dot after the last slash counts: "photo.JPG" gives "JPG", which matches "jpg", while
    // "dir.v2/readme" gives no extension. A path ending in "." yields an empty extension and so
    // the unknown-extension error.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) extension = path.substr(dot + 1);
    const auto it = Find(extension);
    if (it == Registry().end())
        throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", extension.c_str()));
    std::unique_ptr<TGraphic> graphic = it->Create();
    // The new graphic is installed only after it loaded without throwing, so a failed load leaves
    // the current picture untouched.
    graphic->LoadFromFile(path);
    SetGraphic(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& path) {
    // With no graphic nothing is written and no error is raised.
    if (graphic_) graphic_->SaveToFilePath(path);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description, Factory create) {
    // A re-registration overwrites the entry in place, keeping its position in FileFormats() and
    // taking the new spelling of the extension.
    const auto it = Find(extension);
    if (it != Registry().end())
        *it = {extension, description, std::move(create)};
    else
        Registry().push_back({extension, description, std::move(create)});
}

void TPicture::UnregisterFileFormat(const std::string& extension) {
    const auto it = Find(extension);
    if (it != Registry().end()) Registry().erase(it);
}

const std::vector<TPicture::FileFormat>& TPicture::FileFormats() { return Registry(); }

void TPicture::RegisterClipboardFormat(const std::string& formatName, ClipboardLoader load) {
    const auto it = FindClipboardFormat(formatName);
    if (it != ClipboardRegistry().end())
        it->second = std::move(load);
    else
        ClipboardRegistry().emplace_back(formatName, std::move(load));
}

void TPicture::UnregisterClipboardFormat(const std::string& formatName) {
    const auto it = FindClipboardFormat(formatName);
    if (it != ClipboardRegistry().end()) ClipboardRegistry().erase(it);
}

bool TPicture::SupportsClipboardFormat(TClipboardFormat format) {
    const std::string name = Clipboard().FormatName(format);
    // A format the installed clipboard has no name for counts as unsupported.
    return !name.empty() && FindClipboardFormat(name) != ClipboardRegistry().end();
}

void TPicture::LoadFromClipboardFormat(TClipboardFormat format, const std::vector<uint8_t>& data) {
    const std::string name = Clipboard().FormatName(format);
    // An unnamed format is treated as unregistered without searching the registry.
    const auto it = name.empty() ? ClipboardRegistry().end() : FindClipboardFormat(name);
    if (it == ClipboardRegistry().end()) throw EInvalidGraphic(SUnknownClipboardFormat);
    // Whatever the loader returns is installed as is; a null result leaves the picture empty and
    // still fires OnChange.
    SetGraphic(it->second(data));
}

void TPicture::Changed() {
    if (OnChange) OnChange(*this);
}

}  // namespace tsk

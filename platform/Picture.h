// TPicture: the picture holder of an image control. It keeps its own copy of
// whatever is assigned, knows the picture classes by file extension and reports
// changes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Clipboard.h"

namespace tsk {

class TPicture {
public:
    TPicture() = default;
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return graphic_.get(); }
    // A new object of the source's class takes CopyFrom(source); nullptr clears.
    void Assign(const TGraphic* source);
    // Takes ownership of an already built graphic.
    void SetGraphic(std::unique_ptr<TGraphic> graphic);
    // Replaces any other picture by an empty bitmap.
    TBitmap& Bitmap();

    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    // By the registered extension (case-insensitive); EInvalidGraphic for an unknown one.
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path);

    using Factory = std::function<std::unique_ptr<TGraphic>()>;
    struct FileFormat {
        std::string Extension;  // without the dot, as registered
        std::string Description;
        Factory Create;
    };
    static void RegisterFileFormat(const std::string& extension, const std::string& description, Factory create);
    static void UnregisterFileFormat(const std::string& extension);
    static const std::vector<FileFormat>& FileFormats();

    // Picture classes by the name of a registered clipboard format (which
    // stands for the same format on whichever clipboard is installed): each
    // loads a new picture from the format's bytes.
    using ClipboardLoader = std::function<std::unique_ptr<TGraphic>(const std::vector<uint8_t>& data)>;
    static void RegisterClipboardFormat(const std::string& formatName, ClipboardLoader load);
    static void UnregisterClipboardFormat(const std::string& formatName);
    static bool SupportsClipboardFormat(TClipboardFormat format);
    // A picture of the class registered for the format, loaded from data;
    // EInvalidGraphic for a format no class is registered for.
    void LoadFromClipboardFormat(TClipboardFormat format, const std::vector<uint8_t>& data);

    std::function<void(TPicture&)> OnChange;
    TProgressEvent OnProgress;
    void Changed();

private:
    void Connect();
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace tsk

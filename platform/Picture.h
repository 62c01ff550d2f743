// TPicture: the picture holder of an image control. It keeps its own copy of
// whatever is assigned, knows the picture classes by file extension and reports
// changes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"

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

    std::function<void(TPicture&)> OnChange;
    TProgressEvent OnProgress;
    void Changed();

private:
    void Connect();
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace tsk

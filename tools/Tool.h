// tsktool's registry: every area adds its file formats and commands from its
// own tools/<area>.cpp with a static registration, without touching tsktool.cpp:
//
//   namespace {
//   const bool registered = [] {
//       tsk::tool::RegisterFormat({.Name = "GIF", .Order = tsk::tool::kOrderGIF,
//                                  .Detect = [](const tsk::tool::Head& h) { return h.Has(0, "GIF"); },
//                                  .CreatePicture = [] { return std::make_unique<TGIFImage>(); },
//                                  .Decode = DecodeGIFFrame});
//       return true;
//   }();
//   }
//
// Errors: throw tsk::Exception (or a kind of it) with the message the viewer
// would show; tsktool prints it as the error box would and exits 1. Throw
// UsageError for a malformed command line; tsktool prints the usage and exits 2.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Graphics.h"

namespace tsk {
class TBitmap;
}

namespace tsk::tool {

// The first bytes of a file (ten, or fewer when the file is shorter).
struct Head {
    std::vector<uint8_t> Bytes;
    // Whether text stands at offset (false when the head is too short).
    bool Has(size_t offset, const std::string& text) const;
};

// Detection order: the viewer's fixed order first ("GIF" at 0, "JFIF" at 6,
// "BM" at 0, "PNG" at 1), then JPEG by its start marker FF D8 FF (so an Exif
// JPEG is recognised here though the viewer skips it), then non-pictures.
inline constexpr int kOrderGIF = 10;
inline constexpr int kOrderJFIF = 20;
inline constexpr int kOrderBMP = 30;
inline constexpr int kOrderPNG = 40;
inline constexpr int kOrderJPEGMarker = 50;
inline constexpr int kOrderCabinet = 60;

// RGBA pixels, top row first, 4 bytes per pixel.
struct RgbaImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
};

// Members of the JSON object `info` prints, in insertion order.
class JsonObject {
public:
    void Add(const std::string& key, int64_t value);
    void Add(const std::string& key, const std::string& value);
    void Add(const std::string& key, const char* value) { Add(key, std::string(value)); }
    void Add(const std::string& key, bool value);
    // value is already JSON (an array or object).
    void AddRaw(const std::string& key, const std::string& json);
    std::string Text() const;  // {"key": value, ...}

private:
    std::vector<std::pair<std::string, std::string>> members_;
};
std::string JsonString(const std::string& text);  // quoted and escaped

struct FormatHandler {
    std::string Name;  // "GIF", "JPEG", "BMP", "PNG", "CAB", ...
    int Order = 0;
    std::function<bool(const Head&)> Detect;
    // Picture formats: a new object of the picture class that loads the file
    // (LoadFromStream from position 0). Empty for files that are no picture.
    std::function<std::unique_ptr<TGraphic>()> CreatePicture;
    // Optional: members `info` adds after "format" (and after "width" and
    // "height" for pictures). picture is nullptr for non-pictures.
    std::function<void(const std::string& path, TGraphic* picture, JsonObject& out)> Info;
    // Optional: frame N of the picture as `decode` writes it. Without it, frame
    // 0 is the picture copied into a bitmap, with alpha 255.
    std::function<RgbaImage(TGraphic& picture, int frame)> Decode;
    // Optional: `decode --composite`, the picture as shown after frames 0..N
    // were painted (animated formats).
    std::function<RgbaImage(TGraphic& picture, int frame)> DecodeComposite = nullptr;
};

struct CommandHandler {
    std::string Name;      // "extract"
    std::string Synopsis;  // "extract PACKAGE.tsk DIR"
    // Arguments after the command name; returns the exit code.
    std::function<int(const std::vector<std::string>& args)> Run;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line split into positional arguments and options. Options take
// the next argument as value (valued) or none (flags); "--" ends options.
// Unknown options and missing values raise UsageError.
struct Arguments {
    std::vector<std::string> Positional;
    std::map<std::string, std::string> Options;
    bool Has(const std::string& name) const { return Options.count(name) != 0; }
};
Arguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                         const std::vector<std::string>& flags = {});
// A non-negative integer option value, else UsageError.
int ParseCount(const std::string& name, const std::string& value);

void RegisterFormat(FormatHandler handler);
void RegisterCommand(CommandHandler command);
const std::vector<FormatHandler>& Formats();  // in detection order
const std::vector<CommandHandler>& Commands();

// Reads the head of the file (EFOpenError when it cannot be opened).
Head ReadHead(const std::string& path);
// The first handler whose test matches, or nullptr.
const FormatHandler* DetectFormat(const Head& head);

// A picture loaded as the viewer loads a theme member: open, read exactly ten
// bytes ("Stream read error" when shorter), detect, load from position 0.
struct LoadedPicture {
    const FormatHandler* Format = nullptr;
    std::unique_ptr<TGraphic> Picture;
};
// EInvalidGraphic "Unknown picture format" when no picture format matches.
LoadedPicture LoadPicture(const std::string& path);

// Alpha 255 everywhere.
RgbaImage RgbaFromBitmap(const TBitmap& bitmap);
// `decode`'s output: P7 with DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA.
void WritePAM(const std::string& path, const RgbaImage& image);

// The text the viewer's error box shows for a message: a full stop is
// appended when the last character sorts after '.'.
std::string ViewerMessage(const std::string& message);

}  // namespace tsk::tool

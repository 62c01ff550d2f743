// tsktool's registry: every area adds its commands, what it knows about a
// picture format of the viewer's table (app/core/PictureFormats.h), and the
// files that are no picture, from its own tools/<area>.cpp with a static
// registration, without touching tsktool.cpp:
//
//   namespace {
//   const bool registered = [] {
//       tsk::tool::AttachPictureTools(tsk::TPictureKind::GIF, {.Info = GifInfo, .Decode = GifDecode});
//       return true;
//   }();
//   }
//
// Errors: throw tsk::Exception (or a kind of it) with the message the viewer
// would show; tsktool prints it as the error box would, after "tsktool: " and
// the file it is about (AboutFile), and exits 1. Throw UsageError for a
// malformed command line; tsktool names the problem in one line and exits 2.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Graphics.h"
#include "PictureFormats.h"
#include "Printable.h"
#include "Streams.h"

namespace tsk {
class TBitmap;
}

namespace tsk::tool {

// RGBA pixels, top row first, 4 bytes per pixel.
struct RgbaImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
};

// A picture as `decode` writes it: Width x Height RGBA pixels, top row first,
// converted a row at a time (Row writes Width * 4 bytes of row y to out), so
// that no buffer of the whole picture is needed.
struct RgbaRows {
    int Width = 0, Height = 0;
    std::function<void(int y, uint8_t* out)> Row;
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
// Quoted, escaped and made UTF-8 as PrintableName does it.
std::string JsonString(const std::string& text);

// What tsktool adds to a picture format.
struct PictureTools {
    // Optional: members `info` adds after "format", "width", "height" and
    // "shownByViewer".
    std::function<void(const std::string& path, TGraphic& picture, JsonObject& out)> Info;
    // Frame N of the picture as `decode` writes it.
    std::function<RgbaRows(TGraphic& picture, int frame)> Decode;
    // Optional: `decode --composite`, the picture as shown after frames 0..N
    // were painted (animated formats).
    std::function<RgbaRows(TGraphic& picture, int frame)> DecodeComposite = nullptr;
    // Pixels that loading and showing the file would decode (every frame
    // counted), from its headers alone, so that `preview` can refuse a file
    // before it takes the memory.
    std::function<uint64_t(TStream& file)> ClaimedPixels;
};

// A file that is no picture but that `info` describes (cabinets).
struct FileFormat {
    std::string Name;
    std::function<bool(const TSignature& head)> Detect;
    std::function<void(const std::string& path, JsonObject& out)> Info;
};

// Bytes a package's folders must be decoded to, from their starts, to reach
// the end of every member `wanted` picks by its stored name; nullopt when the
// header cannot be read (unpacking then reports why).
std::optional<uint64_t> BytesToReachMembers(const std::string& package,
                                            const std::function<bool(const std::string& name)>& wanted);

struct CommandHandler {
    std::string Name;      // "extract"
    std::string Synopsis;  // "extract PACKAGE.tsk DIR"; `--help` and bash completion read it
    // Arguments after the command name; returns the exit code.
    std::function<int(const std::vector<std::string>& args)> Run;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error about one file: "tsktool: FILE: message".
class FileError : public Exception {
public:
    FileError(std::string file, const std::string& message) : Exception(message), File(std::move(file)) {}
    std::string File;
};

// Runs body; an Exception leaving it is about path, unless it is about a
// file already or names the file it could not open or create.
template <typename F>
decltype(auto) AboutFile(const std::string& path, F&& body) {
    try {
        return body();
    } catch (const FileError&) {
        throw;
    } catch (const EFOpenError&) {
        throw;
    } catch (const EFCreateError&) {
        throw;
    } catch (const Exception& e) {
        throw FileError(path, e.what());
    }
}

// The line tsktool prints for an error or (with warning) a warning about
// file (may be empty): "tsktool: [warning: ][FILE: ]message", the message as
// the error box shows it, names escaped, on one line.
std::string ErrorLine(const std::string& file, const std::string& message, bool warning = false);

// Standard output, written and finally flushed and closed with every failure
// reported (StdoutError "write error: <reason>"), as coreutils do; a closed
// pipe ends the program by SIGPIPE, silently.
class StdoutError : public std::runtime_error {
public:
    explicit StdoutError(int error);
};
void WriteStdout(const void* data, size_t size);
inline void WriteStdout(const std::string& text) { WriteStdout(text.data(), text.size()); }
void CloseStdout();

// The output name "-": standard output.
inline bool IsStdout(const std::string& path) { return path == "-"; }
// UsageError when path's extension names a file format other than the one
// written (named by its extensions, lower case); "-" and other extensions
// pass.
void CheckOutputExtension(const std::string& command, const std::string& path, const std::vector<std::string>& written);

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

void AttachPictureTools(TPictureKind kind, PictureTools tools);
void RegisterFileFormat(FileFormat format);
void RegisterCommand(CommandHandler command);
// What is attached to the format (every picture format has its tools).
const PictureTools& ToolsOf(TPictureKind kind);
// The first registered file format whose test matches, or nullptr.
const FileFormat* FileFormatOf(const TSignature& head);
const std::vector<CommandHandler>& Commands();

// A picture loaded as the viewer loads a theme member: open, read exactly ten
// bytes ("Stream read error" when shorter), tell the format (the viewer's
// tests, then the readers' further tests), load from position 0.
struct LoadedPicture {
    const TPictureFormat* Format = nullptr;
    bool ShownByViewer = false;
    std::unique_ptr<TGraphic> Picture;
};
// EInvalidGraphic "Unknown picture format" when no picture format matches.
LoadedPicture LoadPicture(const std::string& path);

// tsktool takes what libjpeg-turbo only warns about (data cut short, corrupt
// data) as an error, where the viewer shows what could be decoded: EJPEG with
// libjpeg-turbo's message. Decodes a JPEG not decoded yet; other pictures
// pass.
void CheckJpegData(const TGraphic* picture);

// The bitmap's pixels with alpha 255; the bitmap must outlive the rows.
RgbaRows RowsOfBitmap(const TBitmap& bitmap);
// Rows over an image they keep.
RgbaRows RowsOfImage(RgbaImage image);
// `decode`'s output: P7 with DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA; to
// standard output for "-".
void WritePAM(const std::string& path, const RgbaRows& rows);
void WritePAM(TStream& out, const RgbaRows& rows);
// A stream that writes to standard output through WriteStdout; it cannot
// seek or read.
class TStdoutStream : public TStream {
public:
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return written_; }
    void SetSize(int64_t) override;

private:
    int64_t written_ = 0;
};

// The text the viewer's error box shows for a message: a full stop is
// appended when the last character sorts after '.'.
std::string ViewerMessage(const std::string& message);

}  // namespace tsk::tool

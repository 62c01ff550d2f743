/*
 * Holds tsktool's shared tables and helpers: picture tools, file formats and commands live in
 * static tables that registration fills and lookups read, and commands stay sorted as they are
 * inserted. Pictures are loaded through the detected reader format and turned into row callbacks,
 * from a bitmap or an RGBA image, which WritePAM pulls band by band into a file or into standard
 * output. Standard output is written only through WriteStdout, so a failed write becomes a
 * StdoutError, and CloseStdout reports failures of bytes still buffered. ErrorLine and JsonObject
 * format the text the commands print.
 */
#include "Tool.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Bitmap.h"
#include "OS.h"
#include "Printable.h"
#include "SaveAs.h"

namespace tsk::tool {

namespace {

// Built on first call, so a caller that runs during static initialization elsewhere still finds
// the table constructed; the two lists below work the same way.
std::map<TPictureKind, PictureTools>& PictureToolList() {
    static std::map<TPictureKind, PictureTools> list;
    return list;
}
std::vector<FileFormat>& FileFormatList() {
    static std::vector<FileFormat> list;
    return list;
}
std::vector<CommandHandler>& CommandList() {
    static std::vector<CommandHandler> list;
    return list;
}

// Commands are listed in the contract's order, others after them by name.
int CommandRank(const std::string& name) {
    // "pack" ranks 5 and any unlisted name ranks 6, so all unlisted commands tie after the listed
    // ones and RegisterCommand orders them by name.
    static const char* const kOrder[] = {"info", "decode", "convert", "extract", "preview", "pack"};
    for (size_t i = 0; i < std::size(kOrder); ++i)
        if (name == kOrder[i]) return static_cast<int>(i);
    return static_cast<int>(std::size(kOrder));
}

// Rows of the PAM are written in bands of about this many bytes.
constexpr size_t kPamBandBytes = 256 * 1024;

}  // namespace

// Members keep insertion order, and a repeated key is kept twice, so both appear in Text.
void JsonObject::Add(const std::string& key, int64_t value) { members_.emplace_back(key, std::to_string(value)); }
void JsonObject::Add(const std::string& key, const std::string& value) {
    members_.emplace_back(key, JsonString(value));
}
void JsonObject::Add(const std::string& key, bool value) { members_.emplace_back(key, value ? "true" : "false"); }
// json is stored as given, with no check.
void JsonObject::AddRaw(const std::string& key, const std::string& json) { members_.emplace_back(key, json); }

// Add("w", 3) then Add("ok", true) gives {"w": 3, "ok": true}; keys are quoted and escaped through
// JsonString.
std::string JsonObject::Text() const {
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ", ";
        out += JsonString(members_[i].first) + ": " + members_[i].second;
    }
    return out + "}";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    out += PrintableName(text);
    out += '"';
    return out;
}

// Only exact option names match, and a repeated option keeps its last value. A lone "-" is
// positional, and everything after "--" is positional even if it starts with '-'. A valued option
// takes the next argument whatever it looks like. Example: {"-o", "x", "in", "--", "-y"} gives
// Options {-o: x} and Positional {in, -y}.
Arguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                         const std::vector<std::string>& flags) {
    Arguments parsed;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
                if (i + 1 >= args.size()) throw UsageError("option " + a + " needs a value");
                parsed.Options[a] = args[++i];
            } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
                parsed.Options[a] = "";
            } else {
                throw UsageError("unknown option " + a);
            }
        } else {
            parsed.Positional.push_back(a);
        }
    }
    return parsed;
}

// Nine digits at most keep std::stoi within int (999999999 < 2147483647); signs and empty text are
// rejected, while leading zeros pass ("007" is 7).
int ParseCount(const std::string& name, const std::string& value) {
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UsageError("option " + name + " needs a number");
    return std::stoi(value);
}

// A second attach for the same kind replaces the first.
void AttachPictureTools(TPictureKind kind, PictureTools tools) { PictureToolList()[kind] = std::move(tools); }

// FileFormatOf tries formats in registration order, so the first whose Detect accepts wins.
void RegisterFileFormat(FileFormat format) { FileFormatList().push_back(std::move(format)); }

void RegisterCommand(CommandHandler command) {
    auto& list = CommandList();
    // upper_bound places a command after any equal-ranked, equal-named one already there, so a
    // duplicate name is kept, behind the earlier entry.
    const auto at = std::upper_bound(list.begin(), list.end(), command, [](const auto& a, const auto& b) {
        const int ra = CommandRank(a.Name), rb = CommandRank(b.Name);
        return ra != rb ? ra < rb : a.Name < b.Name;
    });
    list.insert(at, std::move(command));
}

// at throws std::out_of_range for a kind with no tools attached.
const PictureTools& ToolsOf(TPictureKind kind) { return PictureToolList().at(kind); }

// The pointer is into the vector and is invalidated if a later registration makes it reallocate.
const FileFormat* FileFormatOf(const TSignature& head) {
    for (const FileFormat& f : FileFormatList())
        if (f.Detect(head)) return &f;
    return nullptr;
}

const std::vector<CommandHandler>& Commands() { return CommandList(); }

LoadedPicture LoadPicture(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    const TSignature head = ReadSignature(file);
    LoadedPicture loaded;
    loaded.Format = ReaderFormat(head);
    // ReaderFormat decides whether the file can be loaded at all; ViewerFormat only sets
    // ShownByViewer.
    if (!loaded.Format) throw EInvalidGraphic("Unknown picture format");
    loaded.ShownByViewer = ViewerFormat(head) != nullptr;
    loaded.Picture = loaded.Format->Create();
    loaded.Picture->LoadFromStream(file);
    return loaded;
}

// Every callback captures bitmap by reference, so the returned rows must not outlive it; each
// pixel comes out as R, G, B and an alpha of 255.
RgbaRows RowsOfBitmap(const TBitmap& bitmap) {
    RgbaRows rows{bitmap.Width(), bitmap.Height(), {}};
    const int bits = bitmap.BitsPerPixel();
    if (bits <= 8) {
        // Indexes past the colour table read as black, as GetPixel has them.
        std::array<uint32_t, 256> lut{};
        const std::vector<TRGBQuad>& table = bitmap.ColorTable();
        for (size_t i = 0; i < lut.size(); ++i) {
            const TRGBQuad q = i < table.size() ? table[i] : TRGBQuad{0, 0, 0, 0};
            const uint8_t rgba[4] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 255};
            std::memcpy(&lut[i], rgba, 4);
        }
        if (bits == 8) {
            rows.Row = [&bitmap, lut](int y, uint8_t* out) {
                const uint8_t* in = bitmap.ScanLine(y);
                for (int x = 0; x < bitmap.Width(); ++x, out += 4) std::memcpy(out, &lut[in[x]], 4);
            };
            return rows;
        }
        rows.Row = [&bitmap, bits, lut](int y, uint8_t* out) {
            const uint8_t* in = bitmap.ScanLine(y);
            // The leftmost pixel sits in the high bits: for 4 bits, x = 0 shifts 4 and x = 1
            // shifts 0; for 1 bit, x = 0 shifts 7.
            const int perByte = 8 / bits, mask = (1 << bits) - 1;
            for (int x = 0; x < bitmap.Width(); ++x, out += 4) {
                const int shift = 8 - bits - (x % perByte) * bits;
                std::memcpy(out, &lut[(in[x / perByte] >> shift) & mask], 4);
            }
        };
    } else if (bits == 16) {
        const bool is565 = bitmap.PixelFormat() == TPixelFormat::pf16bit;
        rows.Row = [&bitmap, is565](int y, uint8_t* out) {
            const uint8_t* in = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, in += 2, out += 4) {
                // Little-endian words; 565 gives green 6 bits, the other layout 5 bits each under
                // an ignored top bit.
                const unsigned v = in[0] | (in[1] << 8);
                const unsigned r = is565 ? v >> 11 : (v >> 10) & 31, g = is565 ? (v >> 5) & 63 : (v >> 5) & 31,
                               b = v & 31;
                // Top bits are repeated into the low bits, so 31 becomes 248 | 7 = 255 and 16
                // becomes 128 | 4 = 132.
                out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
                out[1] = static_cast<uint8_t>(is565 ? (g << 2) | (g >> 4) : (g << 3) | (g >> 2));
                out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
                out[3] = 255;
            }
        };
    } else {
        const int step = bits / 8;  // 24: blue, green, red; 32: and a fourth byte
        rows.Row = [&bitmap, step](int y, uint8_t* out) {
            const uint8_t* in = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, in += step, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        };
    }
    return rows;
}

RgbaRows RowsOfImage(RgbaImage image) {
    // The shared pointer keeps the image alive in every copy of the returned callback.
    auto kept = std::make_shared<RgbaImage>(std::move(image));
    const size_t rowBytes = static_cast<size_t>(kept->Width) * 4;
    return {kept->Width, kept->Height, [kept, rowBytes](int y, uint8_t* out) {
                std::memcpy(out, kept->Pixels.data() + rowBytes * static_cast<size_t>(y), rowBytes);
            }};
}

void WritePAM(const std::string& path, const RgbaRows& rows) {
    if (IsStdout(path)) {
        TStdoutStream out;
        WritePAM(out, rows);
        return;
    }
    TFileStream file(path, TFileStream::fmCreate);
    WritePAM(file, rows);
    file.Close();
}

// A 2 x 3 picture gets "P7\nWIDTH 2\nHEIGHT 3\n..." ahead of 24 bytes of pixels.
void WritePAM(TStream& file, const RgbaRows& rows) {
    const std::string header = "P7\nWIDTH " + std::to_string(rows.Width) + "\nHEIGHT " + std::to_string(rows.Height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    file.WriteBuffer(header.data(), header.size());
    const size_t rowBytes = static_cast<size_t>(rows.Width) * 4;
    // Zero width writes the header only and keeps the division below off zero.
    if (rowBytes == 0) return;
    // A row larger than 256 KiB still gets a band of one row.
    const int band = static_cast<int>(std::max<size_t>(1, kPamBandBytes / rowBytes));
    // Every byte is written before it is used, so the band is not zeroed.
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * static_cast<size_t>(band));
    for (int y = 0; y < rows.Height; y += band) {
        // The last band is shorter: 100 rows in bands of 65 are written as 65, then 35.
        const int count = std::min(band, rows.Height - y);
        for (int i = 0; i < count; ++i) rows.Row(y + i, buffer.get() + rowBytes * static_cast<size_t>(i));
        file.WriteBuffer(buffer.get(), rowBytes * static_cast<size_t>(count));
    }
}

std::string ViewerMessage(const std::string& message) {
    // The byte is compared unsigned: "Cannot open" gains a period, while text ending in '.', ')'
    // or a space is left as it is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string ErrorLine(const std::string& file, const std::string& message, bool warning) {
    std::string line = "tsktool: ";
    if (warning) line += "warning: ";
    if (!file.empty()) {
        line += PrintableName(file, false);
        line += ": ";
    }
    // The error box's line break (before the system's reason) is a space on
    // one line. Names in the message are escaped where they were put in;
    // this catches those that were not (our own texts are plain ASCII and
    // pass unchanged).
    const std::string shown = ViewerMessage(message);
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        // Only a CR LF pair becomes one space, and adding lineBreak steps over its LF; a lone LF
        // is kept.
        const bool lineBreak = shown.compare(i, 2, "\r\n") == 0;
        text += lineBreak ? ' ' : shown[i];
        i += lineBreak;
    }
    line += PrintableName(text, false);
    line += '\n';
    return line;
}

StdoutError::StdoutError(int error) : std::runtime_error("write error: " + SysErrorMessage(error)) {}

void WriteStdout(const void* data, size_t size) {
    // Clearing errno first keeps a stale value from being reported; a failure that sets none is
    // reported as EIO.
    errno = 0;
    if (size != 0 && std::fwrite(data, 1, size, stdout) != size) throw StdoutError(errno ? errno : EIO);
}

// The last buffered bytes fail only here, and some file systems report a
// failed write only at close.
void CloseStdout() {
    errno = 0;
    // The flush error is saved before fclose can overwrite errno, and fclose runs even after a
    // failed flush, so standard output is closed either way and the flush error is the one thrown.
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int flushError = errno;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    if (!flushed) throw StdoutError(flushError ? flushError : EIO);
    if (!closed) throw StdoutError(errno ? errno : EIO);
}

size_t TStdoutStream::Write(const void* buffer, size_t count) {
    WriteStdout(buffer, count);
    // The running count is the position that Seek reports.
    written_ += static_cast<int64_t>(count);
    return count;
}

int64_t TStdoutStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Only position queries succeed: offset 0 from the current position or from the end returns
    // the bytes written.
    if (offset != 0 || origin == TSeekOrigin::soBeginning) throw EStreamError("Standard output cannot seek");
    return written_;
}

void TStdoutStream::SetSize(int64_t) { throw EStreamError("Standard output cannot seek"); }

// written must not be empty, since its first entry names the format in the message. Example:
// convert writing {"png"} to "out.JPG" gives ext "jpg"; if that is a Save As target, it throws
// "convert writes PNG, but ... names another format".
void CheckOutputExtension(const std::string& command, const std::string& path,
                          const std::vector<std::string>& written) {
    // Besides the picture formats, what tsktool itself writes.
    static const char* const kOwn[] = {"pam", "tsk", "cab"};
    if (IsStdout(path)) return;
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot inside a folder name, as in "a.b/c", is not an extension, and the path passes.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(written.begin(), written.end(), ext) != written.end()) return;
    // Extensions that are neither Save As targets nor among kOwn, such as "txt", pass unchecked.
    if (!SaveAsTargetOfExtension(ext) && std::find(std::begin(kOwn), std::end(kOwn), ext) == std::end(kOwn)) return;
    std::string upper = written.front();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    throw UsageError(command + " writes " + upper + ", but \"" + PrintableName(path) + "\" names another format");
}

}  // namespace tsk::tool

#include "Tool.h"

#include <algorithm>
#include <cstdio>

#include "Bitmap.h"
#include "Streams.h"

namespace tsk::tool {

namespace {

constexpr size_t kHeadSize = 10;

std::vector<FormatHandler>& FormatList() {
    static std::vector<FormatHandler> list;
    return list;
}
std::vector<CommandHandler>& CommandList() {
    static std::vector<CommandHandler> list;
    return list;
}

// Commands are listed in the contract's order, others after them by name.
int CommandRank(const std::string& name) {
    static const char* const kOrder[] = {"info", "decode", "convert", "extract", "preview", "pack"};
    for (size_t i = 0; i < std::size(kOrder); ++i)
        if (name == kOrder[i]) return static_cast<int>(i);
    return static_cast<int>(std::size(kOrder));
}

}  // namespace

bool Head::Has(size_t offset, const std::string& text) const {
    return offset <= Bytes.size() && text.size() <= Bytes.size() - offset &&
           std::equal(text.begin(), text.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

void JsonObject::Add(const std::string& key, int64_t value) { members_.emplace_back(key, std::to_string(value)); }
void JsonObject::Add(const std::string& key, const std::string& value) {
    members_.emplace_back(key, JsonString(value));
}
void JsonObject::Add(const std::string& key, bool value) { members_.emplace_back(key, value ? "true" : "false"); }
void JsonObject::AddRaw(const std::string& key, const std::string& json) { members_.emplace_back(key, json); }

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
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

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

int ParseCount(const std::string& name, const std::string& value) {
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UsageError("option " + name + " needs a number");
    return std::stoi(value);
}

void RegisterFormat(FormatHandler handler) {
    auto& list = FormatList();
    // Stable: handlers of one order keep their registration order.
    const auto at = std::upper_bound(list.begin(), list.end(), handler.Order,
                                     [](int order, const FormatHandler& h) { return order < h.Order; });
    list.insert(at, std::move(handler));
}

void RegisterCommand(CommandHandler command) {
    auto& list = CommandList();
    const auto at = std::upper_bound(list.begin(), list.end(), command, [](const auto& a, const auto& b) {
        const int ra = CommandRank(a.Name), rb = CommandRank(b.Name);
        return ra != rb ? ra < rb : a.Name < b.Name;
    });
    list.insert(at, std::move(command));
}

const std::vector<FormatHandler>& Formats() { return FormatList(); }
const std::vector<CommandHandler>& Commands() { return CommandList(); }

Head ReadHead(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    Head head;
    head.Bytes.resize(kHeadSize);
    head.Bytes.resize(file.Read(head.Bytes.data(), kHeadSize));
    return head;
}

const FormatHandler* DetectFormat(const Head& head) {
    for (const FormatHandler& f : FormatList())
        if (f.Detect && f.Detect(head)) return &f;
    return nullptr;
}

LoadedPicture LoadPicture(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    Head head;
    head.Bytes.resize(kHeadSize);
    file.ReadBuffer(head.Bytes.data(), kHeadSize);
    file.SetPosition(0);
    LoadedPicture loaded;
    loaded.Format = DetectFormat(head);
    if (!loaded.Format || !loaded.Format->CreatePicture) throw EInvalidGraphic("Unknown picture format");
    loaded.Picture = loaded.Format->CreatePicture();
    loaded.Picture->LoadFromStream(file);
    return loaded;
}

RgbaImage RgbaFromBitmap(const TBitmap& bitmap) {
    RgbaImage image;
    image.Width = bitmap.Width();
    image.Height = bitmap.Height();
    image.Pixels.resize(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4);
    uint8_t* out = image.Pixels.data();
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x, out += 4) {
            const TColor c = bitmap.GetPixel(x, y);
            out[0] = GetRValue(c);
            out[1] = GetGValue(c);
            out[2] = GetBValue(c);
            out[3] = 255;
        }
    return image;
}

void WritePAM(const std::string& path, const RgbaImage& image) {
    TFileStream file(path, TFileStream::fmCreate);
    const std::string header = "P7\nWIDTH " + std::to_string(image.Width) + "\nHEIGHT " + std::to_string(image.Height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    file.WriteBuffer(header.data(), header.size());
    file.WriteBuffer(image.Pixels.data(), image.Pixels.size());
}

std::string ViewerMessage(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace tsk::tool

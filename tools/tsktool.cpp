// tsktool: the command-line companion of the viewer. The commands and file
// formats come from the registry (Tool.h); each area adds its own.
#include <csignal>
#include <cstdio>
#include <new>

#include "Streams.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

std::string Usage() {
    std::string text = "usage: tsktool COMMAND ARGUMENTS\n\ncommands:\n";
    // One line for each registered command, in the order Commands() gives them.
    for (const CommandHandler& c : Commands()) text += "  tsktool " + c.Synopsis + "\n";
    text += "  tsktool COMMAND --help\n";
    text += "  tsktool --help | --version\n";
    text +=
        "\nPictures are recognised as the viewer does (\"GIF\" at 0, \"JFIF\" at 6, \"BM\" at 0,\n"
        "\"PNG\" at 1), then as the readers take them: JPEG by its start marker, GIF\n"
        "in any letter case or after 4 other bytes. -o - writes to standard output.\n"
        "Errors print the viewer's message and exit 1; a malformed command line\n"
        "exits 2. Run 'man tsktool' for every command and option, with examples.\n";
    return text;
}

// "--help" or "-h" among the options (before "--").
bool AsksForHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // Anything after "--" is an argument, so a file named "--help" there does not ask for
        // help.
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

void Describe(const std::string& path, JsonObject& json) {
    TSignature head;
    {
        // The signature is read in a scope of its own, so this stream has ended before LoadPicture
        // reads the path.
        TFileStream file(path, TFileStream::fmOpenRead);
        head = ReadSignature(file);
    }
    // Formats the readers take are loaded and described as pictures; otherwise a registered file
    // format describes itself, and a file matching neither throws.
    if (ReaderFormat(head)) {
        const LoadedPicture loaded = LoadPicture(path);
        json.Add("format", loaded.Format->Name);
        json.Add("width", static_cast<int64_t>(loaded.Picture->Width()));
        json.Add("height", static_cast<int64_t>(loaded.Picture->Height()));
        json.Add("shownByViewer", loaded.ShownByViewer);
        // Info is optional, and JPEG has none, so only the fields above are written for it.
        if (const PictureTools& tools = ToolsOf(loaded.Format->Kind); tools.Info)
            tools.Info(path, *loaded.Picture, json);
    } else if (const FileFormat* format = FileFormatOf(head)) {
        json.Add("format", format->Name);
        format->Info(path, json);
    } else {
        throw EInvalidGraphic("Unknown picture format");
    }
}

int Info(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {});
    if (a.Positional.size() != 1) throw UsageError("info needs one FILE");
    const std::string& path = a.Positional[0];
    JsonObject json;
    // Describe runs under AboutFile for path, and the JSON is written only after it returns
    // without an error.
    AboutFile(path, [&] { Describe(path, json); });
    WriteStdout(json.Text() + "\n");
    return 0;
}

int Decode(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {"-o", "--frame"}, {"--composite"});
    if (a.Positional.size() != 1 || !a.Has("-o")) throw UsageError("decode needs FILE and -o OUT.pam");
    // Without --frame, frame 0 is decoded.
    const int frame = a.Has("--frame") ? ParseCount("--frame", a.Options.at("--frame")) : 0;
    const std::string& path = a.Positional[0];
    const std::string& out = a.Options.at("-o");
    CheckOutputExtension("decode", out, {"pam"});
    const LoadedPicture loaded = AboutFile(path, [&] { return LoadPicture(path); });
    const PictureTools& tools = ToolsOf(loaded.Format->Kind);
    // Checked before any decoding, so an unsuitable picture exits 2 at once; the BMP, JPEG and PNG
    // tools set no DecodeComposite.
    if (a.Has("--composite") && !tools.DecodeComposite) throw UsageError("--composite needs an animated picture (GIF)");
    const RgbaRows rows = AboutFile(path, [&] {
        return a.Has("--composite") ? tools.DecodeComposite(*loaded.Picture, frame)
                                    : tools.Decode(*loaded.Picture, frame);
    });
    // The output is written only once the rows are in hand.
    AboutFile(out, [&] { WritePAM(out, rows); });
    return 0;
}

const bool registered = [] {
    RegisterCommand({"info", "info FILE", Info});
    RegisterCommand({"decode", "decode FILE -o OUT.pam [--frame N] [--composite]", Decode});
    return true;
}();

void PrintError(const std::string& line) { std::fputs(line.c_str(), stderr); }

int Run(const std::vector<std::string>& all) {
    // An empty command line is a UsageError, which exits 2.
    if (all.empty()) throw UsageError("a COMMAND is needed");
    if (all[0] == "-h" || all[0] == "--help" || all[0] == "help") {
        WriteStdout(Usage());
        return 0;
    }
    if (all[0] == "--version") {
        WriteStdout("tsktool " TSK_VERSION "\n");
        return 0;
    }
    const CommandHandler* command = nullptr;
    // The loop does not stop at a match, so if two commands share a name the last one registered
    // runs.
    for (const CommandHandler& c : Commands())
        if (c.Name == all[0]) command = &c;
    if (!command) throw UsageError("unknown command \"" + PrintableName(all[0]) + "\"");
    const std::vector<std::string> args(all.begin() + 1, all.end());
    // Help is answered before the command parses its arguments, so a malformed rest of the line
    // cannot stand in its way.
    if (AsksForHelp(args)) {
        WriteStdout("usage: tsktool " + command->Synopsis + "\nRun 'man tsktool' for the details.\n");
        return 0;
    }
    return command->Run(args);
}

}  // namespace

}  // namespace tsk::tool

int main(int argc, char** argv) {
    using namespace tsk::tool;
    // A write past the file size limit is then a failed write like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    // Run and CloseStdout share one try, so a failure while closing standard output is caught
    // below like any other. The handlers give exit 2 for a usage error and 1 for everything else.
    // The more specific types are caught before std::exception so that each gets its own message
    // form.
    try {
        const int status = Run(std::vector<std::string>(argv + 1, argv + argc));
        CloseStdout();
        return status;
    } catch (const UsageError& e) {
        // Passed through PrintableName before printing, then followed by the pointer to --help.
        PrintError("tsktool: " + tsk::PrintableName(e.what(), false) + "\nTry 'tsktool --help'.\n");
        return 2;
    } catch (const StdoutError& e) {
        PrintError(std::string("tsktool: ") + e.what() + "\n");
        return 1;
    } catch (const std::bad_alloc&) {
        PrintError(ErrorLine("", "Out of memory"));
        return 1;
    } catch (const FileError& e) {
        PrintError(ErrorLine(e.File, e.what()));
        return 1;
    } catch (const std::exception& e) {
        PrintError(ErrorLine("", e.what()));
        return 1;
    }
}

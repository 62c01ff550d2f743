// tsktool: the command-line companion of the viewer. The commands and file
// formats come from the registry (Tool.h); each area adds its own.
#include <cstdio>
#include <iostream>
#include <new>

#include "Streams.h"
#include "Tool.h"

namespace tsk::tool {

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: tsktool COMMAND ARGUMENTS\n\ncommands:\n";
    for (const CommandHandler& c : Commands()) out << "  tsktool " << c.Synopsis << "\n";
    out << "  tsktool --help | --version\n";
    out << "\nPictures are recognised as the viewer does (\"GIF\" at 0, \"JFIF\" at 6, \"BM\" at 0,\n"
           "\"PNG\" at 1), then as the readers take them: JPEG by its start marker, GIF\n"
           "in any letter case or after 4 other bytes. Errors print the viewer's message\n"
           "and exit 1; a malformed command line exits 2. The manual page tsktool(1)\n"
           "(docs/tsktool.1) describes every command and option, with examples.\n";
}

int Info(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {});
    if (a.Positional.size() != 1) throw UsageError("info needs one FILE");
    const std::string& path = a.Positional[0];
    JsonObject json;
    TSignature head;
    {
        TFileStream file(path, TFileStream::fmOpenRead);
        head = ReadSignature(file);
    }
    if (ReaderFormat(head)) {
        const LoadedPicture loaded = LoadPicture(path);
        json.Add("format", loaded.Format->Name);
        json.Add("width", static_cast<int64_t>(loaded.Picture->Width()));
        json.Add("height", static_cast<int64_t>(loaded.Picture->Height()));
        json.Add("shownByViewer", loaded.ShownByViewer);
        if (const PictureTools& tools = ToolsOf(loaded.Format->Kind); tools.Info)
            tools.Info(path, *loaded.Picture, json);
    } else if (const FileFormat* format = FileFormatOf(head)) {
        json.Add("format", format->Name);
        format->Info(path, json);
    } else {
        throw EInvalidGraphic("Unknown picture format");
    }
    std::cout << json.Text() << "\n";
    return 0;
}

int Decode(const std::vector<std::string>& args) {
    const Arguments a = ParseArguments(args, {"-o", "--frame"}, {"--composite"});
    if (a.Positional.size() != 1 || !a.Has("-o")) throw UsageError("decode needs FILE and -o OUT.pam");
    const int frame = a.Has("--frame") ? ParseCount("--frame", a.Options.at("--frame")) : 0;
    const LoadedPicture loaded = LoadPicture(a.Positional[0]);
    const PictureTools& tools = ToolsOf(loaded.Format->Kind);
    if (a.Has("--composite") && !tools.DecodeComposite) throw UsageError("--composite needs an animated picture (GIF)");
    WritePAM(a.Options.at("-o"), a.Has("--composite") ? tools.DecodeComposite(*loaded.Picture, frame)
                                                      : tools.Decode(*loaded.Picture, frame));
    return 0;
}

const bool registered = [] {
    RegisterCommand({"info", "info FILE", Info});
    RegisterCommand({"decode", "decode FILE -o OUT.pam [--frame N] [--composite]", Decode});
    return true;
}();

}  // namespace

}  // namespace tsk::tool

int main(int argc, char** argv) {
    using namespace tsk::tool;
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty()) {
        PrintUsage(std::cerr);
        return 2;
    }
    if (all[0] == "-h" || all[0] == "--help" || all[0] == "help") {
        PrintUsage(std::cout);
        return 0;
    }
    if (all[0] == "--version") {
        std::cout << "tsktool " TSK_VERSION "\n";
        return 0;
    }
    const CommandHandler* command = nullptr;
    for (const CommandHandler& c : Commands())
        if (c.Name == all[0]) command = &c;
    try {
        if (!command) throw UsageError("unknown command \"" + all[0] + "\"");
        return command->Run(std::vector<std::string>(all.begin() + 1, all.end()));
    } catch (const UsageError& e) {
        std::cerr << "tsktool: " << e.what() << "\n\n";
        PrintUsage(std::cerr);
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << ViewerMessage("Out of memory") << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << ViewerMessage(e.what()) << "\n";
        return 1;
    }
}

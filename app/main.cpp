// tskview: the theme package viewer.
#include <QTimer>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Application.h"
#include "Printable.h"
#include "dirselect.h"
#include "tskview.h"

namespace {

constexpr const char* kUsage =
    "Usage: tskview [FOLDER | PACKAGE.tsk]\n"
    "Lists the theme packages in FOLDER, or those beside PACKAGE.tsk with it opened.\n"
    "  --help     shows this text\n"
    "  --version  shows the name and version\n"
    "Qt's standard options (-platform, -display, -style, -reverse, ...) are taken as\n"
    "every Qt program takes them.\n"
    "See 'man tskview'.\n";

// Qt's standard options, which QApplication takes from the command line
// itself; each also with "--" in front, as Qt accepts them.
constexpr const char* kQtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet",
};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};
// Those Qt also takes as -NAME=VALUE.
constexpr const char* kQtJoined[] = {"style", "stylesheet", "qmljsdebugger"};

enum class TQtOption { None, Flag, WithValue };

TQtOption QtOption(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return TQtOption::None;
    const std::string name = arg.substr(arg.compare(0, 2, "--") == 0 ? 2 : 1);
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
        for (const char* option : kQtJoined)
            if (name.compare(0, equals, option) == 0 && std::strlen(option) == equals) return TQtOption::Flag;
        return TQtOption::None;
    }
    for (const char* option : kQtOptionsWithValue)
        if (name == option) return TQtOption::WithValue;
    for (const char* option : kQtFlags)
        if (name == option) return TQtOption::Flag;
    return TQtOption::None;
}

struct TCommandLine {
    enum { Run, Help, Version, Wrong } action = Run;
    std::string problem;  // for Wrong
    std::string operand;  // "" for none
    std::string display;  // -display's value, "" when not given
};

// The whole command line is read before anything is done, so that the
// answer never depends on the order of the arguments: --help or --version
// anywhere wins (the first of them), then any problem.
TCommandLine ReadCommandLine(int argc, char** argv) {
    TCommandLine line;
    bool options = true, haveOperand = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && line.action == TCommandLine::Run) {
            if (arg == "--help" || arg == "-h") line.action = TCommandLine::Help;
            if (arg == "--version") line.action = TCommandLine::Version;
            if (line.action != TCommandLine::Run) continue;
        }
        if (options) {
            switch (QtOption(arg)) {
            case TQtOption::Flag: continue;
            case TQtOption::WithValue:
                if (i + 1 >= argc) {
                    if (line.problem.empty())
                        line.problem = "option " + tsk::PrintableName(arg, false) + " needs a value";
                    continue;
                }
                if (arg == "-display" || arg == "--display") line.display = argv[i + 1];
                ++i;
                continue;
            case TQtOption::None: break;
            }
        }
        std::string problem;
        if (options && arg.size() > 1 && arg[0] == '-')
            problem = "unknown option " + tsk::PrintableName(arg, false);
        else if (haveOperand)
            problem = "one FOLDER or PACKAGE.tsk at most, not also " + tsk::PrintableName(arg, false);
        if (!problem.empty()) {
            if (line.problem.empty()) line.problem = problem;
            continue;
        }
        line.operand = arg;
        haveOperand = true;
    }
    if (line.action == TCommandLine::Run && !line.problem.empty()) line.action = TCommandLine::Wrong;
    return line;
}

// While Qt opens the display its messages are held back: a failure ends the
// program with one line of ours instead of Qt's pages and its abort, and on
// success they are passed on as Qt would have printed them.
std::string gDisplay;
struct THeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<THeldMessage> gHeld;

void HoldWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        gHeld.push_back({type, context.category ? context.category : "", message});
        return;
    }
    const std::string name = gDisplay.empty() ? "(DISPLAY is not set)" : tsk::PrintableName(gDisplay);
    std::fprintf(stderr, "tskview: cannot open the display %s\n", name.c_str());
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const TCommandLine line = ReadCommandLine(argc, argv);
    switch (line.action) {
    case TCommandLine::Help: std::fputs(kUsage, stdout); return 0;
    case TCommandLine::Version: std::puts("tskview " TSKVIEW_VERSION); return 0;
    case TCommandLine::Wrong: std::fprintf(stderr, "tskview: %s\n%s", line.problem.c_str(), kUsage); return 2;
    case TCommandLine::Run: break;
    }
    // A write past the file size limit is then a failed write like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    const char* display = std::getenv("DISPLAY");
    gDisplay = !line.display.empty() ? line.display : display ? display : "";
    const QtMessageHandler qtHandler = qInstallMessageHandler(HoldWhileOpening);
    tsk::TApplication application(argc, argv);
    qInstallMessageHandler(qtHandler);
    for (const THeldMessage& held : gHeld)
        qt_message_output(held.type, QMessageLogContext(nullptr, 0, nullptr, held.category.c_str()), held.text);
    gHeld.clear();

    tsk::TForm1 Form1;
    tsk::Tdir_form dir_form;
    Form1.show();
    if (!line.operand.empty()) {
        // Once the window is up, so that a failure's box stands over it.
        QTimer::singleShot(0, &Form1, tsk::Guarded([&Form1, path = line.operand] { Form1.OpenPath(path); }));
    }
    return application.exec();
}

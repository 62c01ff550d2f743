// tskview: the theme package viewer.
#include <QTimer>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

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
    "See 'man tskview'.\n";

// The one operand, "" for none; nullopt after printing the problem and the
// usage on stderr, for a command line that is not ours: Qt's own options
// included, so that a mistyped option never opens a window instead.
std::optional<std::string> Operand(int argc, char** argv) {
    std::optional<std::string> operand;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string problem;
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg.size() > 1 && arg[0] == '-')
            problem = "unknown option " + tsk::PrintableName(arg, false);
        else if (operand)
            problem = "one FOLDER or PACKAGE.tsk at most, not also " + tsk::PrintableName(arg, false);
        if (!problem.empty()) {
            std::fprintf(stderr, "tskview: %s\n%s", problem.c_str(), kUsage);
            return std::nullopt;
        }
        operand = arg;
    }
    return operand.value_or("");
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the window system is reached: both work without a display.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("tskview " TSKVIEW_VERSION);
        return 0;
    }
    // A write past the file size limit is then a failed write like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::optional<std::string> operand = Operand(argc, argv);
    if (!operand) return 2;
    tsk::TApplication application(argc, argv);
    tsk::TForm1 Form1;
    tsk::Tdir_form dir_form;
    Form1.show();
    if (!operand->empty()) {
        // Once the window is up, so that a failure's box stands over it.
        QTimer::singleShot(0, &Form1, tsk::Guarded([&Form1, path = *operand] { Form1.OpenPath(path); }));
    }
    return application.exec();
}

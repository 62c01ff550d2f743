// tskview: the theme package viewer.
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "Application.h"
#include "dirselect.h"
#include "tskview.h"

namespace {

constexpr const char* kUsage =
    "Usage: tskview [FOLDER | PACKAGE.tsk]\n"
    "Lists the theme packages in FOLDER, or those beside PACKAGE.tsk with it opened.\n"
    "  --help     shows this text\n"
    "  --version  shows the name and version\n";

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
    tsk::TApplication application(argc, argv);
    tsk::TForm1 Form1;
    tsk::Tdir_form dir_form;
    Form1.show();
    if (argc > 1) {
        // Once the window is up, so that a failure's box stands over it.
        const std::string path = argv[1];
        QTimer::singleShot(0, &Form1, tsk::Guarded([&Form1, path] { Form1.OpenPath(path); }));
    }
    return application.exec();
}

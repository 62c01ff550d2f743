// tskview: the theme package viewer.
#include <QTimer>
#include <string>

#include "Application.h"
#include "dirselect.h"
#include "tskview.h"

// tskview [FOLDER | PACKAGE.tsk]
int main(int argc, char** argv) {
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

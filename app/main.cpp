// tskview: the theme package viewer.
#include "Application.h"
#include "dirselect.h"
#include "tskview.h"

int main(int argc, char** argv)
{
    tsk::TApplication application(argc, argv);
    tsk::TForm1 Form1;
    tsk::Tdir_form dir_form;
    Form1.show();
    return application.exec();
}

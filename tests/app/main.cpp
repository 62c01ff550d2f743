// Runs the application's test classes under the application object itself, so
// that its event-loop boundary, clipboard and main-thread calls are in place.
// "test_app NAME [Qt Test options]" runs one class.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>

#include "Application.h"

std::unique_ptr<QObject> MakeAppTest();
std::unique_ptr<QObject> MakeFormTest();
std::unique_ptr<QObject> MakeListingTest();
std::unique_ptr<QObject> MakeImageTest();
std::unique_ptr<QObject> MakePreviewTest();
std::unique_ptr<QObject> MakeSaveAsTest();
std::unique_ptr<QObject> MakeAnimationTest();
std::unique_ptr<QObject> MakeRealInputTest();
std::unique_ptr<QObject> MakeCallerThreadPainterTest();

int main(int argc, char** argv) {
    // No window system is needed unless one is asked for.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Packages are unpacked beside the tests, never into the user's folder.
    QTemporaryDir temp;
    qputenv("TEMP", QFile::encodeName(temp.path()));
    tsk::TApplication application(argc, argv);
    const std::pair<const char*, std::function<std::unique_ptr<QObject>()>> suites[] = {
        {"AppTest", MakeAppTest},
        {"FormTest", MakeFormTest},
        {"ListingTest", MakeListingTest},
        {"ImageTest", MakeImageTest},
        {"PreviewTest", MakePreviewTest},
        {"SaveAsTest", MakeSaveAsTest},
        {"AnimationTest", MakeAnimationTest},
        {"RealInputTest", MakeRealInputTest},
        // Last: its quit request stays with the application.
        {"CallerThreadPainterTest", MakeCallerThreadPainterTest},
    };
    const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    int failed = 0, ran = 0;
    for (const auto& [name, make] : suites) {
        if (only && std::strcmp(only, name) != 0) continue;
        ++ran;
        auto suite = make();
        std::vector<char*> args{argv[0]};
        for (int i = only ? 2 : 1; i < argc; ++i) args.push_back(argv[i]);
        failed += QTest::qExec(suite.get(), static_cast<int>(args.size()), args.data());
    }
    if (ran == 0) return 2;
    return failed == 0 ? 0 : 1;
}

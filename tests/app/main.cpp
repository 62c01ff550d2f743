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

// The suites tests/app/CMakeLists.txt finds, one SUITE(NAME) each.
#define SUITE(name) std::unique_ptr<QObject> Make##name();
#include "AppSuites.inc"
#undef SUITE

int main(int argc, char** argv) {
    // No window system is needed unless one is asked for.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Packages are unpacked beside the tests, never into the user's folder.
    QTemporaryDir temp;
    qputenv("TEMP", QFile::encodeName(temp.path()));
    tsk::TApplication application(argc, argv);
    const std::pair<const char*, std::function<std::unique_ptr<QObject>()>> suites[] = {
#define SUITE(name) {#name, Make##name},
#include "AppSuites.inc"
#undef SUITE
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

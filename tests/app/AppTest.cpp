// The application object: error box text and seam, the event-loop boundary,
// centring, main-thread calls and the clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "Clipboard.h"
#include "Exceptions.h"
#include "Geometry.h"
#include "QtClipboard.h"
#include "TestSupport.h"
#include "Threads.h"

using namespace tsk;

namespace {

// Throws from its event handler, as a failing form handler would.
class TThrowingObject : public QObject {
public:
    // The User event stands for a handler failing: it throws with no full stop at the end of the
    // message, so the expected box text shows the stop being added; every other event goes on to
    // QObject as usual.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw EInvalidGraphic("Bitmap image is not valid");
        return QObject::event(event);
    }
};

// The viewer's environment with no window system to reach.
QProcessEnvironment WithoutDisplay() {
    // Starts from the test's own environment so everything else stays, then takes out the three
    // variables Qt uses to choose and reach a window system. noDisplayIsOneLine puts DISPLAY back
    // where a case needs one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

}  // namespace

// QtTest runs each private slot as one test function, in the order they are declared.
class AppTest : public QObject {
    Q_OBJECT
private slots:
    // The table expects a full stop after a last byte that sorts after '.': a letter, a digit,
    // '/', ']' or 0xA9, the last byte of "é" in UTF-8. A text ending in '.' itself or in a
    // character below it, such as '"', ')' or '!', is left as it is, and so is an empty one.
    void errorBoxText() {
        const std::pair<std::string, std::string> cases[] = {
            {"Cannot open file /tmp/tdywater.001", "Cannot open file /tmp/tdywater.001."},
            {"Stream read error", "Stream read error."},
            {"Done.", "Done."},
            {"Error setting path: \"x\"", "Error setting path: \"x\""},  // '"' sorts before '.'
            {"Failed (2)", "Failed (2)"},
            {"Stop!", "Stop!"},
            {"ends in a slash/", "ends in a slash/."},  // '/' sorts just after '.'
            {"Cabinet not found [0x0001]", "Cabinet not found [0x0001]."},
            {"caf\xc3\xa9", "caf\xc3\xa9."},
            {"", ""},
        };
        // Each case pairs a message with the exact text the error box is to show.
        for (const auto& [message, text] : cases) QCOMPARE(ErrorBoxText(message), text);
    }

    // Both sends must reach the recorder, so the throw from the first send cannot end the program
    // or keep the second from being handled.
    void exceptionLeavingAHandlerReachesTheErrorBoxAndTheProgramGoesOn() {
        test::TErrorBoxRecorder box;
        TThrowingObject thrower;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);
        QCoreApplication::sendEvent(&thrower, &event);
        QCOMPARE(box.Texts, (std::vector<std::string>{"Bitmap image is not valid.", "Bitmap image is not valid."}));
    }

    // Each axis is (screen - window) / 2. For 1024x768 and 513x376 that is 511 / 2 = 255 and 392 /
    // 2 = 196, and C++ integer division truncates, so a negative difference rounds toward zero.
    void centredPositionTruncatesTowardZero() {
        struct Case {
            int screenW, screenH, windowW, windowH;
            TPoint expected;
        };
        const Case cases[] = {
            {1024, 768, 513, 376, {255, 196}},
            {513, 376, 513, 376, {0, 0}},
            {400, 300, 513, 376, {-56, -38}},  // -113 / 2 and -76 / 2: toward zero, not down
            {512, 375, 513, 376, {0, 0}},      // -1 / 2 is 0
        };
        for (const Case& c : cases) QCOMPARE(CentredPosition(c.screenW, c.screenH, c.windowW, c.windowH), c.expected);
    }

    // Both answer on standard output and exit 0 without a window system,
    // wherever they stand: --help is not taken for a folder to open, and the
    // first of them wins over anything else.
    void versionAndHelpOnTheCommandLine() {
        // Only the start of standard output is checked, so the help may go on past its usage line.
        const std::pair<QStringList, QString> cases[] = {
            {{"--version"}, "tskview " TSKVIEW_VERSION "\n"},
            {{"--help"}, "Usage: tskview [FOLDER | PACKAGE.tsk]\n"},
            {{"-h"}, "Usage: tskview [FOLDER | PACKAGE.tsk]\n"},
            {{"Themes", "--help"}, "Usage: tskview [FOLDER | PACKAGE.tsk]\n"},
            {{"--bogus", "-h"}, "Usage: tskview [FOLDER | PACKAGE.tsk]\n"},
            {{"--version", "--bogus"}, "tskview " TSKVIEW_VERSION "\n"},
            {{"a", "b", "--version", "--help"}, "tskview " TSKVIEW_VERSION "\n"},
        };
        for (const auto& [arguments, start] : cases) {
            const QString which = arguments.join(' ');
            QProcess viewer;
            // Without a display in the environment, a zero exit shows that these options are
            // answered before any window system is needed.
            viewer.setProcessEnvironment(WithoutDisplay());
            viewer.start(TSKVIEW_PATH, arguments);
            // The joined arguments name the failing case in each message.
            QVERIFY2(viewer.waitForFinished(10000), qPrintable(which));
            QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
            QVERIFY2(viewer.exitCode() == 0, qPrintable(which));
            QVERIFY2(viewer.readAllStandardOutput().startsWith(start.toUtf8()), qPrintable(which));
            QCOMPARE(viewer.readAllStandardError(), QByteArray());
        }
    }

    // A command line that is not the viewer's: the problem and the usage on
    // stderr, exit 2, and no window, which here could not even be opened.
    void foreignCommandLinesAreRefused() {
        const QStringList cases[] = {{"--bogus"},    {"Themes", "--bogus"}, {"-platform=offscreen"}, {"-style"},
                                     {"one", "two"}, {"--", "a", "b"},      {"--", "--help", "b"}};
        for (const QStringList& arguments : cases) {
            const QString which = arguments.join(' ');
            QProcess viewer;
            viewer.setProcessEnvironment(WithoutDisplay());
            viewer.start(TSKVIEW_PATH, arguments);
            // A viewer still running after ten seconds is killed, so the checks below fail for
            // that case and the test does not hang.
            if (!viewer.waitForFinished(10000)) viewer.kill();
            QVERIFY2(viewer.exitStatus() == QProcess::NormalExit, qPrintable(which));
            QVERIFY2(viewer.exitCode() == 2, qPrintable(which));
            const QByteArray err = viewer.readAllStandardError();
            // On failure the whole of standard error is printed, showing what the viewer said
            // instead.
            QVERIFY2(err.startsWith("tskview: ") && err.contains("\nUsage: tskview [FOLDER | PACKAGE.tsk]\n"),
                     err.constData());
            QCOMPARE(viewer.readAllStandardOutput(), QByteArray());
        }
    }

    // Qt's standard options are Qt's: taken, not refused, the operand after
    // them still the viewer's. The window then stays up until killed.
    void qtStandardOptionsAreTaken() {
        // The second case shows that a viewer-looking option after a Qt option's value, and an
        // operand after "--", are left to the viewer.
        const QStringList cases[] = {
            {"-platform", "offscreen", "-style", "Fusion", "-reverse", "-qwindowgeometry", "600x400", "/"},
            {"--platform", "offscreen", "-display", ":5", "-style=Fusion", "-qwindowtitle", "--help-me", "--", "-x"},
        };
        for (const QStringList& arguments : cases) {
            const QString which = arguments.join(' ');
            QProcess viewer;
            viewer.setProcessEnvironment(WithoutDisplay());
            viewer.start(TSKVIEW_PATH, arguments);
            // Passing needs the process still alive after 1.5 seconds; a viewer that exited and
            // refused the options fails with its standard error shown.
            QVERIFY2(!viewer.waitForFinished(1500), qPrintable(which + ": " + viewer.readAllStandardError()));
            // Killed and then waited for, so no viewer process outlives its case.
            viewer.kill();
            viewer.waitForFinished(10000);
        }
    }

    // Without a display: one line of ours and exit 1, not Qt's abort.
    void noDisplayIsOneLine() {
        // An empty display leaves DISPLAY unset; ":7391" is a display that must not exist for the
        // second message to come.
        const std::pair<QString, QByteArray> cases[] = {
            {QString(), "tskview: cannot open the display (DISPLAY is not set)\n"},
            {":7391", "tskview: cannot open the display :7391\n"},
        };
        for (const auto& [display, message] : cases) {
            QProcess viewer;
            QProcessEnvironment environment = WithoutDisplay();
            if (!display.isEmpty()) environment.insert("DISPLAY", display);
            viewer.setProcessEnvironment(environment);
            // "/" gives a command line the viewer accepts, so the run gets past its argument
            // checks to opening the display.
            viewer.start(TSKVIEW_PATH, {"/"});
            QVERIFY2(viewer.waitForFinished(10000), qPrintable(display));
            QVERIFY2(viewer.exitStatus() == QProcess::NormalExit, qPrintable(display));
            QVERIFY2(viewer.exitCode() == 1, qPrintable(display));
            QCOMPARE(viewer.readAllStandardError(), message);
        }
    }

    // The flags are atomic because the main thread writes them and this thread reads them.
    // QTRY_VERIFY processes events while it polls, which gives the main event loop its chance to
    // run the call, and the worker is joined only after that.
    void callsFromOtherThreadsRunOnTheMainThreadFromTheEventLoop() {
        std::atomic<bool> ran{false}, onMain{false};
        std::thread worker([&] {
            TThread::Synchronize([&] {
                onMain = IsMainThread();
                ran = true;
            });
        });
        QTRY_VERIFY(ran);
        worker.join();
        QVERIFY(onMain);
    }

    void platformClipboardTravelsThroughQt() {
        TClipboard& clipboard = Clipboard();
        // The application's clipboard has to be the Qt-backed one for the data to show up in
        // QGuiApplication's clipboard.
        QVERIFY(dynamic_cast<TQtClipboard*>(&clipboard));
        const TClipboardFormat gif = clipboard.RegisterFormat("GIF Image");
        const std::vector<uint8_t> bytes{'G', 'I', 'F', '8', '9', 'a', 0, 255};
        clipboard.SetData(gif, bytes, true);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        // The registered name shows up to Qt under this MIME type. The length is given because the
        // bytes hold a zero, which would end a plain C string early.
        QCOMPARE(data->data("application/x-tsk-gif-image"), QByteArray("GIF89a\0\xff", 8));
        QCOMPARE(clipboard.GetData(gif), bytes);

        // Adding a format keeps the others; replacing drops them.
        clipboard.SetData(CF_DIB, {1, 2, 3}, false);
        QVERIFY(clipboard.HasFormat(gif));
        QCOMPARE(clipboard.GetData(CF_DIB), (std::vector<uint8_t>{1, 2, 3}));
        // Passing true replaces the whole content, so the GIF and DIB data put there before are
        // gone.
        clipboard.SetData(CF_PALETTE, {4}, true);
        QVERIFY(!clipboard.HasFormat(gif));
        QVERIFY(!clipboard.HasFormat(CF_DIB));
        QVERIFY(clipboard.HasFormat(CF_PALETTE));
    }
};

// Hands the caller a new test object, which the unique_ptr owns.
std::unique_ptr<QObject> MakeAppTest() { return std::make_unique<AppTest>(); }

#include "AppTest.moc"

// On a real X server: an animated Today picture changes on the screen, and
// selecting another package leaves no painter running.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "Controls.h"
#include "ImageControl.h"
#include "TestSupport.h"
#include "ThemeFixtures.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// Painter threads by their name: Qt's own pool threads come and go with load.
int PainterThreads() {
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "GIF painter") ++count;
    }
    return count;
}

// The preview as the screen shows it.
QImage Screenshot(TImage* image) {
    const QPoint at = image->mapToGlobal(QPoint(0, 0));
    return image->screen()->grabWindow(0, at.x(), at.y(), image->width(), image->height()).toImage();
}

}  // namespace

class AnimationTest : public QObject {
    Q_OBJECT

private slots:
    void animationRunsOnScreenAndStopsWithTheNextPackage() {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
        if (!HaveGcab()) QSKIP("gcab is not installed");
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        MakePackage(folder + "/anim.tsk", {{"tdywater.001", AnimatedGIF(120, 90, {RGB(255, 0, 0), RGB(0, 0, 255)}, 10)},
                                           {"0stwater.002", PatternFile(TFormat::BMP, 8, 8)}});
        MakePackage(folder + "/still.tsk", {{"tdywater.001", PatternFile(TFormat::PNG, 120, 90)},
                                            {"0stwater.002", PatternFile(TFormat::BMP, 8, 8)}});
        TForm1 form;
        TErrorBoxRecorder box;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.CurrentThemeFolder = folder;
        form.theme_list->AddItem("anim.tsk");
        form.theme_list->AddItem("still.tsk");
        form.theme_list->SetItemIndex(0);
        form.theme_list->OnClick();
        QVERIFY(box.Texts.empty());

        // Frames change every 100 ms: two screenshots a few frames apart
        // differ, one of them red and one blue at the centre.
        QTest::qWait(150);
        const QImage first = Screenshot(form.Image1);
        QImage later;
        for (int i = 0; i < 20 && (later.isNull() || later == first); ++i) {
            QTest::qWait(130);
            later = Screenshot(form.Image1);
        }
        QVERIFY(later != first);
        const QRgb a = first.pixel(120, 160), b = later.pixel(120, 160);
        QVERIFY(a != b);
        QVERIFY(a == qRgb(255, 0, 0) || a == qRgb(0, 0, 255));
        QVERIFY(b == qRgb(255, 0, 0) || b == qRgb(0, 0, 255));
        QCOMPARE(PainterThreads(), 1);

        form.theme_list->SetItemIndex(1);
        form.theme_list->OnClick();
        QVERIFY(box.Texts.empty());
        QTRY_COMPARE_WITH_TIMEOUT(PainterThreads(), 0, 2000);
        QTest::qWait(300);
        const QImage still = Screenshot(form.Image1);
        QTest::qWait(300);
        QCOMPARE(Screenshot(form.Image1), still);
        QCOMPARE(still.pixel(60, 115), qRgb(0, 0, 0));  // the pattern starts at (60, 115): black cell
        QCOMPARE(still.pixel(60 + 16, 115), qRgb(51, 0, 51));
    }
};

std::unique_ptr<QObject> MakeAnimationTest() { return std::make_unique<AnimationTest>(); }

#include "AnimationTest.moc"

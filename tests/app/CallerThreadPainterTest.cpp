// The application's part in GIF painting: an animation painted on the
// caller's thread keeps delivering the application's events and ends on a
// quit request, and a cancelled operation (the silent abort) shows no error
// box. The quit test comes last: the request stays with the application.
#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <memory>

#include "Application.h"
#include "Exceptions.h"
#include "TestSupport.h"
#include "ThemeFixtures.h"
#include "Threads.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// Notes whether its event arrived while the flag it watches was set.
class Receiver : public QObject {
public:
    explicit Receiver(const bool& watched) : watched_(watched) {}
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        ++Delivered;
        DeliveredWhileWatched = DeliveredWhileWatched || watched_;
        return true;
    }
    int Delivered = 0;
    bool DeliveredWhileWatched = false;

private:
    const bool& watched_;
};

// Raises its exception from its event handler, as a failing handler would.
class Thrower : public QObject {
public:
    explicit Thrower(std::function<void()> raise) : raise_(std::move(raise)) {}
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        raise_();
        return true;
    }

private:
    std::function<void()> raise_;
};

// A solid-frame animation played once, on the caller's thread.
std::unique_ptr<TGIFImage> CallerThreadAnimation(const std::vector<TColor>& colors, int delay) {
    auto image = std::make_unique<TGIFImage>();
    TMemoryStream stream(AnimatedGIF(4, 4, colors, delay));
    image->LoadFromStream(stream);
    image->PaintOptions.Exclude(poThreaded);
    return image;
}

}  // namespace

class CallerThreadPainterTest : public QObject {
    Q_OBJECT

private slots:
    void silentAbortShowsNoErrorBox() {
        TErrorBoxRecorder box;
        Thrower aborting([] { Abort(); });
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&aborting, &event);
        QVERIFY(box.Texts.empty());
        // Any other error still reaches the box.
        Thrower failing([] { throw EInvalidGraphic("Bitmap image is not valid"); });
        QCoreApplication::sendEvent(&failing, &event);
        QCOMPARE(box.Texts, std::vector<std::string>{"Bitmap image is not valid."});
    }

    void eventsAreDeliveredDuringTheAnimation() {
        // Two frames: the second waits 250 ms, in slices with events between.
        auto image = CallerThreadAnimation({RGB(255, 0, 0), RGB(0, 0, 255)}, 25);
        bool drawing = false;
        Receiver receiver(drawing);
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        TBitmap target(4, 4, TPixelFormat::pf32bit);
        int painted = 0;
        image->OnFramePainted = [&](TGIFPainter*) { ++painted; };
        drawing = true;
        image->DrawInto(target.Canvas(), Rect(0, 0, 4, 4));
        drawing = false;
        QCOMPARE(painted, 2);
        QCOMPARE(receiver.Delivered, 1);
        QVERIFY(receiver.DeliveredWhileWatched);
        QCOMPARE(image->RenderedBitmap()->GetPixel(0, 0), RGB(0, 0, 255));
    }

    void aQuitRequestEndsTheAnimation() {
        // Three frames of 1.2 s each; the quit is asked for once the first
        // is shown.
        auto image = CallerThreadAnimation({RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 255, 0)}, 100);
        TBitmap target(4, 4, TPixelFormat::pf32bit);
        int painted = 0;
        image->OnFramePainted = [&](TGIFPainter*) {
            if (++painted == 1) QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        };
        QVERIFY(!ApplicationTerminated());
        image->DrawInto(target.Canvas(), Rect(0, 0, 4, 4));
        QCOMPARE(painted, 1);
        QCOMPARE(image->RenderedBitmap()->GetPixel(0, 0), RGB(255, 0, 0));
        // The request stays with the application.
        QVERIFY(ApplicationTerminated());
    }
};

std::unique_ptr<QObject> MakeCallerThreadPainterTest() { return std::make_unique<CallerThreadPainterTest>(); }

#include "CallerThreadPainterTest.moc"

#include "Application.h"

#include <QEvent>
#include <QMetaObject>
#include <memory>

#include "Clipboard.h"
#include "ErrorBox.h"
#include "QtClipboard.h"
#include "Threads.h"

namespace tsk {

namespace {

// Runs the calls that painter threads queue for the main thread; the platform
// wakes it by posting an event, which is safe from any thread.
class TMainThreadCalls : public QObject {
public:
    explicit TMainThreadCalls(QObject* parent) : QObject(parent) {
        SetMainThread();
        SetWakeMainThread([this] { QCoreApplication::postEvent(this, new QEvent(WakeEvent())); });
    }
    ~TMainThreadCalls() override { SetWakeMainThread(nullptr); }

    bool event(QEvent* event) override {
        if (event->type() != WakeEvent()) return QObject::event(event);
        CheckSynchronize();
        return true;
    }

private:
    static QEvent::Type WakeEvent() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(ApplicationTitle);
    mainThreadCalls_ = new TMainThreadCalls(this);
    SetClipboard(std::make_unique<TQtClipboard>());
}

TApplication::~TApplication() {
    // Qt's clipboard goes with the application; later users get a private one.
    SetClipboard(std::make_unique<TMemoryClipboard>());
    delete mainThreadCalls_;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (event->type() == QEvent::Paint)
            HandleExceptionLater();
        else
            HandleException();
        return false;
    }
}

void HandleException() { ShowException(std::current_exception()); }

void HandleExceptionLater() {
    QMetaObject::invokeMethod(
        qApp, [error = std::current_exception()] { ShowException(error); }, Qt::QueuedConnection);
}

}  // namespace tsk

#include "Application.h"

#include <QEvent>
#include <QMetaObject>
#include <memory>

#include "Accessible.h"
#include "Clipboard.h"
#include "ErrorBox.h"
#include "Exceptions.h"
#include "QtClipboard.h"
#include "Threads.h"

namespace tsk {

namespace {

// Runs the calls that painter threads queue for the main thread; the platform
// wakes it by posting an event, which is safe from any thread. The main
// thread's waits also get the application's events and its quit flag: a quit
// request seen meanwhile ends them, and Qt keeps it for its own loop.
class TMainThreadCalls : public QObject {
public:
    explicit TMainThreadCalls(QObject* parent) : QObject(parent) {
        SetMainThread();
        SetWakeMainThread([this] { QCoreApplication::postEvent(this, new QEvent(WakeEvent())); });
        QCoreApplication::instance()->installEventFilter(this);
        SetApplicationHooks({[] { QCoreApplication::processEvents(); }, [this] { return quitRequested_; }});
    }
    ~TMainThreadCalls() override {
        SetApplicationHooks({});
        SetWakeMainThread(nullptr);
    }

    bool event(QEvent* event) override {
        if (event->type() != WakeEvent()) return QObject::event(event);
        CheckSynchronize();
        return true;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) quitRequested_ = true;
        return false;
    }

private:
    static QEvent::Type WakeEvent() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    bool quitRequested_ = false;
};

// The silent abort stops an operation on purpose and is never shown.
bool IsAbort(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(ApplicationTitle);
    InstallAccessibleInterfaces();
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

void HandleException() {
    if (!IsAbort(std::current_exception())) ShowException(std::current_exception());
}

void HandleExceptionLater() {
    if (IsAbort(std::current_exception())) return;
    QMetaObject::invokeMethod(
        qApp, [error = std::current_exception()] { ShowException(error); }, Qt::QueuedConnection);
}

}  // namespace tsk

// The application object: Qt's, plus the event-loop boundary where exceptions
// that leave a handler end up in the error box, the pump for calls that other
// threads hand to the main thread, and Qt's clipboard behind the platform's.
#pragma once

#include <QApplication>
#include <exception>
#include <utility>

namespace tsk {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QObject* mainThreadCalls_;
};

// Shows the exception being handled in the error box; the program goes on.
void HandleException();
// The same, once the current event is done: for failures while painting,
// where a modal box would run an event loop inside the paint.
void HandleExceptionLater();

// Wraps a handler so that an exception leaving it is shown in the error box
// here, before it could unwind through Qt's frames (built without exception
// support, they would skip their own clean-up).
template <typename F>
auto Guarded(F handler) {
    return [handler = std::move(handler)](auto&&... args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (...) {
            HandleException();
        }
    };
}

}  // namespace tsk

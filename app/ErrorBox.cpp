#include "ErrorBox.h"

#include <QMessageBox>
#include <QString>

namespace tsk {

namespace {

TErrorBoxHandler& Handler() {
    static TErrorBoxHandler handler;
    return handler;
}

}  // namespace

std::string ErrorBoxText(const std::string& message) {
    // Compared as bytes: a UTF-8 sequence ends in a byte above '.' just as its
    // character sorts after '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

void ShowErrorBox(const std::string& message) {
    const std::string text = ErrorBoxText(message);
    if (Handler()) {
        Handler()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle), QString::fromUtf8(text),
                    QMessageBox::Ok);
    // Messages quote file names, which may look like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    } catch (...) {
        ShowErrorBox("Unknown exception");
    }
}

TErrorBoxHandler SetErrorBoxHandler(TErrorBoxHandler handler) {
    TErrorBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

}  // namespace tsk

// Helpers shared by the application's tests.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <string>
#include <vector>

#include "ErrorBox.h"
#include "tskview.h"

namespace tsk::test {

// Answers the error box instead of a person, keeping the texts it was shown.
class TErrorBoxRecorder {
public:
    TErrorBoxRecorder() {
        previous_ = SetErrorBoxHandler([this](const std::string& text) { Texts.push_back(text); });
    }
    ~TErrorBoxRecorder() { SetErrorBoxHandler(std::move(previous_)); }
    std::vector<std::string> Texts;

private:
    TErrorBoxHandler previous_;
};

// A main window that counts the calls of the list's click handler. Packages
// that are no cabinets end each open in the error box, recorded here.
class TCountingForm : public TForm1 {
public:
    int Clicks = 0;
    TErrorBoxRecorder Box;
    void theme_listClick() override {
        ++Clicks;
        TForm1::theme_listClick();
    }
};

// The mouse moving over a control, by default with no button down, delivered
// as the window system delivers it: to the control, then up to its parents
// as far as Qt passes it on.
inline void MoveOver(QWidget* control, Qt::MouseButtons buttons = Qt::NoButton) {
    QWidget* target = control;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) target = area->viewport();
    const QPointF at(1, 1);
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

}  // namespace tsk::test

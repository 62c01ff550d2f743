// The small controls the form is built from, where Qt's own differ from the
// toolkit's in a way the form relies on: panels with a bevel and a caption, a
// list box that reports selection changes made by the user as clicks, and
// event bindings by key code.
#pragma once

#include <QFrame>
#include <QListWidget>
#include <functional>

class QKeyEvent;

namespace tsk {

class TPanel : public QFrame {
public:
    // A raised bevel unless bevel is false.
    TPanel(QWidget* parent, const QString& caption, bool bevel = true);

    QString Caption;
    void SetColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A single-selection list box. Clicking an item, and every change of the
// selection by the user's keys or mouse, raises OnClick; changing ItemIndex
// from code does not. Ctrl, Shift and Alt change nothing about keys and
// clicks, and once an item is selected the user cannot leave the list
// without a selection.
class TListBox : public QListWidget {
public:
    explicit TListBox(QWidget* parent);

    int ItemIndex() const;  // the selected row, -1 when none
    void SetItemIndex(int index);
    int Count() const { return count(); }
    void AddItem(const std::string& name);  // a file name, kept byte for byte
    std::string ItemName(int index) const;

    std::function<void()> OnClick;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void ClickIfChanged(int before);
};

// The toolkit's key code of a key (8 Backspace, 13 Enter, 32 Space, 35 End,
// 36 Home, ...); 0 for keys without one.
int VirtualKey(const QKeyEvent& event);

// Calls handler when the mouse moves over the control, buttons up or down;
// the control handles the movement as usual as well.
void BindMouseMove(QWidget* control, std::function<void()> handler);
// Calls handler with the key code when a key is released in the control; the
// repeats of a key held down are not releases.
void BindKeyUp(QWidget* control, std::function<void(int key)> handler);
// Calls handler with each event before the control has it; an event the
// handler returns true for goes no further.
void BindEvents(QWidget* control, std::function<bool(QEvent* event)> handler);
// Removes every binding made on root and the controls inside it.
void UnbindEvents(QWidget* root);
// Calls handler for the keys that ask for a context menu, Shift+F10 and the
// Menu key, pressed in the control; the control does not see them.
void BindContextMenuKeys(QWidget* control, std::function<void()> handler);

}  // namespace tsk

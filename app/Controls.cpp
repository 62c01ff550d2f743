#include "Controls.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <utility>

#include "Application.h"

namespace tsk {

TPanel::TPanel(QWidget* parent, const QString& caption, bool bevel) : QFrame(parent), Caption(caption) {
    setFrameStyle(bevel ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
    setLineWidth(1);
}

void TPanel::SetColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, Caption);
}

namespace {

constexpr int kItemHeight = 13;

class TFixedHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(kItemHeight);
        return size;
    }
};

// The file name's own bytes: a name that is not valid UTF-8 still opens.
constexpr int kNameRole = Qt::UserRole;

}  // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true);
    setItemDelegate(new TFixedHeightDelegate(this));
}

int TListBox::ItemIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TListBox::SetItemIndex(int index) {
    if (index < 0 || index >= count()) {
        clearSelection();
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(index));
}

void TListBox::AddItem(const std::string& name) {
    auto* item = new QListWidgetItem(QFile::decodeName(QByteArray::fromStdString(name)), this);
    item->setData(kNameRole, QByteArray::fromStdString(name));
}

std::string TListBox::ItemName(int index) const {
    const QListWidgetItem* entry = item(index);
    return entry ? entry->data(kNameRole).toByteArray().toStdString() : std::string();
}

void TListBox::ClickIfChanged(int before) {
    if (ItemIndex() != before && OnClick) OnClick();
}

// Qt's single selection deselects the selected item on Ctrl+click, Ctrl+Space
// and Ctrl+Home on the first item, and clears it on a click beside the items;
// here every action on an item selects it and any other selects nothing.
QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index, const QEvent*) const {
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    const int before = ItemIndex();
    // A list box of one selection does not select on Space, whatever the
    // modifiers; the character only looks for an item starting with it, as
    // any typed character does.
    if (event->key() == Qt::Key_Space) keyboardSearch(QStringLiteral(" "));
    // With nothing selected, the key-up step alone selects the first item
    // and opens it: moving there here as well would open it twice.
    else if (event->key() == Qt::Key_Home && before < 0)
        event->accept();
    // Qt makes the first item current without selecting it, and would move
    // on from there; a list box with nothing selected starts at the first.
    else if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && before < 0 && count() > 0)
        SetItemIndex(0);
    else
        QListWidget::keyPressEvent(event);
    ClickIfChanged(before);
}

void TListBox::mousePressEvent(QMouseEvent* event) {
    // Only the left button selects; a right click leaves the selection, and
    // with it the package shown, alone.
    if (event->button() != Qt::LeftButton) return;
    QListWidget::mousePressEvent(event);
    // A click raises the event even on the item already selected: the user
    // asks to open it again.
    if (itemAt(event->position().toPoint()) && OnClick) OnClick();
}

// The second press of a double click is a click like the first.
void TListBox::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TListBox::mouseMoveEvent(QMouseEvent* event) {
    const int before = ItemIndex();
    QListWidget::mouseMoveEvent(event);
    if (event->buttons() & Qt::LeftButton) ClickIfChanged(before);
}

int VirtualKey(const QKeyEvent& event) {
    static constexpr std::pair<int, int> kCodes[] = {
        {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},    {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},
        {Qt::Key_Escape, 27},   {Qt::Key_Space, 32}, {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34},
        {Qt::Key_End, 35},      {Qt::Key_Home, 36},  {Qt::Key_Left, 37},   {Qt::Key_Up, 38},
        {Qt::Key_Right, 39},    {Qt::Key_Down, 40},  {Qt::Key_Insert, 45}, {Qt::Key_Delete, 46},
    };
    const int key = event.key();
    for (const auto& [qt, code] : kCodes) {
        if (key == qt) return code;
    }
    // Letters and digits have their upper-case character as code.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
    return 0;
}

namespace {

class TEventBinding : public QObject {
public:
    TEventBinding(QObject* parent, std::function<bool(QEvent*)> handler)
        : QObject(parent), handler_(std::move(handler)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        try {
            return handler_(event);
        } catch (...) {
            HandleException();
        }
        return false;
    }

private:
    std::function<bool(QEvent*)> handler_;
};

bool AsksForContextMenu(const QKeyEvent& key) {
    return key.key() == Qt::Key_Menu || (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
}

}  // namespace

void BindMouseMove(QWidget* control, std::function<void()> handler) {
    // A scrolled control receives the mouse through its viewport.
    QWidget* target = control;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) target = area->viewport();
    target->setMouseTracking(true);
    target->installEventFilter(new TEventBinding(control, [handler = std::move(handler)](QEvent* event) {
        if (event->type() == QEvent::MouseMove) handler();
        return false;
    }));
}

void BindKeyUp(QWidget* control, std::function<void(int key)> handler) {
    control->installEventFilter(new TEventBinding(control, [handler = std::move(handler)](QEvent* event) {
        if (event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) handler(VirtualKey(*key));
        return false;
    }));
}

void BindEvents(QWidget* control, std::function<bool(QEvent* event)> handler) {
    control->installEventFilter(new TEventBinding(control, std::move(handler)));
}

void UnbindEvents(QWidget* root) {
    // A binding has no meta-object of its own, so it is told apart by its type.
    for (QObject* child : root->findChildren<QObject*>())
        if (auto* binding = dynamic_cast<TEventBinding*>(child)) delete binding;
}

void BindContextMenuKeys(QWidget* control, std::function<void()> handler) {
    BindEvents(control, [handler = std::move(handler)](QEvent* event) {
        // The window system may turn the Menu key into a context menu event
        // of its own; either way the menu opens once.
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            handler();
            return true;
        }
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
            AsksForContextMenu(*static_cast<QKeyEvent*>(event))) {
            if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) handler();
            return true;
        }
        return false;
    });
}

}  // namespace tsk

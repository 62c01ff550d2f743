/*
 * Runs the Save As file dialog. Execute asks either the handler set through SetSaveDialogHandler
 * or, when none is set, a modal QFileDialog. It then adds DefaultExt to a name typed without an
 * extension. Filter starts as SaveDialogFilter's text and is turned into Qt's name filters when
 * the modal dialog opens.
 */
#include "SaveDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <QWidget>

#include "SaveAs.h"

namespace tsk {

namespace {

// A function's static, so every dialog and SetSaveDialogHandler share one handler.
TSaveDialogHandler& Handler() {
    static TSaveDialogHandler handler;
    return handler;
}

// "Description|*.a;*.b|..." as Qt's "Description (*.a *.b)" entries.
QStringList NameFilters(const std::string& filter) {
    const QStringList parts = QString::fromUtf8(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in pairs, so a trailing description without patterns is dropped: "A|*.a|B"
    // gives only "A (*.a)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

std::optional<std::string> AskPerson(QWidget* parent, const TSaveDialog& dialog) {
    QFileDialog box(parent);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setOption(QFileDialog::DontConfirmOverwrite);
    box.setNameFilters(NameFilters(dialog.Filter));
    if (!dialog.FileName.empty()) box.selectFile(QFile::decodeName(QByteArray::fromStdString(dialog.FileName)));
    // Cancel, or acceptance with no file selected, answers nothing.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
    return QFile::encodeName(box.selectedFiles().constFirst()).toStdString();
}

}  // namespace

TSaveDialog::TSaveDialog(QWidget* parent) : QObject(parent), Filter(SaveDialogFilter()), parent_(parent) {
    setObjectName(QStringLiteral("savepicture"));
}

bool TSaveDialog::Execute() {
    const std::optional<std::string> typed = Handler() ? Handler()(*this) : AskPerson(parent_, *this);
    // An empty answer counts as a cancel.
    if (!typed || typed->empty()) return false;
    FileName = WithDefaultExtension(*typed, DefaultExt);
    return true;
}

std::string WithDefaultExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" with "gif" gives "a.b/c.gif".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension || extension.empty() ? name : name + "." + extension;
}

TSaveDialogHandler SetSaveDialogHandler(TSaveDialogHandler handler) {
    // The old handler is moved out before the new one takes the slot.
    TSaveDialogHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

}  // namespace tsk

// The save-file dialog of the Save As menu, and the seam through which tests
// answer it without a modal window.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace tsk {

class TSaveDialog : public QObject {
public:
    explicit TSaveDialog(QWidget* parent);

    // Descriptions and patterns separated by '|': "GIF Image|*.gif|...".
    std::string Filter;
    // Appended, after a dot, to a name chosen without an extension.
    std::string DefaultExt;
    // Proposed when the dialog opens; the chosen name after Execute.
    std::string FileName;

    // Asks for a file name: true with FileName set when one was chosen,
    // false on cancel. An existing file is replaced without a question.
    bool Execute();

private:
    QWidget* parent_;
};

// name with "." + extension appended when its last component has none.
std::string WithDefaultExtension(const std::string& name, const std::string& extension);

// Replaces the dialog with a call that sees it (filter, default extension,
// proposed name) and answers the name as typed, or nothing to cancel; returns
// the previous one. An empty function restores the modal dialog.
using TSaveDialogHandler = std::function<std::optional<std::string>(const TSaveDialog& dialog)>;
TSaveDialogHandler SetSaveDialogHandler(TSaveDialogHandler handler);

}  // namespace tsk

// The folder dialog: created with the application and never shown; nothing
// opens it or reads its result.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tsk {

class TShellTreeView;

class Tdir_form : public QDialog {
public:
    explicit Tdir_form(QWidget* parent = nullptr);

    TShellTreeView* ShellTreeView1;  // the folders to choose from
    QLineEdit* Edit1;                // the path of the folder selected in the tree
    QPushButton* Button1;            // "OK": closes the dialog
    QPushButton* Button2;            // "Cancel": closes the dialog

    void ShellTreeView1Change();
    void Button1Click();
    void Button2Click();
};

}  // namespace tsk

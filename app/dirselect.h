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

    TShellTreeView* ShellTreeView1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;

    void ShellTreeView1Change();
    void Button1Click();
    void Button2Click();
};

}  // namespace tsk

// The main window: the folder and theme-list column on the left, the preview
// of the selected theme package on the right.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "Graphics.h"
#include "SaveAs.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace tsk {

class TImage;
class TListBox;
class TPanel;
class TSaveDialog;
class TShellTreeView;

// 1 while the Start-menu overlay is switched on, else 0.
extern int32_t StartMenuOverlayOn;
// The folder whose packages the list shows, exactly as it was obtained.
extern std::string CurrentThemeFolder;

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);

    // Controls, in the form's order.
    TPanel* Panel3;
    TShellTreeView* tree;
    QPushButton* Button4;
    TPanel* Panel4;
    TListBox* theme_list;
    QPushButton* Button3;
    QPushButton* Button2;
    QCheckBox* CheckBox1;
    TPanel* Panel2;
    QLineEdit* dir;
    QPushButton* Button1;
    TPanel* Panel5;
    QLabel* theme_name;
    TPanel* Panel1;
    TImage* Image1;
    TImage* Image2;

    QMenu* PopupMenu1;
    QMenu* SaveAs1;
    QAction* JPEG1;
    QAction* GIF1;
    QAction* BMP1;
    QAction* PNG1;
    TSaveDialog* savepicture;

    void FormCreate();
    void FormShow();
    void CheckBox1Click();
    void Image1MouseMove();
    void Panel5MouseMove();
    void treeClick();
    void Button4Click();
    void dirKeyUp(int Key);
    void Button1Click();
    void theme_listKeyUp(int Key);
    virtual void theme_listClick();
    void JPEG1Click();
    void GIF1Click();
    void BMP1Click();
    void PNG1Click();

    // A path given at start-up (a file manager's "Open with", a shell): a
    // folder is listed as if typed into the path box; a package is listed
    // with its folder's and opened as if clicked.
    void OpenPath(const std::string& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ListThemes(const std::string& source, bool fromTree);
    void SaveShownPictureAs(TSaveAsFormat format);
};

// The top-left corner that centres a window of the given outer size on the
// screen; a window larger than the screen gets negative coordinates.
TPoint CentredPosition(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

}  // namespace tsk

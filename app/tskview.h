// The main window: the folder and theme-list column on the left, the preview
// of the selected theme package on the right.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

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

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, in the form's order.
    TPanel* Panel3;        // folder pane: shown at start and after "..."
    TShellTreeView* tree;  // the folders to choose from; a click only selects
    QPushButton* Button4;  // "OK": lists the folder selected in the tree
    TPanel* Panel4;        // theme list pane, in Panel3's place after a listing
    TListBox* theme_list;  // the packages in CurrentThemeFolder; selecting one opens it
    QPushButton* Button3;  // "<<": hidden, no action
    QPushButton* Button2;  // ">>": the default button; hidden, no action
    QCheckBox* CheckBox1;  // switches the Start-menu overlay on and off
    TPanel* Panel2;        // path strip above both panes
    QLineEdit* dir;        // path box: Enter lists the folder typed
    QPushButton* Button1;  // "...": back to the folder pane, at the typed folder
    TPanel* Panel5;        // preview pane
    QLabel* theme_name;    // the name of the package last selected
    TPanel* Panel1;        // the handheld's black 240 x 320 screen
    TImage* Image1;        // the Today picture, centred
    TImage* Image2;        // the Start-menu picture, laid over Image1 on hover

    QMenu* PopupMenu1;  // both images' popup menu
    QMenu* SaveAs1;     // "Save As" the Today picture, in one of four formats
    QAction* JPEG1;
    QAction* GIF1;
    QAction* BMP1;
    QAction* PNG1;
    TSaveDialog* savepicture;  // asks where to save

    // 1 while the Start-menu overlay is switched on, else 0.
    int32_t StartMenuOverlayOn = 0;
    // The folder whose packages the list shows, exactly as it was obtained.
    std::string CurrentThemeFolder;

    void FormCreate();
    void FormShow();
    void CheckBox1Click();
    void Image1MouseMove();
    void Panel5MouseMove();
    void Button4Click();
    void dirKeyUp(int Key);
    void Button1Click();
    void theme_listKeyUp(int Key);
    virtual void theme_listClick();
    void JPEG1Click();
    void GIF1Click();
    void BMP1Click();
    void PNG1Click();

    // Enables "Save As" only while the preview shows a picture: saving
    // nothing would leave an empty file under the chosen name.
    void UpdateSaveAs();
    // The preview's popup menu, opened from the keyboard (Shift+F10, the Menu
    // key) where the focus can be: the list and the check box.
    void PopupAtPreview();

    // A path given at start-up (a file manager's "Open with", a shell): a
    // folder is listed as if typed into the path box; a package is listed
    // with its folder's and opened as if clicked.
    void OpenPath(const std::string& path);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CentreOnScreen();
    void ListThemes(const std::string& source, bool fromTree);
    void SaveShownPictureAs(TSaveAsFormat format);
    // The Today picture, nullptr when none (or an empty one) is shown.
    const TGraphic* ShownPicture() const;
    // What a screen reader is told the preview holds: the package's Today
    // picture, or that there is none and why (problem: the failure that ended
    // the opening, empty when there was none).
    void DescribePreview(const QString& package, const QString& problem);
    // The overlay for keyboard users: shown when the check box is ticked by
    // a key or reached by one while ticked, as hovering the preview shows it.
    void ShowOverlayFromKeyboard();
    void FolderTreeKey(int key);

    bool keyboardToggle_ = false;  // the check box's next toggle comes from a key
    bool overlayByKeyboard_ = false;

    // From a show to the first paint: a window manager may frame the window
    // meanwhile, and its outer size is known only then.
    bool centreWhenFramed_ = false;
};

}  // namespace tsk

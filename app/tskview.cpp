#include "tskview.h"

#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <filesystem>
#include <utility>

#include "Application.h"
#include "Controls.h"
#include "FolderTree.h"
#include "Geometry.h"
#include "ImageControl.h"
#include "OS.h"
#include "SaveDialog.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"

namespace tsk {

namespace {

constexpr int kClientWidth = 505, kClientHeight = 349;
constexpr int kEnterKey = 13, kBackspaceKey = 8, kSpaceKey = 32, kEndKey = 35, kHomeKey = 36;

template <typename T>
T* Place(T* control, const char* name, int left, int top, int width, int height) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
    return Place(new QPushButton(QString::fromUtf8(text), parent), name, left, top, width, height);
}

TPanel* Panel(QWidget* parent, const char* name, int left, int top, int width, int height, bool bevel = true) {
    return Place(new TPanel(parent, QString::fromLatin1(name), bevel), name, left, top, width, height);
}

// Menu items can be highlighted while disabled, as on other desktops: a
// screen reader then announces a disabled item, which keys otherwise skip
// in silence.
class TMenuStyle : public QProxyStyle {
public:
    explicit TMenuStyle(QObject* owner) { setParent(owner); }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

std::string Text(const QLineEdit* edit) { return QFile::encodeName(edit->text()).toStdString(); }

void Describe(QWidget* control, const QString& name, const QString& description) {
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

// The last name with the chosen format's extension: the dialog proposes it,
// and Enter must not write GIF data under a ".jpg" name. A picture
// format's extension is replaced, any other kept and the new one added.
std::string ProposedName(const std::string& last, const TSaveAsTarget& target) {
    if (last.empty()) return last;
    const size_t slash = last.rfind('/'), dot = last.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExtension && SaveAsTargetOfExtension(last.substr(dot + 1)))
        return last.substr(0, dot + 1) + target.DefaultExt;
    return last + "." + target.DefaultExt;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvanta Theme Viewer v1.0"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    // The designed font is 8 points at 96 pixels per inch: 11 pixels high.
    QFont face = font();
    face.setPixelSize(11);
    setFont(face);

    Panel3 = Panel(this, "Panel3", 0, 41, 249, 308);
    tree = Place(new TShellTreeView(Panel3), "tree", 8, 11, 233, 262);
    Button4 = Button(Panel3, "Button4", "OK", 166, 277, 75, 25);

    Panel4 = Panel(this, "Panel4", 0, 41, 249, 308);
    Panel4->hide();
    theme_list = Place(new TListBox(Panel4), "theme_list", 8, 11, 233, 262);
    Button3 = Button(Panel4, "Button3", "<<", 152, 256, 41, 41);
    Button3->hide();
    Button2 = Button(Panel4, "Button2", ">>", 200, 256, 41, 41);
    Button2->hide();
    Button2->setDefault(true);
    CheckBox1 = Place(new QCheckBox(QStringLiteral("View \"Start Menu\" Image"), Panel4), "CheckBox1", 8, 280, 233, 17);

    Panel2 = Panel(this, "Panel2", 0, 0, 249, 41);
    dir = Place(new QLineEdit(Panel2), "dir", 8, 8, 201, 21);
    Button1 = Button(Panel2, "Button1", "...", 216, 8, 25, 21);

    Panel5 = Panel(this, "Panel5", 249, 0, 256, 349);
    theme_name = Place(new QLabel(Panel5), "theme_name", 7, 8, 241, 13);
    theme_name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A file name, never markup: "<i>x.tsk" is shown as typed.
    theme_name->setTextFormat(Qt::PlainText);
    Panel1 = Panel(Panel5, "Panel1", 8, 24, 240, 320, false);
    Panel1->SetColor(Qt::black);
    Image1 = Place(new TImage(Panel1, true), "Image1", 0, 0, 240, 320);
    // Created after Image1, so stacked above it.
    Image2 = Place(new TImage(Panel1, false), "Image2", 0, 26, 152, 287);
    Image2->SetUnderlay(Image1);
    Image2->hide();
    // Screen readers follow the order of the children: the panes as the eye
    // reads the window (path strip, list or tree, preview), not as created.
    // They do not overlap, so the stacking this also changes shows nothing.
    Panel4->raise();
    Panel3->raise();
    Panel5->raise();

    PopupMenu1 = new QMenu(this);
    // Owned by the form, so that it outlives the menu's destruction.
    PopupMenu1->setStyle(new TMenuStyle(this));
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    SaveAs1 = PopupMenu1->addMenu(QStringLiteral("Save As"));
    SaveAs1->setObjectName(QStringLiteral("SaveAs1"));
    JPEG1 = SaveAs1->addAction(QStringLiteral("JPEG"));
    GIF1 = SaveAs1->addAction(QStringLiteral("GIF"));
    BMP1 = SaveAs1->addAction(QStringLiteral("BMP"));
    PNG1 = SaveAs1->addAction(QStringLiteral("PNG"));
    JPEG1->setObjectName(QStringLiteral("JPEG1"));
    GIF1->setObjectName(QStringLiteral("GIF1"));
    BMP1->setObjectName(QStringLiteral("BMP1"));
    PNG1->setObjectName(QStringLiteral("PNG1"));
    savepicture = new TSaveDialog(this);
    Image1->PopupMenu = PopupMenu1;
    Image2->PopupMenu = PopupMenu1;

    setTabOrder(dir, Button1);
    setTabOrder(Button1, tree);
    setTabOrder(tree, Button4);
    setTabOrder(Button4, theme_list);
    setTabOrder(theme_list, Button3);
    setTabOrder(Button3, Button2);
    setTabOrder(Button2, CheckBox1);

    Describe(Panel2, QStringLiteral("Folder"), QStringLiteral("Where the theme folder is typed or chosen"));
    Describe(dir, QStringLiteral("Theme folder"),
             QStringLiteral("The folder whose theme packages are listed: type its path and press Enter"));
    Describe(Button1, QStringLiteral("Choose folder"), QStringLiteral("Shows the folder tree at the typed folder"));
    Describe(Panel3, QStringLiteral("Folder tree pane"), QStringLiteral("Choosing the folder to list"));
    Describe(tree, QStringLiteral("Folders"),
             QStringLiteral("Enter or OK lists the theme packages of the selected folder; Escape goes back to "
                            "the list without changing the folder"));
    Describe(Button4, QStringLiteral("OK"), QStringLiteral("Lists the theme packages of the selected folder"));
    Describe(Panel4, QStringLiteral("Theme list pane"), QStringLiteral("The theme packages of the folder"));
    Describe(theme_list, QStringLiteral("Theme packages"),
             QStringLiteral("Selecting a package shows its pictures; Space and Backspace step, Shift+F10 or the "
                            "Menu key offers to save the Today picture"));
    Describe(Button3, QStringLiteral("Previous"), QStringLiteral("Not in use"));
    Describe(Button2, QStringLiteral("Next"), QStringLiteral("Not in use"));
    Describe(CheckBox1, CheckBox1->text(),
             QStringLiteral("While ticked, the Start-menu picture is laid over the preview when the mouse is over "
                            "the preview or this box has the keyboard focus"));
    Describe(Panel5, QStringLiteral("Preview pane"), QStringLiteral("The selected theme package's pictures"));
    // Its text is its name: a screen reader then says which package is shown.
    theme_name->setAccessibleDescription(QStringLiteral("The name of the selected theme package"));
    Describe(Panel1, QStringLiteral("Handheld screen"), QStringLiteral("240 x 320 pixels, as the handheld shows them"));
    DescribePreview(QString(), QString());
    Image2->setAccessibleDescription(
        QStringLiteral("Laid over the Today picture while the Start-menu overlay is switched on"));

    connect(Button4, &QPushButton::clicked, this, Guarded([this](bool) { Button4Click(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(); }));
    connect(CheckBox1, &QCheckBox::toggled, this, Guarded([this](bool) {
                CheckBox1Click();
                if (std::exchange(keyboardToggle_, false) && StartMenuOverlayOn == 1) ShowOverlayFromKeyboard();
            }));
    theme_list->OnClick = Guarded([this] { theme_listClick(); });
    connect(JPEG1, &QAction::triggered, this, Guarded([this](bool) { JPEG1Click(); }));
    connect(GIF1, &QAction::triggered, this, Guarded([this](bool) { GIF1Click(); }));
    connect(BMP1, &QAction::triggered, this, Guarded([this](bool) { BMP1Click(); }));
    connect(PNG1, &QAction::triggered, this, Guarded([this](bool) { PNG1Click(); }));
    BindKeyUp(theme_list, [this](int key) { theme_listKeyUp(key); });
    BindKeyUp(dir, [this](int key) { dirKeyUp(key); });
    BindMouseMove(Image1, [this] { Image1MouseMove(); });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateSaveAs(); });
    for (QWidget* control : {static_cast<QWidget*>(theme_list), static_cast<QWidget*>(CheckBox1)})
        BindContextMenuKeys(control, Guarded([this] { PopupAtPreview(); }));
    BindEvents(tree, [this](QEvent* event) {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
        Guarded([this, key] { FolderTreeKey(key); })();
        return true;
    });
    BindEvents(CheckBox1, [this](QEvent* event) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) keyboardToggle_ = true;
            break;
        case QEvent::MouseButtonPress: keyboardToggle_ = false; break;
        case QEvent::FocusIn:
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason && StartMenuOverlayOn == 1)
                ShowOverlayFromKeyboard();
            break;
        case QEvent::FocusOut:
            keyboardToggle_ = false;
            if (overlayByKeyboard_) Panel5MouseMove();
            break;
        default: break;
        }
        return false;
    });
    for (QWidget* control :
         {static_cast<QWidget*>(Panel2), static_cast<QWidget*>(dir), static_cast<QWidget*>(Button1),
          static_cast<QWidget*>(Panel4), static_cast<QWidget*>(theme_list), static_cast<QWidget*>(Button3),
          static_cast<QWidget*>(Button2), static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(Panel5)})
        BindMouseMove(control, [this] { Panel5MouseMove(); });

    FormCreate();
}

// The controls outlive this body: a focus change while they are destroyed
// must not reach handlers that use the form's members.
TForm1::~TForm1() { UnbindEvents(this); }

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring from the task bar is the window system's show, not the form's.
    if (!event->spontaneous()) FormShow();
}

void TForm1::FormCreate() { StartMenuOverlayOn = 0; }

void TForm1::FormShow() {
    CentreOnScreen();
    centreWhenFramed_ = true;
}

// A window manager frames the window between its show and its first paint,
// and may move it; centred again then with the outer size it has. Without
// one the first position stays.
bool TForm1::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (!centreWhenFramed_ || (event->type() != QEvent::Paint && event->type() != QEvent::Move)) return handled;
    const bool framed = frameGeometry() != geometry();
    if (event->type() == QEvent::Paint || framed) {
        centreWhenFramed_ = false;
        if (framed) CentreOnScreen();
    }
    return handled;
}

void TForm1::CentreOnScreen() {
    const QSize screenSize = screen()->geometry().size();
    const QSize outer = frameGeometry().size();
    const TPoint p = CentredPosition(screenSize.width(), screenSize.height(), outer.width(), outer.height());
    move(p.x, p.y);
}

void TForm1::CheckBox1Click() { StartMenuOverlayOn = StartMenuOverlayOn == 0 ? 1 : 0; }

void TForm1::Image1MouseMove() {
    if (StartMenuOverlayOn == 1) {
        Image2->setVisible(true);
        overlayByKeyboard_ = false;
    }
}

void TForm1::Panel5MouseMove() {
    Image2->setVisible(false);
    overlayByKeyboard_ = false;
}

void TForm1::ShowOverlayFromKeyboard() {
    if (Image2->isVisible()) return;
    Image2->setVisible(true);
    overlayByKeyboard_ = true;
}

void TForm1::FolderTreeKey(int key) {
    if (key != Qt::Key_Escape) {
        Button4Click();
        // Where a click on "OK" leaves the focus; else Qt would pass it from
        // the hidden tree to the path box, whose text the next key replaces.
        if (Panel4->isVisible()) theme_list->setFocus();
        return;
    }
    // Back to the list, as it was, when there is one.
    if (theme_list->Count() == 0) return;
    Panel3->setVisible(false);
    Panel4->setVisible(true);
    theme_list->setFocus();
}

const TGraphic* TForm1::ShownPicture() const {
    const TGraphic* shown = Image1->Picture().Graphic();
    return shown && !shown->Empty() ? shown : nullptr;
}

void TForm1::UpdateSaveAs() { SaveAs1->menuAction()->setEnabled(ShownPicture() != nullptr); }

void TForm1::PopupAtPreview() {
    PopupMenu1->popup(Image1->mapToGlobal(QPoint(Image1->width() / 2, Image1->height() / 2)));
    // Highlighted even when disabled: a screen reader announces it, where an
    // unhighlighted menu is only an unnamed popup until Down.
    PopupMenu1->setActiveAction(SaveAs1->menuAction());
}

void TForm1::DescribePreview(const QString& package, const QString& problem) {
    Image2->setAccessibleName(package.isEmpty() ? QStringLiteral("Start-menu picture")
                                                : QStringLiteral("Start-menu picture of ") + package);
    if (package.isEmpty()) {
        Describe(Image1, QStringLiteral("Today picture"), QStringLiteral("No theme package selected"));
    } else if (ShownPicture()) {
        Describe(Image1, QStringLiteral("Today picture of ") + package,
                 QStringLiteral("Shown at its own size, centred on the handheld screen; its menu saves it as JPEG, "
                                "GIF, BMP or PNG"));
    } else {
        Describe(Image1, QStringLiteral("No Today picture of ") + package,
                 problem.isEmpty() ? QStringLiteral("Not shown: its format is none of GIF, JPEG, BMP and PNG")
                                   : QStringLiteral("Not shown: ") + problem);
    }
}

void TForm1::Button4Click() { ListThemes(tree->Path(), true); }

void TForm1::dirKeyUp(int Key) {
    if (Key == kEnterKey) ListThemes(Text(dir), false);
}

void TForm1::Button1Click() {
    Panel4->setVisible(false);
    Panel3->setVisible(true);
    // The folder is chosen there next, and Escape there goes back.
    tree->setFocus();
    if (!dir->text().isEmpty()) tree->SetPath(Text(dir));
}

void TForm1::ListThemes(const std::string& source, bool fromTree) {
    if (source.empty()) return;
    const std::vector<TSearchRec> found = FindFiles(source, "*.tsk");
    if (found.empty()) return;
    CurrentThemeFolder = source;
    if (fromTree) dir->setText(QFile::decodeName(QByteArray::fromStdString(source)));
    theme_list->clear();
    for (const TSearchRec& entry : found) theme_list->AddItem(entry.Name);
    Panel3->setVisible(false);
    Panel4->setVisible(true);
}

void TForm1::OpenPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path full = fs::absolute(fs::path(path), error).lexically_normal();
    if (!full.has_filename()) full = full.parent_path();  // "folder/" names the folder
    if (error || !fs::exists(full, error)) throw Exception("No theme package or folder at \"" + path + "\"");
    const bool folder = fs::is_directory(full, error);
    const std::string listed = folder ? full.string() : full.parent_path().string();
    dir->setText(QFile::decodeName(QByteArray::fromStdString(listed)));
    ListThemes(listed, false);
    if (folder) return;
    const std::string name = full.filename().string();
    for (int i = 0; i < theme_list->Count(); ++i) {
        if (theme_list->ItemName(i) == name) {
            theme_list->SetItemIndex(i);
            theme_listClick();
            return;
        }
    }
    throw Exception("\"" + path + "\" is not a theme package (*.tsk)");
}

void TForm1::theme_listKeyUp(int Key) {
    const int index = theme_list->ItemIndex(), count = theme_list->Count();
    int next;
    switch (Key) {
    case kBackspaceKey:
        if (index <= 0) return;
        next = index - 1;
        break;
    case kSpaceKey:
        if (index >= count - 1) return;
        next = index + 1;
        break;
    case kEndKey: next = count - 1; break;
    case kHomeKey: next = 0; break;
    default: return;
    }
    // Setting the index from code raises no click, so the step opens the
    // package itself.
    theme_list->SetItemIndex(next);
    theme_listClick();
}

// Unpacks the selected package and shows its pictures. Nothing is caught: the
// first failure reaches the error box with the preview as far as it got.
void TForm1::theme_listClick() {
    const int index = theme_list->ItemIndex();
    const QListWidgetItem* item = theme_list->item(index);
    theme_name->setText(item ? item->text() : QString());
    if (!item) return;
    const QString package = item->text();
    // Whatever fails from here on, no picture of the package shown before
    // stands under this one's name.
    Image1->Picture().Assign(nullptr);
    Image2->Picture().Assign(nullptr);
    try {
        OpenThemePackage(JoinPath({CurrentThemeFolder, theme_list->ItemName(index)}), ViewerFolder(),
                         {.Today = &Image1->Picture(),
                          .StartMenu = &Image2->Picture(),
                          .SetTodayVisible = [this](bool visible) { Image1->setVisible(visible); },
                          .SetStartMenuVisible = [this](bool visible) { Image2->setVisible(visible); }});
    } catch (const std::exception& error) {
        DescribePreview(package, QString::fromUtf8(error.what()));
        throw;
    }
    DescribePreview(package, QString());
}

void TForm1::JPEG1Click() { SaveShownPictureAs(TSaveAsFormat::JPEG); }

void TForm1::GIF1Click() { SaveShownPictureAs(TSaveAsFormat::GIF); }

void TForm1::BMP1Click() { SaveShownPictureAs(TSaveAsFormat::BMP); }

void TForm1::PNG1Click() { SaveShownPictureAs(TSaveAsFormat::PNG); }

// Always the Today picture, whichever image the menu was opened on.
void TForm1::SaveShownPictureAs(TSaveAsFormat format) {
    if (!ShownPicture()) return;
    const TSaveAsTarget& target = SaveAsTarget(format);
    savepicture->DefaultExt = target.DefaultExt;
    savepicture->Filter = target.Filter;
    savepicture->FileName = ProposedName(savepicture->FileName, target);
    if (!savepicture->Execute()) return;
    const std::unique_ptr<TGraphic> saved =
        SaveShownPicture(Image1->Picture().Graphic(), target, savepicture->FileName);
    if (target.ShowsSaved) Image1->Picture().Assign(saved.get());
}

}  // namespace tsk

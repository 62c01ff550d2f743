// The main window as built: geometry, texts, states, stacking, keyboard order,
// the folder dialog, and the Start-menu overlay switch.
#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "Controls.h"
#include "FolderTree.h"
#include "Geometry.h"
#include "ImageControl.h"
#include "TestSupport.h"
#include "dirselect.h"

using namespace tsk;

namespace {

// One expected control, checked by CheckControls: the parent is matched by its object name, the
// rectangle is in the parent's coordinates, and the text is whatever TextOf reads for that kind of
// control.
struct ControlSpec {
    const char* name;
    const char* parent;
    int left, top, width, height;
    const char* text;  // button, check box, edit or label text; a panel's caption
    bool shown;        // shown when its parent is
};

// The casts are tried in order: button, line edit, label, then panel caption. Any other widget,
// such as the tree, the list or an image, yields an empty string, so its row expects "".
QString TextOf(const QWidget* control) {
    if (auto* b = qobject_cast<const QAbstractButton*>(control)) return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(control)) return e->text();
    if (auto* l = qobject_cast<const QLabel*>(control)) return l->text();
    if (auto* p = dynamic_cast<const TPanel*>(control)) return p->Caption;
    return {};
}

// Each QVERIFY or QCOMPARE that fails returns from this helper only. The failure is still
// recorded, but the calling test then goes on with its own later checks.
void CheckControls(const QWidget* form, const std::vector<ControlSpec>& specs) {
    for (const ControlSpec& s : specs) {
        // findChild searches all descendants, so a control nested two panels deep, such as Image1
        // in Panel1 in Panel5, is still found from the form.
        const auto* control = form->findChild<QWidget*>(s.name);
        QVERIFY2(control, s.name);
        QCOMPARE(control->parentWidget()->objectName(), QString(s.parent));
        QCOMPARE(control->geometry(), QRect(s.left, s.top, s.width, s.height));
        QCOMPARE(TextOf(control), QString::fromUtf8(s.text));
        // isHidden reads the control's own hide flag and not its ancestors', which is what "shown
        // when its parent is" needs. For example, Button3 is flagged hidden on its own, while
        // Panel4 is hidden separately.
        QVERIFY2(control->isHidden() != s.shown, s.name);
    }
}

// Whether a label interprets its text as rich text, as QLabel decides it.
bool ShownAsMarkup(const QLabel* label) {
    // Plain text is never markup. Rich text and Markdown always are. Auto text is decided by Qt's
    // own heuristic on the current text, so the answer depends on what the label holds at the time
    // of the call.
    return label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

}  // namespace

// Every slot builds its own TForm1 or dialog, so no state carries from one test to the next.
class FormTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlInPlace() {
        TForm1 form;
        QCOMPARE(form.windowTitle(), QString("Orvanta Theme Viewer v1.0"));
        // A minimum equal to the maximum fixes the window at 505 x 349, so it cannot be resized.
        // The absent maximize hint matches this.
        QCOMPARE(form.minimumSize(), QSize(505, 349));
        QCOMPARE(form.maximumSize(), QSize(505, 349));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

        // Panel3 and Panel4 share one rectangle, and Panel4 starts hidden, so the folder page
        // shows first. The widths add up: 249 + 256 = 505, and 41 + 308 = 349, so the panels tile
        // the form exactly.
        CheckControls(&form, {
                                 {"Panel3", "Form1", 0, 41, 249, 308, "Panel3", true},
                                 {"tree", "Panel3", 8, 11, 233, 262, "", true},
                                 {"Button4", "Panel3", 166, 277, 75, 25, "OK", true},
                                 {"Panel4", "Form1", 0, 41, 249, 308, "Panel4", false},
                                 {"theme_list", "Panel4", 8, 11, 233, 262, "", true},
                                 {"Button3", "Panel4", 152, 256, 41, 41, "<<", false},
                                 {"Button2", "Panel4", 200, 256, 41, 41, ">>", false},
                                 {"CheckBox1", "Panel4", 8, 280, 233, 17, "View \"Start Menu\" Image", true},
                                 {"Panel2", "Form1", 0, 0, 249, 41, "Panel2", true},
                                 {"dir", "Panel2", 8, 8, 201, 21, "", true},
                                 {"Button1", "Panel2", 216, 8, 25, 21, "...", true},
                                 {"Panel5", "Form1", 249, 0, 256, 349, "Panel5", true},
                                 {"theme_name", "Panel5", 7, 8, 241, 13, "", true},
                                 {"Panel1", "Panel5", 8, 24, 240, 320, "Panel1", true},
                                 {"Image1", "Panel1", 0, 0, 240, 320, "", true},
                                 {"Image2", "Panel1", 0, 26, 152, 287, "", false},
                             });

        // Button2, the ">>" button, is the default button among the form's buttons.
        QVERIFY(form.Button2->isDefault());
        QVERIFY(!form.CheckBox1->isChecked());
        QCOMPARE(form.theme_list->Count(), 0);
        QVERIFY(!form.Image1->Picture().Graphic());
        QVERIFY(!form.Image2->Picture().Graphic());
        // Panel1 has no bevel and is black; the others are raised.
        QCOMPARE(form.Panel1->frameShape(), QFrame::NoFrame);
        QCOMPARE(form.Panel1->palette().color(QPalette::Window), QColor(Qt::black));
        QCOMPARE(form.Panel5->frameShadow(), QFrame::Raised);
        // Image2 lies above Image1.
        const QObjectList stack = form.Panel1->children();
        QVERIFY(stack.indexOf(form.Image2) > stack.indexOf(form.Image1));
    }

    // Walks the whole focus chain once, from dir until it wraps back to dir. Widgets not in the
    // list, such as panels, images and the label, are skipped, and a second visit is ignored, so
    // seen holds the first-visit order.
    void keyboardOrder() {
        TForm1 form;
        const QStringList order{"dir", "Button1", "tree", "Button4", "theme_list", "Button3", "Button2", "CheckBox1"};
        QStringList seen;
        QWidget* w = form.dir;
        // The loop is a do-while so that dir itself is recorded before the wrap-around test
        // compares against it.
        do {
            if (order.contains(w->objectName()) && !seen.contains(w->objectName())) seen << w->objectName();
            w = w->nextInFocusChain();
        } while (w != form.dir);
        QCOMPARE(seen, order);
    }

    void popupMenuOnBothImages() {
        TForm1 form;
        QCOMPARE(form.Image1->PopupMenu, form.PopupMenu1);
        QCOMPARE(form.Image2->PopupMenu, form.PopupMenu1);
        // Both images share this one menu. Its single top entry opens the SaveAs1 submenu, which
        // lists the four formats in this order.
        const QList<QAction*> top = form.PopupMenu1->actions();
        QCOMPARE(top.size(), 1);
        QCOMPARE(top[0]->text(), QString("Save As"));
        QCOMPARE(top[0]->menu(), form.SaveAs1);
        QStringList items;
        for (const QAction* a : form.SaveAs1->actions()) items << a->text();
        QCOMPARE(items, (QStringList{"JPEG", "GIF", "BMP", "PNG"}));
    }

    void showCentresTheWindow() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QSize screen = form.screen()->geometry().size();
        const QSize outer = form.frameGeometry().size();
        // The frame size is used, so the title bar and borders count in the centring. The whole
        // screen geometry is used, not the available area.
        const TPoint p = CentredPosition(screen.width(), screen.height(), outer.width(), outer.height());
        QCOMPARE(form.frameGeometry().topLeft(), QPoint(p.x, p.y));
    }

    // File names and messages are text, never markup: a package named
    // "<i>x.tsk" is not shown in italics, and "<img src=...>" loads nothing.
    void namesAndMessagesShownLiterally() {
        // The package is an empty file, and the temporary directory is removed when dir goes out
        // of scope at the end of the test.
        QTemporaryDir dir;
        const QString name = "<i>x.tsk";
        QFile package(dir.path() + "/" + name);
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.close();
        {
            // This inner scope destroys the form and the recorder before the real message box is
            // shown below.
            TForm1 form;
            test::TErrorBoxRecorder box;
            form.dir->setText(dir.path());
            // The key-up handler on the folder edit lists the packages in that folder: here
            // exactly one, the oddly named file.
            form.dirKeyUp(13);
            QCOMPARE(form.theme_list->Count(), 1);
            QCOMPARE(form.theme_list->item(0)->text(), name);
            form.theme_list->SetItemIndex(0);
            form.theme_list->OnClick();
            QCOMPARE(box.Texts.size(), size_t(1));  // no cabinet
            // The name label is set even though loading failed, and it must not render the leading
            // "<i>" as italics.
            QCOMPARE(form.theme_name->text(), name);
            QVERIFY(!ShownAsMarkup(form.theme_name));
        }

        // The error box itself, as a person would see it.
        const std::string message = "Cannot open file <img src=" + dir.path().toStdString() + "/x.png>";
        QString shown;
        bool markup = true;
        // This timer fires every 10 ms from whatever event loop is running while ShowErrorBox is
        // open. Once the box is the active modal widget, the timer reads its label and accepts it,
        // which lets the checks after ShowErrorBox run.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No box yet: keep polling on the next tick.
            if (!box) return;
            // "qt_msgbox_label" is the object name of QMessageBox's own text label, so this reads
            // exactly what is displayed.
            const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            shown = label->text();
            markup = ShownAsMarkup(label);
            box->accept();
        });
        poll.start(10);
        ShowErrorBox(message);
        // The displayed text is the message with a full stop appended, as with the recorded error
        // texts.
        QCOMPARE(shown, QString::fromStdString(message) + ".");
        QVERIFY(!markup);
    }

    void folderDialogBuiltAndNeverShown() {
        Tdir_form dialog;
        QCOMPARE(dialog.windowTitle(), QString("Select Folder"));
        QVERIFY(!dialog.isVisible());
        // The parent is the dialog itself, named "dir_form", and the controls lie directly on it.
        CheckControls(&dialog, {
                                   {"ShellTreeView1", "dir_form", 8, 8, 281, 305, "", true},
                                   {"Edit1", "dir_form", 8, 320, 281, 21, "Edit1", true},
                                   {"Button1", "dir_form", 216, 352, 75, 25, "OK", true},
                                   {"Button2", "dir_form", 136, 352, 75, 25, "Cancel", true},
                               });
        // Its tree's selection follows into the edit box.
        const std::string root = "/";
        // Setting the tree's path to the root must copy "/" unchanged into Edit1.
        dialog.ShellTreeView1->SetPath(root);
        QCOMPARE(dialog.Edit1->text(), QString("/"));
    }

    // FormCreate switches the overlay off; the check box flips it; only the
    // nine bound controls hide Image2.
    void overlayShownOverImage1OnlyWhileSwitchedOn() {
        TForm1 form;
        QCOMPARE(form.StartMenuOverlayOn, 0);
        // The flag is set to 1 first, so the test proves that FormCreate resets it rather than
        // relying on its starting value of 0.
        form.StartMenuOverlayOn = 1;
        form.FormCreate();
        QCOMPARE(form.StartMenuOverlayOn, 0);
        // While the overlay is off, moving over Image1 leaves Image2 hidden.
        test::MoveOver(form.Image1);
        QVERIFY(form.Image2->isHidden());

        // click() toggles the box and emits its signals, just as a real click would; this turns
        // the flag on.
        form.CheckBox1->click();
        QCOMPARE(form.StartMenuOverlayOn, 1);
        test::MoveOver(form.Image1);
        QVERIFY(!form.Image2->isHidden());
    }

    void overlayHiddenByTheNineBoundControlsOnly() {
        TForm1 form;
        form.CheckBox1->click();
        QWidget* const bound[] = {form.Panel2,  form.dir,     form.Button1,   form.Panel4, form.theme_list,
                                  form.Button3, form.Button2, form.CheckBox1, form.Panel5};
        for (QWidget* control : bound) {
            // Each round first shows the overlay by moving over Image1. That way each bound
            // control is seen hiding a shown overlay, not one left hidden by the round before.
            test::MoveOver(form.Image1);
            QVERIFY(!form.Image2->isHidden());
            test::MoveOver(control);
            QVERIFY2(form.Image2->isHidden(), qPrintable(control->objectName()));
        }
        // Moving from Image1 onto Image2 keeps it; so do the unbound controls,
        // also those lying inside a bound panel.
        QWidget* const unbound[] = {form.Image2, form.Panel3,     form.tree,  form.Button4,
                                    form.Panel1, form.theme_name, form.Image1};
        // The overlay is shown once, before the loop. Nothing in this list may hide it, so no
        // reset is needed between steps, and Image1 comes last.
        test::MoveOver(form.Image1);
        for (QWidget* control : unbound) {
            test::MoveOver(control);
            QVERIFY2(!form.Image2->isHidden(), qPrintable(control->objectName()));
        }
    }

    // Dragging over the preview is moving over it: the overlay stays.
    void overlayStaysWhileAButtonIsHeldOverThePreview() {
        TForm1 form;
        form.CheckBox1->click();
        for (QWidget* control : {static_cast<QWidget*>(form.Image1), static_cast<QWidget*>(form.Image2)}) {
            test::MoveOver(form.Image1);
            // With the left button held, moving onto either image keeps the overlay. The Panel5
            // step after the loop shows that a held button does not stop a bound control from
            // hiding it.
            test::MoveOver(control, Qt::LeftButton);
            QVERIFY2(!form.Image2->isHidden(), qPrintable(control->objectName()));
        }
        test::MoveOver(form.Panel5, Qt::LeftButton);
        QVERIFY(form.Image2->isHidden());
    }

    // Without a mouse: ticking the box by key, or reaching it by Tab while it
    // is ticked, shows the overlay; leaving the box hides it again.
    void overlayShownFromTheKeyboard() {
        TForm1 form;
        // Swapping the pages makes the check box visible, and the form is shown and exposed, so
        // keyboard focus can actually land on the box.
        form.Panel3->hide();
        form.Panel4->show();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.CheckBox1->setFocus(Qt::TabFocusReason);
        // Space on the focused check box ticks it, which both sets the flag and shows the overlay,
        // with no mouse involved.
        QTest::keyClick(form.CheckBox1, Qt::Key_Space);
        QCOMPARE(form.StartMenuOverlayOn, 1);
        QVERIFY(!form.Image2->isHidden());
        // Back-tabbing to the list leaves the box and hides the overlay. Tabbing back while the
        // box is still ticked shows it again.
        form.theme_list->setFocus(Qt::BacktabFocusReason);
        QVERIFY(form.Image2->isHidden());
        form.CheckBox1->setFocus(Qt::TabFocusReason);
        QVERIFY(!form.Image2->isHidden());
        // The mouse takes over as ever: a bound control hides it.
        test::MoveOver(form.Panel5);
        QVERIFY(form.Image2->isHidden());
    }

    // Shift+F10 and the Menu key open the preview's menu from the list and
    // the check box; it opens over the preview.
    void contextMenuKeysOpenThePreviewsMenu() {
        TForm1 form;
        form.Panel3->hide();
        form.Panel4->show();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // This is Image1's rectangle in screen coordinates. The menu's top-left must fall inside
        // it.
        const QRect preview(form.Image1->mapToGlobal(QPoint(0, 0)), form.Image1->size());
        for (QWidget* control : {static_cast<QWidget*>(form.theme_list), static_cast<QWidget*>(form.CheckBox1)}) {
            for (const auto& [key, modifier] :
                 {std::pair{Qt::Key_F10, Qt::ShiftModifier}, {Qt::Key_Menu, Qt::NoModifier}}) {
                // The label names the control and the key in hex, so that a failure says which of
                // the four combinations broke.
                const QString which = control->objectName() + QString(" key %1").arg(int(key), 0, 16);
                QTest::keyClick(control, key, modifier);
                QVERIFY2(form.PopupMenu1->isVisible(), qPrintable(which));
                QVERIFY2(preview.contains(form.PopupMenu1->pos()), qPrintable(which));
                // The menu is hidden after each combination, so the next visibility check starts
                // from closed.
                form.PopupMenu1->hide();
            }
        }
        // The existing comment covers this check: F10 without Shift must leave the menu closed.
        QTest::keyClick(form.theme_list, Qt::Key_F10);  // F10 alone is not the menu's
        QVERIFY(!form.PopupMenu1->isVisible());
    }

    // Every control names itself and says what it is for (the label by its
    // text, AccessTest); the preview names the package whose picture it shows.
    void accessibleNamesAndDescriptions() {
        TForm1 form;
        for (QWidget* control :
             {static_cast<QWidget*>(form.Panel3), static_cast<QWidget*>(form.tree), static_cast<QWidget*>(form.Button4),
              static_cast<QWidget*>(form.Panel4), static_cast<QWidget*>(form.theme_list),
              static_cast<QWidget*>(form.Button3), static_cast<QWidget*>(form.Button2),
              static_cast<QWidget*>(form.CheckBox1), static_cast<QWidget*>(form.Panel2),
              static_cast<QWidget*>(form.dir), static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.Panel5),
              static_cast<QWidget*>(form.Panel1), static_cast<QWidget*>(form.Image1),
              static_cast<QWidget*>(form.Image2)}) {
            // Each of these 15 controls must expose both a non-empty name and a non-empty
            // description through Qt's accessibility interface.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(a, qPrintable(control->objectName()));
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
            QVERIFY2(!a->text(QAccessible::Description).isEmpty(), qPrintable(control->objectName()));
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(form.Button1)->text(QAccessible::Name),
                 QString("Choose folder"));
        QCOMPARE(QAccessible::queryAccessibleInterface(form.Image1)->text(QAccessible::Name), QString("Today picture"));
        // The folder does not exist, so the click fails to load. The recorder catches the error
        // box, so no real dialog blocks the test. After that, both preview names carry the package
        // name, and Image1's name says it has no picture.
        form.CurrentThemeFolder = "/nonexistent";
        form.theme_list->AddItem("sunset.tsk");
        form.theme_list->SetItemIndex(0);
        test::TErrorBoxRecorder box;
        form.theme_list->OnClick();
        QCOMPARE(QAccessible::queryAccessibleInterface(form.Image1)->text(QAccessible::Name),
                 QString("No Today picture of sunset.tsk"));
        QCOMPARE(QAccessible::queryAccessibleInterface(form.Image2)->text(QAccessible::Name),
                 QString("Start-menu picture of sunset.tsk"));
    }

    void overlaySwitchedOffByKeyboardStaysUntilABoundControl() {
        TForm1 form;
        form.Panel3->hide();
        form.Panel4->show();
        // The form is not shown here; the key events are sent straight to the check box.
        QTest::keyClick(form.CheckBox1, Qt::Key_Space);
        QCOMPARE(form.StartMenuOverlayOn, 1);
        test::MoveOver(form.Image1);
        QVERIFY(!form.Image2->isHidden());

        QTest::keyClick(form.CheckBox1, Qt::Key_Space);
        QVERIFY(!form.CheckBox1->isChecked());
        QCOMPARE(form.StartMenuOverlayOn, 0);
        // Switching off by key leaves the overlay in place. It survives a move over Image1 and
        // goes only when a bound control, Panel5, is passed.
        QVERIFY(!form.Image2->isHidden());
        test::MoveOver(form.Image1);
        QVERIFY(!form.Image2->isHidden());
        test::MoveOver(form.Panel5);
        QVERIFY(form.Image2->isHidden());
    }
};

// Builds a fresh test object for the caller to run.
std::unique_ptr<QObject> MakeFormTest() { return std::make_unique<FormTest>(); }

#include "FormTest.moc"

// What a keyboard and a screen-reader user meet: the accessible tree as Qt
// hands it to the platform's bridge, what the preview says it holds, and
// where the focus goes. The same seen through AT-SPI is xvfb_screen_reader.py.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include "Controls.h"
#include "FolderTree.h"
#include "ImageControl.h"
#include "TestSupport.h"
#include "ThemeFixtures.h"

using namespace tsk;
using namespace tsk::test;

namespace {

QAccessibleInterface* Accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

void ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace

class AccessTest : public QObject {
    Q_OBJECT

    QTemporaryDir themes_;
    std::string folder_;

    void Open(TForm1& form, const std::string& name) {
        form.CurrentThemeFolder = folder_;
        form.theme_list->clear();
        form.theme_list->AddItem(name);
        form.theme_list->SetItemIndex(0);
        form.theme_list->OnClick();
    }

private slots:
    void initTestCase() {
        QVERIFY(themes_.isValid());
        folder_ = themes_.path().toStdString();
    }

    // The window a frame, the panes groupings read as the eye reads them,
    // the folder tree one column of names, the label named by its text.
    void accessibleTreeFollowsTheWindow() {
        TForm1 form;
        QCOMPARE(Accessible(&form)->role(), QAccessible::Window);
        QAccessibleInterface* window = Accessible(&form);
        QList<QObject*> panes;
        for (int i = 0; i < window->childCount(); ++i) panes << window->child(i)->object();
        QCOMPARE(panes, (QList<QObject*>{form.Panel2, form.Panel4, form.Panel3, form.Panel5}));
        for (QWidget* pane : {static_cast<QWidget*>(form.Panel1), static_cast<QWidget*>(form.Panel2),
                              static_cast<QWidget*>(form.Panel3), static_cast<QWidget*>(form.Panel4),
                              static_cast<QWidget*>(form.Panel5)})
            QVERIFY2(Accessible(pane)->role() == QAccessible::Grouping, qPrintable(pane->objectName()));

        QAccessibleTableInterface* tree = Accessible(form.tree)->tableInterface();
        QVERIFY(tree);
        QCOMPARE(tree->columnCount(), 1);

        QCOMPARE(Accessible(form.theme_name)->text(QAccessible::Name), QString());
        form.theme_name->setText("sunset.tsk");
        QCOMPARE(Accessible(form.theme_name)->text(QAccessible::Name), QString("sunset.tsk"));
        QVERIFY(!Accessible(form.theme_name)->text(QAccessible::Description).isEmpty());
    }

    // A graphic whose name and description say what it shows: a picture of
    // the package, or none and why; Save As only where the menu offers it.
    void previewSaysWhatItShows() {
        if (!HaveGcab()) QSKIP("gcab is not installed");
        MakePackage(folder_ + "/good.tsk", {{"tdywater.001", PatternFile(TFormat::GIF, 30, 30)},
                                            {"0stwater.002", PatternFile(TFormat::PNG, 30, 30, 1)}});
        MakePackage(folder_ + "/odd.tsk",
                    {{"tdywater.001", Bytes(40, 'x')}, {"0stwater.002", PatternFile(TFormat::PNG, 30, 30)}});
        WriteFile(folder_ + "/junk.tsk", Bytes(200, 'x'));
        struct Case {
            const char* package;  // nullptr: none selected yet
            QString name, description;
            bool saveAs;
        };
        const Case cases[] = {
            {nullptr, "Today picture", "No theme package selected", false},
            {"good.tsk", "Today picture of good.tsk",
             "Shown at its own size, centred on the handheld screen; its menu saves it as JPEG, GIF, BMP or PNG", true},
            {"odd.tsk", "No Today picture of odd.tsk", "Not shown: its format is none of GIF, JPEG, BMP and PNG",
             false},
            {"junk.tsk", "No Today picture of junk.tsk",
             "Not shown: Cabinet file does not have the correct format [0x0002]", false},
        };
        TForm1 form;
        TErrorBoxRecorder box;
        for (const Case& c : cases) {
            if (c.package) Open(form, c.package);
            QAccessibleInterface* preview = Accessible(form.Image1);
            QCOMPARE(preview->role(), QAccessible::Graphic);
            QCOMPARE(preview->text(QAccessible::Name), c.name);
            QCOMPARE(preview->text(QAccessible::Description), c.description);
            QVERIFY(preview->imageInterface());
            QCOMPARE(preview->imageInterface()->imageSize(), c.saveAs ? QSize(30, 30) : QSize(0, 0));
            emit form.PopupMenu1->aboutToShow();
            QCOMPARE(form.SaveAs1->menuAction()->isEnabled(), c.saveAs);
        }
    }

    // Enter in the tree lands on the list, "..." on the tree, Escape there
    // back on the list; Down from no selection opens the first package,
    // also the only one.
    void focusFollowsTheKeys() {
        std::filesystem::create_directory(folder_ + "/only");
        WriteFile(folder_ + "/only/one.tsk", Bytes(200, 'x'));
        TCountingForm form;
        ShowActive(form);
        form.tree->setFocus();
        form.tree->SetPath(folder_ + "/only");
        QTest::keyClick(form.tree, Qt::Key_Return);
        QCOMPARE(form.theme_list->Count(), 1);
        QCOMPARE(QApplication::focusWidget(), form.theme_list);
        QTest::keyClick(form.theme_list, Qt::Key_Down);
        QCOMPARE(form.theme_list->ItemIndex(), 0);
        QCOMPARE(form.Clicks, 1);

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), form.tree);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(form.Panel3->isHidden());
        QCOMPARE(QApplication::focusWidget(), form.theme_list);
    }

    // Shift+F10 opens the menu with its item highlighted, enabled or not.
    void menuFromTheKeyboardHighlightsItsItem() {
        TForm1 form;
        form.Panel3->hide();
        form.Panel4->show();
        ShowActive(form);
        QTest::keyClick(form.theme_list, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(form.PopupMenu1->isVisible());
        QVERIFY(!form.SaveAs1->menuAction()->isEnabled());
        QCOMPARE(form.PopupMenu1->activeAction(), form.SaveAs1->menuAction());
        form.PopupMenu1->hide();
    }

    // The home folder, current at start, is in view once the folders above
    // it have been read and pushed it down.
    void homeFolderInViewAtStart() {
        QTemporaryDir home;  // in the temporary folder, far down the root's list
        QVERIFY(home.isValid());
        const QByteArray previous = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        TForm1 form;
        qputenv("HOME", previous);
        ShowActive(form);
        QCOMPARE(form.tree->Path(), QFile::encodeName(home.path()).toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(form.tree->verticalScrollBar()->maximum() > 0, 5000);
        QTest::qWait(500);  // the last folders read
        const QRect shown = form.tree->visualRect(form.tree->currentIndex());
        QVERIFY2(form.tree->viewport()->rect().contains(shown),
                 qPrintable(QString("row at %1 of %2").arg(shown.top()).arg(form.tree->viewport()->height())));
    }
};

std::unique_ptr<QObject> MakeAccessTest() { return std::make_unique<AccessTest>(); }

#include "AccessTest.moc"

// Listing theme packages from the path box and the tree, the pane swap, "...",
// and the list's keyboard steps.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "Controls.h"
#include "FolderTree.h"
#include "OS.h"
#include "TestSupport.h"

using namespace tsk;

namespace {

void Touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QStringList Items(const TListBox* list) {
    QStringList items;
    for (int i = 0; i < list->Count(); ++i) items << list->item(i)->text();
    return items;
}

const Qt::KeyboardModifier kModifiers[] = {Qt::NoModifier, Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier};

void TypeAndEnter(TForm1& form, const QString& text) {
    form.dir->clear();
    QTest::keyClicks(form.dir, text);
    QTest::keyClick(form.dir, Qt::Key_Return);
}

}  // namespace

class ListingTest : public QObject {
    Q_OBJECT

    QTemporaryDir themes_, empty_;
    QString folder_;

private slots:
    void initTestCase() {
        QVERIFY(themes_.isValid() && empty_.isValid());
        folder_ = QDir::cleanPath(themes_.path());
        // A plain package, one in capitals, a hidden one, a folder whose name
        // matches, and a file that does not.
        Touch(folder_ + "/a.tsk");
        Touch(folder_ + "/B.TSK");
        Touch(folder_ + "/.hidden.tsk");
        QVERIFY(QDir(folder_).mkdir("sub.tsk"));
        Touch(folder_ + "/notes.txt");
        Touch(empty_.path() + "/notes.txt");
    }

    void enterListsEveryMatchInTheSearchOrderAndSwapsThePanes() {
        TForm1 form;
        // The text as typed, trailing separator and all.
        const QString typed = folder_ + "/";
        TypeAndEnter(form, typed);
        QVERIFY(form.Panel3->isHidden());
        QVERIFY(!form.Panel4->isHidden());
        QCOMPARE(QString::fromStdString(form.CurrentThemeFolder), typed);

        QStringList expected;
        for (const TSearchRec& entry : FindFiles(typed.toStdString(), "*.tsk"))
            expected << QString::fromStdString(entry.Name);
        QCOMPARE(Items(form.theme_list), expected);
        expected.sort();
        QCOMPARE(expected, (QStringList{".hidden.tsk", "B.TSK", "a.tsk", "sub.tsk"}));
        QCOMPARE(form.theme_list->ItemIndex(), -1);
    }

    void listingThatFindsNothingChangesNothing() {
        TForm1 form;
        TypeAndEnter(form, folder_);
        const QStringList before = Items(form.theme_list);
        form.Panel4->hide();  // as "..." leaves it
        form.Panel3->show();

        for (const QString& source : {empty_.path(), QString(), folder_ + "/missing"}) {
            TypeAndEnter(form, source);
            QCOMPARE(Items(form.theme_list), before);
            QCOMPARE(QString::fromStdString(form.CurrentThemeFolder), folder_);
            QVERIFY(!form.Panel3->isHidden());
            QVERIFY(form.Panel4->isHidden());
        }
    }

    void onlyEnterListsThePathBox() {
        TForm1 form;
        QTest::keyClicks(form.dir, folder_);
        QTest::keyClick(form.dir, Qt::Key_Tab);
        QCOMPARE(form.theme_list->Count(), 0);
        QVERIFY(form.CurrentThemeFolder.empty());
    }

    void okListsTheTreeFolderAndCopiesItIntoThePathBox() {
        TForm1 form;
        form.tree->SetPath(folder_.toStdString());
        QCOMPARE(QString::fromStdString(form.tree->Path()), folder_);
        QTest::mouseClick(form.Button4, Qt::LeftButton);
        QCOMPARE(form.dir->text(), folder_);
        QCOMPARE(QString::fromStdString(form.CurrentThemeFolder), folder_);
        QCOMPARE(form.theme_list->Count(), 4);
        QVERIFY(!form.Panel4->isHidden());
    }

    void ellipsisShowsTheTreeAtTheTypedFolder() {
        TForm1 form;
        TypeAndEnter(form, folder_);
        form.tree->SetPath("/");
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QVERIFY(!form.Panel3->isHidden());
        QVERIFY(form.Panel4->isHidden());
        QCOMPARE(QString::fromStdString(form.tree->Path()), folder_);
    }

    void ellipsisWithAnUnusablePathReachesTheErrorBox() {
        test::TErrorBoxRecorder box;
        TForm1 form;
        form.Panel3->hide();
        form.Panel4->show();
        const QString bad = folder_ + "/notes.txt";
        form.dir->setText(bad);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(box.Texts, std::vector<std::string>{"Error setting path: \"" + bad.toStdString() + "\""});
        // The folder pane was shown before the error and stays.
        QVERIFY(!form.Panel3->isHidden());
        QVERIFY(form.Panel4->isHidden());

        form.dir->clear();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(box.Texts.size(), size_t(1));
    }

    // Each case starts from a selection, releases one key and counts the
    // openings: on key release by the step, plus one by the list itself when
    // its own handling of the key moved the selection. Ctrl, Shift and Alt
    // change nothing.
    void keyStepsOpenThroughTheClickHandler() {
        struct Case {
            int start;
            Qt::Key key;
            int index, clicks;
        };
        const Case cases[] = {
            {-1, Qt::Key_Space, 0, 1},
            {0, Qt::Key_Space, 1, 1},
            {3, Qt::Key_Space, 3, 0},
            {2, Qt::Key_Backspace, 1, 1},
            {0, Qt::Key_Backspace, 0, 0},
            {-1, Qt::Key_Backspace, -1, 0},
            {1, Qt::Key_End, 3, 2},
            {3, Qt::Key_End, 3, 1},
            // With nothing selected (the current item stays where End left
            // it), Home opens the first package once.
            {-1, Qt::Key_Home, 0, 1},
            {2, Qt::Key_Home, 0, 2},
            {0, Qt::Key_Home, 0, 1},
            {0, Qt::Key_Down, 1, 1},
            {2, Qt::Key_Up, 1, 1},
            // From no selection, as list boxes do, both start at the first.
            {-1, Qt::Key_Down, 0, 1},
            {-1, Qt::Key_Up, 0, 1},
            {0, Qt::Key_Escape, 0, 0},
        };
        test::TCountingForm form;
        TypeAndEnter(form, folder_);
        // Focus gives the list a current item without selecting it; Space
        // must not select it on the way down.
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(form.theme_list, &focus);
        for (const Qt::KeyboardModifier modifier : kModifiers) {
            for (const Case& c : cases) {
                form.theme_list->SetItemIndex(c.start);
                form.Clicks = 0;
                QTest::keyClick(form.theme_list, c.key, modifier);
                const QString which =
                    QString("from %1 key %2 modifier %3").arg(c.start).arg(int(c.key), 0, 16).arg(int(modifier), 0, 16);
                QVERIFY2(form.theme_list->ItemIndex() == c.index, qPrintable(which));
                QVERIFY2(form.Clicks == c.clicks, qPrintable(which));
            }
        }
    }

    // Once an item is selected, no key, with or without modifiers, leaves the
    // list without one.
    void noKeyClearsTheSelection() {
        test::TCountingForm form;
        TypeAndEnter(form, folder_);
        const Qt::Key keys[] = {Qt::Key_Space,  Qt::Key_Backspace, Qt::Key_Home,  Qt::Key_End,    Qt::Key_Up,
                                Qt::Key_Down,   Qt::Key_Left,      Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown,
                                Qt::Key_Escape, Qt::Key_Delete,    Qt::Key_Tab,   Qt::Key_A,      Qt::Key_Select};
        const Qt::KeyboardModifiers modifiers[] = {Qt::NoModifier, Qt::ControlModifier, Qt::ShiftModifier,
                                                   Qt::AltModifier, Qt::ControlModifier | Qt::ShiftModifier};
        for (const Qt::KeyboardModifiers modifier : modifiers) {
            for (const Qt::Key key : keys) {
                for (int start = 0; start < form.theme_list->Count(); ++start) {
                    form.theme_list->SetItemIndex(start);
                    QTest::keyClick(form.theme_list, key, modifier);
                    QVERIFY2(form.theme_list->ItemIndex() >= 0, qPrintable(QString("from %1 key %2 modifiers %3")
                                                                               .arg(start)
                                                                               .arg(int(key), 0, 16)
                                                                               .arg(int(modifier), 0, 16)));
                }
            }
        }
    }

    // In the folder tree, Enter does what "OK" does, and Escape goes back to
    // the list as it was, changing no folder.
    void treeEnterListsAndEscapeGoesBack() {
        TForm1 form;
        QTest::keyClick(form.tree, Qt::Key_Escape);  // no list yet: the tree stays
        QVERIFY(!form.Panel3->isHidden());
        form.tree->SetPath(folder_.toStdString());
        QTest::keyClick(form.tree, Qt::Key_Return);
        QCOMPARE(QString::fromStdString(form.CurrentThemeFolder), folder_);
        QCOMPARE(form.dir->text(), folder_);
        QCOMPARE(form.theme_list->Count(), 4);
        QVERIFY(form.Panel3->isHidden());

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        form.tree->SetPath(empty_.path().toStdString());
        QTest::keyClick(form.tree, Qt::Key_Escape);
        QVERIFY(form.Panel3->isHidden());
        QVERIFY(!form.Panel4->isHidden());
        QCOMPARE(QString::fromStdString(form.CurrentThemeFolder), folder_);
        QCOMPARE(form.dir->text(), folder_);
        QCOMPARE(form.theme_list->Count(), 4);
    }

    void keyHeldDownStepsOnceOnRelease() {
        test::TCountingForm form;
        TypeAndEnter(form, folder_);
        form.theme_list->SetItemIndex(0);
        QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(form.theme_list, &repeat);
        QApplication::sendEvent(form.theme_list, &repeat);
        QCOMPARE(form.Clicks, 0);
        QTest::keyRelease(form.theme_list, Qt::Key_Space);
        QCOMPARE(form.theme_list->ItemIndex(), 1);
        QCOMPARE(form.Clicks, 1);
    }

    void mouseClickOpensEvenTheSelectedItem() {
        test::TCountingForm form;
        TypeAndEnter(form, folder_);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint second = form.theme_list->visualItemRect(form.theme_list->item(1)).center();
        QTest::mouseClick(form.theme_list->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseClick(form.theme_list->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(form.theme_list->ItemIndex(), 1);
        QCOMPARE(form.Clicks, 2);
        QCOMPARE(form.theme_name->text(), form.theme_list->item(1)->text());
        // A double click is two clicks: the window system sends press,
        // release, double click, release.
        form.Clicks = 0;
        QTest::mouseClick(form.theme_list->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseDClick(form.theme_list->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseRelease(form.theme_list->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(form.Clicks, 2);
        form.Clicks = 2;
        // The right button neither selects nor opens.
        const QPoint first = form.theme_list->visualItemRect(form.theme_list->item(0)).center();
        QTest::mouseClick(form.theme_list->viewport(), Qt::RightButton, {}, first);
        QCOMPARE(form.theme_list->ItemIndex(), 1);
        QCOMPARE(form.Clicks, 2);
    }

    // Ctrl, Shift and Alt change nothing about a click: it selects and opens
    // the item, the selected one too, and a click beside the items neither
    // clears the selection nor opens.
    void clicksIgnoreModifiers() {
        test::TCountingForm form;
        TypeAndEnter(form, folder_);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget* viewport = form.theme_list->viewport();
        const QPoint second = form.theme_list->visualItemRect(form.theme_list->item(1)).center();
        const QPoint beside = form.theme_list->visualItemRect(form.theme_list->item(3)).bottomLeft() + QPoint(5, 20);
        QVERIFY(!form.theme_list->indexAt(beside).isValid());
        for (const Qt::KeyboardModifier modifier : kModifiers) {
            const QString which = QString("modifier %1").arg(int(modifier), 0, 16);
            form.theme_list->SetItemIndex(0);
            form.Clicks = 0;
            QTest::mouseClick(viewport, Qt::LeftButton, modifier, second);
            QTest::mouseClick(viewport, Qt::LeftButton, modifier, second);
            QTest::mouseClick(viewport, Qt::LeftButton, modifier, beside);
            QTest::mouseDClick(viewport, Qt::LeftButton, modifier, beside);
            QTest::mouseRelease(viewport, Qt::LeftButton, modifier, beside);
            QVERIFY2(form.theme_list->ItemIndex() == 1, qPrintable(which));
            QVERIFY2(form.Clicks == 2, qPrintable(which));
        }
    }
};

std::unique_ptr<QObject> MakeListingTest() { return std::make_unique<ListingTest>(); }

#include "ListingTest.moc"

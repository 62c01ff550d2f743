// On a real X server, with keys and clicks made by xdotool as a keyboard and a
// mouse make them: the theme list steps and opens alike with Ctrl, Shift or
// Alt held, and keeps its selection whatever is pressed or clicked; the
// preview's menu, the overlay and the folder tree work without a mouse.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "Controls.h"
#include "FolderTree.h"
#include "ImageControl.h"
#include "TestSupport.h"

using namespace tsk;

namespace {

// Counts the releases of keys other than modifiers, and of mouse buttons,
// that reach the list: each xdotool command ends with one.
class TReleaseCounter : public QObject {
public:
    int Keys = 0, Buttons = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta) ++Keys;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            ++Buttons;
        }
        return false;
    }
};

bool Xdotool(const QStringList& arguments) { return QProcess::execute("xdotool", arguments) == 0; }

const char* const kModifiers[] = {"", "ctrl", "shift", "alt"};

}  // namespace

class RealInputTest : public QObject {
    Q_OBJECT

    QTemporaryDir themes_;
    std::unique_ptr<test::TCountingForm> form_;
    TReleaseCounter releases_;

    // Presses keys as "ctrl+space" and so on, and waits until they arrived.
    bool Press(const QString& keys) {
        const int before = releases_.Keys;
        if (!Xdotool({"key", keys})) return false;
        if (!QTest::qWaitFor([&] { return releases_.Keys > before; }, 5000)) return false;
        QTest::qWait(30);  // the modifier's own release
        return true;
    }

    // Presses keys wherever the focus is, and waits until done() holds.
    bool PressUntil(const QString& keys, const std::function<bool()>& done) {
        return Xdotool({"key", keys}) && QTest::qWaitFor(done, 5000);
    }

    // Clicks the left button at a point of the list's viewport with the
    // modifier held down.
    bool Click(const QPoint& at, const QString& modifier) {
        const int before = releases_.Buttons;
        const QPoint global = form_->theme_list->viewport()->mapToGlobal(at);
        QStringList arguments{"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())};
        if (!modifier.isEmpty()) arguments << "keydown" << modifier;
        arguments << "click"
                  << "1";
        if (!modifier.isEmpty()) arguments << "keyup" << modifier;
        if (!Xdotool(arguments)) return false;
        if (!QTest::qWaitFor([&] { return releases_.Buttons > before; }, 5000)) return false;
        QTest::qWait(30);
        return true;
    }

private slots:
    // Items that are no cabinets: each opening ends in the recorded error box.
    void initTestCase() {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) QSKIP("xdotool is not installed");
        for (const char* name : {"a.tsk", "b.tsk", "c.tsk", "d.tsk"}) {
            QFile file(themes_.path() + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        form_ = std::make_unique<test::TCountingForm>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->dir->setText(themes_.path());
        form_->dirKeyUp(13);
        QCOMPARE(form_->theme_list->Count(), 4);
        form_->activateWindow();
        form_->theme_list->setFocus();
        QTRY_VERIFY(form_->theme_list->hasFocus());
        form_->theme_list->installEventFilter(&releases_);
        form_->theme_list->viewport()->installEventFilter(&releases_);
    }

    void cleanupTestCase() { form_.reset(); }

    // As the offscreen table in ListingTest, each key with each modifier:
    // index afterwards and openings, by the list's own handling of the key
    // going down and by the step on its release.
    void keyStepsIgnoreModifiers() {
        struct Case {
            int start;
            const char* key;
            int index, clicks;
        };
        const Case cases[] = {
            {-1, "space", 0, 1},    {0, "space", 1, 1},       {3, "space", 3, 0},  {2, "BackSpace", 1, 1},
            {0, "BackSpace", 0, 0}, {-1, "BackSpace", -1, 0}, {1, "End", 3, 2},    {3, "End", 3, 1},
            {-1, "Home", 0, 1},  // nothing selected: opened once
            {2, "Home", 0, 2},      {0, "Home", 0, 1},        {0, "Down", 1, 1},   {2, "Up", 1, 1},
            {3, "Down", 3, 0},      {0, "Up", 0, 0},          {1, "Escape", 1, 0},
        };
        TListBox* list = form_->theme_list;
        for (const char* modifier : kModifiers) {
            for (const Case& c : cases) {
                list->SetItemIndex(c.start);
                form_->Clicks = 0;
                const QString keys = *modifier ? QString("%1+%2").arg(modifier, c.key) : QString(c.key);
                QVERIFY2(Press(keys), qPrintable(keys));
                const QString which = QString("%1 from %2").arg(keys).arg(c.start);
                QVERIFY2(list->ItemIndex() == c.index,
                         qPrintable(which + QString(": index %1, expected %2").arg(list->ItemIndex()).arg(c.index)));
                QVERIFY2(
                    form_->Clicks == c.clicks,
                    qPrintable(which + QString(": opened %1 times, expected %2").arg(form_->Clicks).arg(c.clicks)));
            }
        }
    }

    // A click opens the item under the mouse, also the one already selected,
    // and a click beside the items changes nothing, with any modifier.
    void clicksIgnoreModifiers() {
        TListBox* list = form_->theme_list;
        const QPoint second = list->visualItemRect(list->item(1)).center();
        const QPoint below = list->visualItemRect(list->item(3)).bottomLeft() + QPoint(5, 20);
        QVERIFY(!list->indexAt(below).isValid());
        for (const char* modifier : kModifiers) {
            list->SetItemIndex(0);
            for (int i = 0; i < 2; ++i) {
                form_->Clicks = 0;
                QVERIFY(Click(second, modifier));
                QVERIFY2(list->ItemIndex() == 1, modifier);
                QVERIFY2(form_->Clicks == 1, modifier);
            }
            form_->Clicks = 0;
            QVERIFY(Click(below, modifier));
            QVERIFY2(list->ItemIndex() == 1, modifier);
            QVERIFY2(form_->Clicks == 0, modifier);
            // The keys go on from the item clicked.
            QVERIFY(Press("space"));
            QVERIFY2(list->ItemIndex() == 2, modifier);
        }
    }

    // Shift+F10 and the Menu key open the preview's menu from the list and
    // the check box; Tab to the ticked check box, or Space on it, lays the
    // Start-menu picture over the preview until the focus moves on.
    void menuAndOverlayFromTheKeyboard() {
        QMenu* menu = form_->PopupMenu1;
        QCheckBox* box = form_->CheckBox1;
        const auto menuOpen = [menu] { return menu->isVisible(); };
        const auto menuClosed = [menu] { return !menu->isVisible(); };
        form_->theme_list->setFocus();
        QTRY_VERIFY(form_->theme_list->hasFocus());
        for (const char* keys : {"shift+F10", "Menu"}) {
            QVERIFY2(PressUntil(keys, menuOpen), keys);
            QVERIFY(QRect(form_->Image1->mapToGlobal(QPoint(0, 0)), form_->Image1->size()).contains(menu->pos()));
            QVERIFY2(PressUntil("Escape", menuClosed), keys);
        }

        QVERIFY(!box->isChecked());
        QVERIFY(PressUntil("Tab", [box] { return box->hasFocus(); }));
        QVERIFY(form_->Image2->isHidden());
        QVERIFY(PressUntil("space", [this] { return form_->StartMenuOverlayOn == 1; }));
        QVERIFY(!form_->Image2->isHidden());
        QVERIFY(PressUntil("shift+Tab", [this] { return form_->theme_list->hasFocus(); }));
        QVERIFY(form_->Image2->isHidden());
        QVERIFY(PressUntil("Tab", [box] { return box->hasFocus(); }));
        QVERIFY(!form_->Image2->isHidden());
        QVERIFY(PressUntil("shift+F10", menuOpen));
        QVERIFY(PressUntil("Escape", menuClosed));
        QVERIFY(PressUntil("space", [this] { return form_->StartMenuOverlayOn == 0; }));
        form_->theme_list->setFocus();
        QTRY_VERIFY(form_->Image2->isHidden());
    }

    // In the folder tree, Escape goes back to the list unchanged and Enter
    // lists the selected folder as "OK" does.
    void folderTreeKeys() {
        QTemporaryDir other;
        QFile file(other.path() + "/only.tsk");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        for (const auto& [key, count] : {std::pair{"Escape", 4}, {"Return", 1}}) {
            QTest::mouseClick(form_->Button1, Qt::LeftButton);
            QVERIFY(!form_->Panel3->isHidden());
            form_->tree->SetPath(other.path().toStdString());
            form_->tree->setFocus();
            QTRY_VERIFY(form_->tree->hasFocus());
            QVERIFY2(PressUntil(key, [this] { return form_->Panel3->isHidden(); }), key);
            QVERIFY2(form_->theme_list->Count() == count, key);
        }
        QCOMPARE(QString::fromStdString(form_->CurrentThemeFolder), other.path());
        form_->dir->setText(themes_.path());
        form_->dirKeyUp(13);
        QCOMPARE(form_->theme_list->Count(), 4);
    }
};

std::unique_ptr<QObject> MakeRealInputTest() { return std::make_unique<RealInputTest>(); }

#include "RealInputTest.moc"

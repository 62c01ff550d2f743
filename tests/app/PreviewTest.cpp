// Selecting a package: both members in each format, shown as the window draws
// them; the failures, each with its message and the preview it leaves; and
// every selection unpacking again.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include "Application.h"
#include "Controls.h"
#include "ImageControl.h"
#include "Run.h"
#include "TestSupport.h"
#include "ThemeFixtures.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// Maps each format to the class name its loaded graphic reports, so it can be compared with
// ClassShown; the empty string is only reached for a value outside the four cases.
const char* ClassOf(TFormat format) {
    switch (format) {
    case TFormat::GIF: return "TGIFImage";
    case TFormat::JPEG: return "TJPEGImage";
    case TFormat::BMP: return "TBitmap";
    case TFormat::PNG: return "TPNGObject";
    }
    return "";
}

// Gives "none" when the picture holds no graphic, so a missing picture fails the comparison with a
// readable name instead of dereferencing null.
const char* ClassShown(TImage* image) {
    return image->Picture().Graphic() ? image->Picture().Graphic()->ClassName() : "none";
}

// What the control shows, drawn now.
const TBitmap& Shown(TImage* image) {
    // Grabbing makes the control paint itself, and the surface is read only after that paint.
    image->grab();
    return image->Surface();
}

}  // namespace

// Each test writes packages into its temporary folder, opens them through Open, and checks the
// label, both images and the error box texts recorded meanwhile.
class PreviewTest : public QObject {
    Q_OBJECT

    QTemporaryDir themes_;
    // Set once in initTestCase; every package path is built under it by Package.
    std::string folder_;

    std::string Package(const std::string& name) const { return folder_ + "/" + name; }

    // Lists the one package and selects it as a click does: a failure ends in
    // the error box.
    static void Open(TForm1& form, const std::string& folder, const std::string& name) {
        // The list gets only the item's name, so the folder is put on the form before the handler
        // runs.
        form.CurrentThemeFolder = folder;
        // Clearing first keeps index 0 on the new package however many packages were opened before
        // on this form.
        form.theme_list->clear();
        form.theme_list->AddItem(name);
        form.theme_list->SetItemIndex(0);
        // The handler is called directly, so each Open counts as exactly one opening, with no key
        // or mouse handling in between.
        form.theme_list->OnClick();
    }
    void Open(TForm1& form, const std::string& name) const { Open(form, folder_, name); }

private slots:
    void initTestCase() {
        // Every test here builds packages, and the whole case is skipped rather than failed when
        // gcab is missing.
        if (!HaveGcab()) QSKIP("gcab is not installed");
        QVERIFY(themes_.isValid());
        folder_ = themes_.path().toStdString();
    }

    void eachFormatInEachMemberIsShownAsDrawn() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TErrorBoxRecorder box;
        for (size_t i = 0; i < std::size(kFormats); ++i) {
            // The Start member always takes the next format in kFormats, wrapping around, so for
            // the last format it is kFormats[0] and the two members never share a format.
            const TFormat today = kFormats[i], start = kFormats[(i + 1) % std::size(kFormats)];
            const QString which = QString("%1 over %2").arg(FormatName(start), FormatName(today));
            const std::string name = std::string(FormatName(today)) + ".tsk";
            // The Start picture, 160 x 300, is larger than the overlay's 152 x 287, so its
            // clipping is exercised below.
            MakePackage(Package(name), {{"tdywater.001", PatternFile(today, 96, 64)},
                                        {"0stwater.002", PatternFile(start, 160, 300, 1)}});
            Open(form, name);
            // The message argument reads Texts[0] only when a text exists.
            QVERIFY2(box.Texts.empty(), box.Texts.empty() ? "" : box.Texts[0].c_str());
            QCOMPARE(form.theme_name->text(), QString::fromStdString(name));
            QVERIFY(form.Image1->isVisible());
            QVERIFY(!form.Image2->isVisible());
            QCOMPARE(ClassShown(form.Image1), ClassOf(today));
            QCOMPARE(ClassShown(form.Image2), ClassOf(start));

            const TBitmap& preview = Shown(form.Image1);
            const TDistance d = PatternDistance(preview, 72, 128, 96, 64, 0);  // (240 - 96) / 2, (320 - 64) / 2
            // Within(true) is passed only for JPEG, whose lossy pixels need the looser bound.
            QVERIFY2(d.Within(today == TFormat::JPEG), qPrintable(which));
            // Just outside the centred picture: x 71 is one left of 72, and (168, 192) is 72 + 96
            // and 128 + 64, one past its bottom-right corner, both on the black background.
            QCOMPARE(preview.GetPixel(71, 128), clBlack);
            QCOMPARE(preview.GetPixel(168, 192), clBlack);

            // tsktool renders the same pixels through the same code.
            const std::string out = folder_ + "/preview.png";
            QCOMPARE(RunTsktool({"preview", Package(name), "-o", out}).status, 0);
            TPicture tool;
            tool.LoadFromFile(out);
            TBitmap toolPixels;
            toolPixels.CopyFrom(tool.Graphic());
            // Every third pixel in both directions over the whole 240 x 320 preview, 80 x 107
            // samples.
            for (int y = 0; y < 320; y += 3)
                for (int x = 0; x < 240; x += 3)
                    QVERIFY2(toolPixels.GetPixel(x, y) == preview.GetPixel(x, y), qPrintable(which));

            // The overlay draws from its top-left corner, clipped to 152 x 287.
            form.Image2->setVisible(true);
            // The clipping rectangle limits the pattern check to the part of the 160 x 300 member
            // the overlay draws.
            const TDistance s = PatternDistance(Shown(form.Image2), 0, 0, 160, 300, 1, Rect(0, 0, 152, 287));
            QVERIFY2(s.Within(start == TFormat::JPEG), qPrintable(which));
            form.Image2->setVisible(false);
        }
    }

    // The error messages and the label as ever, but no picture of the package shown
    // before under the new one's name: the preview is black where the Today
    // picture cannot be shown, the overlay holds only the new package's
    // Start-menu picture, and Save As is offered only with a picture.
    void failuresReachTheErrorBoxAndShowNoPictureOfAnotherPackage() {
        // The viewer's unpack folder; the "Cannot open file" messages name members inside it.
        const std::string themeFolder = ViewerFolder().Path();
        const Bytes png = PatternFile(TFormat::PNG, 20, 20), bmp = PatternFile(TFormat::BMP, 20, 20);
        const Bytes exif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0};
        // Two hundred bytes that are not a cabinet at all.
        WriteFile(Package("junk.tsk"), Bytes(200, 'x'));
        MakePackage(Package("good.tsk"), {{"tdywater.001", PatternFile(TFormat::GIF, 30, 30)},
                                          {"0stwater.002", PatternFile(TFormat::PNG, 30, 30, 1)}});
        MakePackage(Package("notoday.tsk"), {{"0stwater.002", png}});
        MakePackage(Package("nostart.tsk"), {{"tdywater.001", bmp}});
        MakePackage(Package("shorttoday.tsk"), {{"tdywater.001", {'G', 'I', 'F', '8', '9'}}, {"0stwater.002", png}});
        MakePackage(Package("shortstart.tsk"), {{"tdywater.001", png}, {"0stwater.002", {'B', 'M'}}});
        Bytes badGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0};
        MakePackage(Package("badtoday.tsk"), {{"tdywater.001", badGif}, {"0stwater.002", png}});
        Bytes badBmp(30, 'x');
        badBmp[0] = 'B', badBmp[1] = 'M';
        MakePackage(Package("badstart.tsk"), {{"tdywater.001", bmp}, {"0stwater.002", badBmp}});
        MakePackage(Package("unknown.tsk"), {{"tdywater.001", exif}, {"0stwater.002", Bytes(12, 'z')}});
        MakePackage(Package("subfolder.tsk"), {{"pics/tdywater.001", png}, {"pics/0stwater.002", png}});

        // None: Image1 holds no graphic; New: it holds the new package's picture. Visible and
        // Hidden say whether Image1 is shown.
        enum Left { None, New, Visible, Hidden };
        const struct Case {
            const char* package;
            std::string message;  // the start of the error box's text; empty: no box
            Left today, todayShown;
        } cases[] = {
            {"junk.tsk", "Cabinet file does not have the correct format [0x0002].", None, Visible},
            {"missing.tsk", "Cabinet not found [0x0001]", None, Visible},
            {"notoday.tsk", "Cannot open file " + themeFolder + "/tdywater.001.", None, Visible},
            {"nostart.tsk", "Cannot open file " + themeFolder + "/0stwater.002.", New, Visible},
            {"shorttoday.tsk", "Stream read error.", None, Visible},
            {"shortstart.tsk", "Stream read error.", New, Visible},
            {"badtoday.tsk", "?", None, Hidden},
            {"badstart.tsk", "?", New, Visible},
            {"unknown.tsk", "", None, Visible},
            {"subfolder.tsk", "Cannot open file " + themeFolder + "/tdywater.001.", None, Visible},
        };
        // A fresh form per case, opened on good.tsk first, so any picture left from it under the
        // failing package's name is caught.
        for (const Case& c : cases) {
            TForm1 form;
            TErrorBoxRecorder box;
            Open(form, "good.tsk");
            QVERIFY(box.Texts.empty());
            QVERIFY(form.Image2->Picture().Graphic());
            Open(form, c.package);
            QVERIFY2(box.Texts.size() == (c.message.empty() ? 0u : 1u), c.package);
            // "?" expects a box but leaves its wording unchecked; rfind at position 0 is a prefix
            // test.
            if (!c.message.empty() && c.message != "?")
                QVERIFY2(box.Texts[0].rfind(c.message, 0) == 0, (std::string(c.package) + ": " + box.Texts[0]).c_str());
            QCOMPARE(form.theme_name->text(), QString(c.package));
            QVERIFY2((form.Image1->Picture().Graphic() != nullptr) == (c.today == New), c.package);
            QVERIFY2(form.Image1->isVisibleTo(&form) == (c.todayShown != Hidden), c.package);
            // The centre of the 240 x 320 preview must be black when no Today picture loaded.
            if (c.today == None) QVERIFY2(Shown(form.Image1).GetPixel(120, 160) == clBlack, c.package);
            // None of these has a Start-menu picture that loads.
            QVERIFY2(!form.Image2->Picture().Graphic(), c.package);
            QVERIFY2(!form.Image2->isVisibleTo(&form), c.package);
            // Emitting the signal runs the menu's update, which sets Save As before it is read.
            emit form.PopupMenu1->aboutToShow();
            QVERIFY2(form.SaveAs1->menuAction()->isEnabled() == (c.today == New), c.package);
        }
        // The sub-folders are made all the same.
        QVERIFY(std::filesystem::is_directory(themeFolder + "/pics"));
    }

    // The private folder is checked once, when the viewer makes its folder
    // there, and used through descriptors afterwards: swapped for a link,
    // it redirects nothing.
    void aSwappedTemporaryFolderRedirectsNothing() {
        MakePackage(Package("good.tsk"), {{"tdywater.001", PatternFile(TFormat::BMP, 8, 8)},
                                          {"0stwater.002", PatternFile(TFormat::BMP, 8, 8)}});
        TForm1 form;
        TErrorBoxRecorder box;
        Open(form, "good.tsk");
        // The real folder is moved aside and replaced by a link to elsewhere, which holds an empty
        // folder of the same name, so a write by path would find somewhere to go.
        const std::string themeFolder = ThemeFolderPath(), aside = themeFolder + ".aside";
        const std::string own = std::filesystem::path(ViewerFolder().Path()).filename();
        std::filesystem::rename(themeFolder, aside);
        std::filesystem::create_directories(folder_ + "/elsewhere/" + own);
        std::filesystem::create_directory_symlink(folder_ + "/elsewhere", themeFolder);
        // Deleting the member in the real folder lets the second Open show where it wrote: back
        // there, not through the link.
        std::filesystem::remove(aside + "/" + own + "/tdywater.001");
        Open(form, "good.tsk");
        // Restores the real folder before checking, so the test leaves ThemeFolderPath as it found
        // it.
        std::filesystem::remove(themeFolder);
        std::filesystem::rename(aside, themeFolder);
        QVERIFY(std::filesystem::is_empty(folder_ + "/elsewhere/" + own));
        QVERIFY(std::filesystem::exists(themeFolder + "/" + own + "/tdywater.001"));
    }

    void aBitmapThemeReplacesThePictureClassAndAGifOneBringsItBack() {
        MakePackage(Package("bmp.tsk"), {{"tdywater.001", PatternFile(TFormat::BMP, 40, 40)},
                                         {"0stwater.002", PatternFile(TFormat::BMP, 8, 8)}});
        // Upper-case member names here; the GIF picture uses pattern 2 so it cannot be mistaken
        // for the BMP one's pattern 0.
        MakePackage(Package("gif.tsk"), {{"TDYWATER.001", PatternFile(TFormat::GIF, 40, 40, 2)},
                                         {"0STWATER.002", PatternFile(TFormat::GIF, 8, 8)}});
        TForm1 form;
        TErrorBoxRecorder box;
        Open(form, "gif.tsk");
        QCOMPARE(ClassShown(form.Image1), "TGIFImage");
        Open(form, "bmp.tsk");
        QCOMPARE(ClassShown(form.Image1), "TBitmap");
        // A 40 x 40 picture centred in 240 x 320 starts at (100, 140).
        QVERIFY(PatternDistance(Shown(form.Image1), 100, 140, 40, 40, 0).Within(false));
        Open(form, "gif.tsk");
        QCOMPARE(ClassShown(form.Image1), "TGIFImage");
        QVERIFY(PatternDistance(Shown(form.Image1), 100, 140, 40, 40, 2).Within(false));
        QVERIFY(box.Texts.empty());
    }

    void everySelectionUnpacksAgainAndHomeAndEndOpenTwice() {
        QTemporaryDir two;
        const std::string folder = two.path().toStdString();
        for (const char* name : {"a.tsk", "b.tsk"})
            MakePackage(folder + "/" + name, {{"tdywater.001", PatternFile(TFormat::PNG, 16, 16, name[0] - 'a')},
                                              {"0stwater.002", PatternFile(TFormat::PNG, 8, 8)},
                                              {"extra.txt", {'x'}}});
        test::TCountingForm form;
        form.CurrentThemeFolder = folder;
        form.theme_list->AddItem("a.tsk");
        form.theme_list->AddItem("b.tsk");
        form.theme_list->SetItemIndex(0);
        const std::string extra = ViewerFolder().Path() + "/extra.txt";
        // End from index 0 moves the selection and then steps on release, so it opens twice,
        // ending on b.tsk.
        QTest::keyClick(form.theme_list, Qt::Key_End);
        QCOMPARE(form.Clicks, 2);
        QVERIFY(form.Box.Texts.empty());
        QCOMPARE(form.theme_name->text(), QString("b.tsk"));
        // A 16 x 16 picture centred in 240 x 320 starts at (112, 152).
        QVERIFY(PatternDistance(Shown(form.Image1), 112, 152, 16, 16, 1).Within(false));
        // extra.txt is removed so its return after Home proves a.tsk was unpacked again rather
        // than reused.
        QVERIFY(std::filesystem::remove(extra));
        QTest::keyClick(form.theme_list, Qt::Key_Home);
        QCOMPARE(form.Clicks, 4);
        QVERIFY(std::filesystem::exists(extra));
        QVERIFY(PatternDistance(Shown(form.Image1), 112, 152, 16, 16, 0).Within(false));
    }

    // tskview FOLDER | PACKAGE, as a file manager's "Open with" starts it.
    void aPathGivenAtStartIsListedOrOpened() {
        QTemporaryDir one;
        const std::string folder = one.path().toStdString();
        MakePackage(folder + "/Theme.TSK", {{"tdywater.001", PatternFile(TFormat::GIF, 16, 16)},
                                            {"0stwater.002", PatternFile(TFormat::PNG, 8, 8)}});
        WriteFile(folder + "/notes.txt", {'x'});
        TForm1 form;
        TErrorBoxRecorder box;
        // The last two calls expect their failures in the error box, so each goes through Guarded.
        const auto open = Guarded([&form](const std::string& path) { form.OpenPath(path); });

        // The trailing separator is typed but the path box shows the folder without it, and
        // listing selects nothing, so the name label stays empty.
        open(folder + "/");
        QVERIFY(box.Texts.empty());
        QVERIFY(!form.Panel4->isHidden());
        QCOMPARE(form.dir->text(), QString::fromStdString(folder));
        QCOMPARE(form.theme_list->Count(), 1);
        QCOMPARE(form.theme_name->text(), QString());

        // The folder has no sub, yet the path still reaches the package, and the label shows only
        // its file name.
        open(folder + "/sub/../Theme.TSK");
        QVERIFY(box.Texts.empty());
        QCOMPARE(form.theme_name->text(), QString("Theme.TSK"));
        QCOMPARE(ClassShown(form.Image1), "TGIFImage");

        open(folder + "/notes.txt");
        open(folder + "/missing.tsk");
        QCOMPARE(box.Texts, (std::vector<std::string>{"\"" + folder + "/notes.txt\" is not a theme package (*.tsk)",
                                                      "No theme package or folder at \"" + folder + "/missing.tsk\""}));
    }
};

// Hands the test out as a plain QObject, so the caller needs no declaration of the class.
std::unique_ptr<QObject> MakePreviewTest() { return std::make_unique<PreviewTest>(); }

#include "PreviewTest.moc"

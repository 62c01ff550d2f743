// Save As from the preview's popup menu: each format written and read back
// equal to the shown picture, GIF taking over the preview, the dialog's
// filter, default extension and remembered name, and the failures.
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "Controls.h"
#include "ImageControl.h"
#include "SaveDialog.h"
#include "TestSupport.h"
#include "ThemeFixtures.h"
#include "ThemePackage.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// Answers the save dialog with the queued names (nothing: cancel), keeping
// what each run of the dialog showed.
class TDialogAnswers {
public:
    // What one run of the dialog was shown: its filter, default extension and proposed file name,
    // copied so they can be compared after the dialog is gone.
    struct Seen {
        std::string Filter, DefaultExt, FileName;
    };
    // Installs a handler that logs each run into seen and hands out the queued answers front
    // first; once the queue is empty it returns an empty optional, which the form treats as a
    // cancel.
    TDialogAnswers() {
        previous_ = SetSaveDialogHandler([this](const TSaveDialog& dialog) {
            seen.push_back({dialog.Filter, dialog.DefaultExt, dialog.FileName});
            std::optional<std::string> answer;
            // Answers are taken in order, so a test queues one entry per dialog it expects, in the
            // order of its triggers.
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            return answer;
        });
    }
    // Puts back the handler that was installed before, so the lambda capturing this object is not
    // left behind once the test's local goes out of scope.
    ~TDialogAnswers() { SetSaveDialogHandler(std::move(previous_)); }
    std::vector<std::optional<std::string>> answers;
    std::vector<Seen> seen;

private:
    TSaveDialogHandler previous_;
};

// Turns any decoded graphic into a bitmap, so pictures of different formats can be compared pixel
// by pixel.
std::unique_ptr<TBitmap> BitmapOf(const TGraphic* picture) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->CopyFrom(picture);
    return bitmap;
}

// Picks the picture class from the file's leading bytes and loads the rest of the same stream into
// it; when no class is made the result is null, which callers check before use.
std::unique_ptr<TGraphic> LoadFile(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    std::unique_ptr<TGraphic> picture = NewPicture(RecognisePicture(ReadSignature(file)));
    if (picture) picture->LoadFromStream(file);
    return picture;
}

// Compares the low three bytes of each pixel separately. Pictures of different sizes count as
// wholly different, {255, 255}. Worst is the largest single channel difference, Mean the sum over
// 3 × width × height channels: for a 2 × 1 picture with one channel off by 10, Worst is 10 and
// Mean 10 / 6 ≈ 1.67.
TDistance Distance(const TBitmap& a, const TBitmap& b) {
    TDistance d;
    if (a.Width() != b.Width() || a.Height() != b.Height()) return {255, 255};
    int64_t sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int shift : {0, 8, 16}) {
                const int diff =
                    std::abs(int((a.GetPixel(x, y) >> shift) & 0xFF) - int((b.GetPixel(x, y) >> shift) & 0xFF));
                d.Worst = std::max(d.Worst, diff);
                sum += diff;
            }
    d.Mean = double(sum) / (3.0 * a.Width() * a.Height());
    return d;
}

}  // namespace

class SaveAsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set once in initTestCase from the temporary directory; every Path() result lies under it.
    std::string folder_;

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // Builds a two-member package with the given bytes as "tdywater.001" and a fixed 8 × 8 BMP as
    // the other member, makes it the only list entry and fires OnClick so the preview loads as if
    // the user had clicked it.
    void Open(TForm1& form, const std::string& package, const Bytes& today) const {
        MakePackage(Path(package), {{"tdywater.001", today}, {"0stwater.002", PatternFile(TFormat::BMP, 8, 8)}});
        form.CurrentThemeFolder = folder_;
        form.theme_list->clear();
        form.theme_list->AddItem(package);
        form.theme_list->SetItemIndex(0);
        form.theme_list->OnClick();
    }

private slots:
    // Skips the whole class when HaveGcab() is false; folder_ must be filled before any Path()
    // call.
    void initTestCase() {
        if (!HaveGcab()) QSKIP("gcab is not installed");
        QVERIFY(dir_.isValid());
        folder_ = dir_.path().toStdString();
    }

    // The shown picture's pixels are copied before any save, because the GIF save replaces the
    // preview and every later comparison must still be against the original.
    void eachFormatIsWrittenAsShownAndGifTakesOverThePreview() {
        for (const TFormat theme : kFormats) {
            TForm1 form;
            TErrorBoxRecorder box;
            TDialogAnswers dialog;
            Open(form, "theme.tsk", PatternFile(theme, 64, 48));
            const TGraphic* shown = form.Image1->Picture().Graphic();
            const std::unique_ptr<TBitmap> pixels = BitmapOf(shown);
            const struct {
                QAction* item;
                const char* file;
                bool lossy;
            } saves[] = {
                {form.JPEG1, "out.jpg", true},
                {form.BMP1, "out.bmp", false},
                {form.PNG1, "out.png", false},
                // Colour reduction keeps web-safe colours; a JPEG's near ones move.
                {form.GIF1, "out.gif", theme == TFormat::JPEG},
            };
            // One answer per trigger, so each save runs the dialog exactly once and writes to the
            // queued path.
            for (const auto& s : saves) {
                const QString which = QString("%1 theme to %2").arg(FormatName(theme), s.file);
                dialog.answers = {Path(s.file)};
                s.item->trigger();
                // On failure the message shows the first recorded error text.
                QVERIFY2(box.Texts.empty(), box.Texts.empty() ? "" : box.Texts[0].c_str());
                const std::unique_ptr<TGraphic> back = LoadFile(Path(s.file));
                QVERIFY2(back, qPrintable(which));
                const TDistance d = Distance(*BitmapOf(back.get()), *pixels);
                QVERIFY2(d.Within(s.lossy), qPrintable(which + QString(": worst %1").arg(d.Worst)));
            }
            // The preview now shows a copy of the saved GIF.
            QVERIFY(form.Image1->Picture().Graphic() != shown);
            // The preview's graphic has become a GIF object and decodes to exactly the pixels read
            // back from out.gif.
            QCOMPARE(form.Image1->Picture().Graphic()->ClassName(), "TGIFImage");
            const std::unique_ptr<TGraphic> gif = LoadFile(Path("out.gif"));
            QCOMPARE(Distance(*BitmapOf(form.Image1->Picture().Graphic()), *BitmapOf(gif.get())).Worst, 0);
            // A following save starts from the GIF.
            dialog.answers = {Path("after.png")};
            // Saved from the GIF preview, so the PNG must match the GIF exactly, not the original
            // theme picture.
            form.PNG1->trigger();
            QCOMPARE(Distance(*BitmapOf(LoadFile(Path("after.png")).get()), *BitmapOf(gif.get())).Worst, 0);
        }
    }

    // The form's own filter lists every format at once, while each trigger shows only its own
    // format's filter.
    void theDialogIsSetUpForEachFormatAndRemembersTheName() {
        TForm1 form;
        TErrorBoxRecorder box;
        TDialogAnswers dialog;
        QCOMPARE(
            form.savepicture->Filter,
            std::string("JPEG|*.jpeg;*.jpg|GIF|*.gif|Bitmap File (BMP)|*.bmp|Portable Network Graphics (PNG)|*.png"));
        Open(form, "theme.tsk", PatternFile(TFormat::PNG, 16, 16));
        // A pre-existing "old.jpg" of 5000 filler bytes lets the test show it is overwritten
        // later.
        WriteFile(Path("old.jpg"), Bytes(5000, 'o'));
        // Seven answers for seven triggers; the empty entries are the cancels of the fourth and
        // seventh runs.
        dialog.answers = {Path("old.jpg"),   Path("old.jpg"), Path("plain"), std::nullopt,
                          Path("named.png"), Path("shot.v2"), std::nullopt};
        form.JPEG1->trigger();
        // The last name proposed with the chosen format's extension; a name
        // typed with another format's is kept: BMP data in "old.jpg".
        form.BMP1->trigger();
        form.GIF1->trigger();  // a name without extension gains ".gif"
        form.PNG1->trigger();  // cancelled
        form.PNG1->trigger();
        form.JPEG1->trigger();
        form.BMP1->trigger();  // an extension of no picture format is kept
        QVERIFY(box.Texts.empty());
        // Traced: the first JPEG save proposes nothing; BMP proposes "old.bmp" from the last name;
        // GIF proposes "old.gif" and gets "plain", saved as "plain.gif"; both PNG runs propose
        // "plain.png" because the cancel changed nothing; JPEG then proposes "named.jpg"; the last
        // BMP keeps ".v2" and appends ".bmp".
        const std::vector<TDialogAnswers::Seen> want = {
            {"JPEG Picture|*.jpg;*.jpeg", "jpg", ""},
            {"Bitmap Image|*.bmp", "bmp", Path("old.bmp")},
            {"GIF Image|*.gif", "gif", Path("old.gif")},
            {"Portable Network Graphics|*.png", "png", Path("plain.png")},
            {"Portable Network Graphics|*.png", "png", Path("plain.png")},
            {"JPEG Picture|*.jpg;*.jpeg", "jpg", Path("named.jpg")},
            {"Bitmap Image|*.bmp", "bmp", Path("shot.v2.bmp")},
        };
        // Exactly one handler call per trigger.
        QCOMPARE(dialog.seen.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            QCOMPARE(dialog.seen[i].Filter, want[i].Filter);
            QCOMPARE(dialog.seen[i].DefaultExt, want[i].DefaultExt);
            QCOMPARE(dialog.seen[i].FileName, want[i].FileName);
        }
        // Replaced without a question, by BMP data.
        const Bytes old = ReadFile(Path("old.jpg"));
        // "BM" is the BMP signature, so the second save wrote bitmap data into the file named
        // ".jpg".
        QVERIFY(old.size() > 2 && old[0] == 'B' && old[1] == 'M');
        QVERIFY(std::filesystem::exists(Path("plain.gif")));
        // The typed name "plain" was written only with its added extension.
        QVERIFY(!std::filesystem::exists(Path("plain")));
        // After the final cancel the remembered name is still the one proposed for it.
        QCOMPARE(form.savepicture->FileName, Path("shot.v2.bmp"));
        // The dot in "a.b" belongs to the folder part, so "c" counts as having no extension.
        QCOMPARE(WithDefaultExtension("a.b/c", "png"), std::string("a.b/c.png"));
    }

    // With no picture shown there is nothing to save: the menu does not offer
    // it, and a format chosen all the same asks for no name and writes no file.
    void saveAsWithoutAPicture() {
        TForm1 form;
        TErrorBoxRecorder box;
        TDialogAnswers dialog;
        // Emitting the signal runs the menu's update handler without showing the menu.
        emit form.PopupMenu1->aboutToShow();
        QVERIFY(!form.SaveAs1->menuAction()->isEnabled());
        dialog.answers = {Path("none.jpg"), Path("none.bmp"), Path("none.png"), Path("none.gif")};
        for (QAction* item : {form.JPEG1, form.BMP1, form.PNG1, form.GIF1}) item->trigger();
        QVERIFY(box.Texts.empty());
        // The queued answers go unused: seen stays empty, so no format asked for a name.
        QVERIFY(dialog.seen.empty());
        for (const char* name : {"none.jpg", "none.bmp", "none.png", "none.gif"})
            QVERIFY2(!std::filesystem::exists(Path(name)), name);
        QVERIFY(!form.Image1->Picture().Graphic());

        // Once a picture is shown, the same signal enables the submenu.
        Open(form, "theme.tsk", PatternFile(TFormat::PNG, 16, 16));
        emit form.PopupMenu1->aboutToShow();
        QVERIFY(form.SaveAs1->menuAction()->isEnabled());
    }

    void aFailedGifSaveKeepsThePreview() {
        TForm1 form;
        TErrorBoxRecorder box;
        TDialogAnswers dialog;
        Open(form, "theme.tsk", PatternFile(TFormat::JPEG, 16, 16));
        const TGraphic* shown = form.Image1->Picture().Graphic();
        // The "missing" folder does not exist, so creating the file fails.
        const std::string path = Path("missing/out.gif");
        dialog.answers = {path};
        form.GIF1->trigger();
        QCOMPARE(box.Texts.size(), size_t{1});
        QCOMPARE(box.Texts[0], "Cannot create file " + path + ".");
        // On failure the preview still holds the very same graphic object.
        QCOMPARE(form.Image1->Picture().Graphic(), shown);
    }

    void aRunLengthBitmapThemeIsSavedWithTheBytesRead() {
        TForm1 form;
        TErrorBoxRecorder box;
        TDialogAnswers dialog;
        const Bytes rle = RleBMP(7);
        Open(form, "rle.tsk", rle);
        dialog.answers = {Path("rle.bmp")};
        form.BMP1->trigger();
        QVERIFY(box.Texts.empty());
        // The BMP save writes back the exact bytes read from the package, compared byte for byte.
        QVERIFY(ReadFile(Path("rle.bmp")) == rle);
    }
};

// Factory that hands out a fresh test object.
std::unique_ptr<QObject> MakeSaveAsTest() { return std::make_unique<SaveAsTest>(); }

#include "SaveAsTest.moc"

// The image control: where it draws the picture, what shows beneath it, the
// repaint on change, and a picture that fails to draw.
#include <QTest>
#include <memory>

#include "Bitmap.h"
#include "Exceptions.h"
#include "ImageControl.h"
#include "TestSupport.h"

using namespace tsk;

namespace {

// These are the pure colours used as pixel markers. QtColor converts them for comparison with
// grabbed images.
constexpr TColor kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

// The bitmap is a 24-bit one, solid-filled. Callers then set single pixels as markers to locate
// offsets and clipping.
std::unique_ptr<TBitmap> Filled(int width, int height, TColor color) {
    auto bitmap = std::make_unique<TBitmap>(width, height, TPixelFormat::pf24bit);
    bitmap->Canvas().Brush.Color = color;
    bitmap->Canvas().FillRect(Rect(0, 0, width, height));
    return bitmap;
}

// Fails whenever it is drawn, as a JPEG with damaged data does.
class TFailingGraphic : public TGraphic {
public:
    const char* ClassName() const override { return "TFailingGraphic"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TFailingGraphic>(); }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    // Every draw throws, while the reported size is 10 x 10 and Empty is false, so the picture
    // always looks drawable.
    void DrawInto(TCanvas&, const TRect&) override { throw EJPEG("JPEG error #42"); }
    int Width() const override { return 10; }
    int Height() const override { return 10; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool Empty() const override { return false; }
};

// Counts how often it is drawn; fills its place with one colour.
class TCountingGraphic : public TGraphic {
public:
    // draws points at the test's own counter. NewSameClass passes the same pointer to each copy,
    // so a copy's draws are counted too.
    TCountingGraphic(int* draws, TColor color) : draws_(draws), color_(color) {}
    const char* ClassName() const override { return "TCountingGraphic"; }
    std::unique_ptr<TGraphic> NewSameClass() const override {
        return std::make_unique<TCountingGraphic>(draws_, color_);
    }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    // Each call counts once, then fills the whole rectangle it is given, so the colour shows
    // wherever it was drawn.
    void DrawInto(TCanvas& canvas, const TRect& rect) override {
        ++*draws_;
        canvas.Brush.Color = color_;
        canvas.FillRect(rect);
    }
    // At 240 x 320 it matches Image1 exactly, so the fill covers the whole preview.
    int Width() const override { return 240; }
    int Height() const override { return 320; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool Empty() const override { return false; }

private:
    int* draws_;
    TColor color_;
};

// qRgb gives full alpha, matching pixels read from a grabbed QImage.
QRgb QtColor(TColor c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

}  // namespace

class ImageTest : public QObject {
    Q_OBJECT
private slots:
    void todayImageCentredAtItsOwnSizeAndClipped() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        auto small = Filled(10, 6, kRed);
        form.Image1->Picture().Assign(small.get());
        // Two views are checked: the control's backing surface and the grabbed widget image. Both
        // must agree on where the picture lies.
        const QImage shown = form.Image1->grab().toImage();
        const TBitmap& surface = form.Image1->Surface();
        QCOMPARE(surface.GetPixel(115, 157), kRed);  // (240 - 10) / 2, (320 - 6) / 2
        QCOMPARE(surface.GetPixel(124, 162), kRed);
        QCOMPARE(surface.GetPixel(114, 157), clBlack);  // Panel1's black around it
        QCOMPARE(surface.GetPixel(125, 163), clBlack);
        QCOMPARE(shown.pixel(115, 157), QtColor(kRed));
        QCOMPARE(shown.pixel(0, 0), QtColor(clBlack));

        // 301 x 401 overhangs by 61 x 81: the offset truncates to -30, -40.
        auto large = Filled(301, 401, kRed);
        // The marker at (30, 40) must land on surface (0, 0), and the one at (269, 359) on (239,
        // 319), since 269 - 30 = 239 and 359 - 40 = 319. The two corners confirm both the offset
        // and the clip.
        large->SetPixel(30, 40, kGreen);
        large->SetPixel(269, 359, kBlue);
        form.Image1->Picture().Assign(large.get());
        // The grab forces a paint, so the surface holds the new picture before it is read.
        form.Image1->grab();
        QCOMPARE(form.Image1->Surface().GetPixel(0, 0), kGreen);
        QCOMPARE(form.Image1->Surface().GetPixel(239, 319), kBlue);
    }

    void startMenuImageFromTheTopLeftOverTheTodayImage() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto today = Filled(240, 320, kBlue);
        // Image2 sits 26 pixels lower, so the mark at (20, 46) appears at Image2's (20, 20).
        today->SetPixel(20, 46, kGreen);
        form.Image1->Picture().Assign(today.get());
        form.Image1->grab();

        // Without a picture Image2 draws nothing: Image1 shows through.
        form.Image2->show();
        form.Image2->grab();
        QCOMPARE(form.Image2->Surface().GetPixel(20, 20), kGreen);  // Image2 lies at (0, 26)
        // (151, 286) is Image2's bottom-right pixel, since it is 152 wide and 287 high.
        QCOMPARE(form.Image2->Surface().GetPixel(151, 286), kBlue);

        auto start = Filled(10, 6, kRed);
        form.Image2->Picture().Assign(start.get());
        const QImage shown = form.Image2->grab().toImage();
        // The start picture is placed at the top-left, not centred. It covers (0, 0) to (9, 5),
        // and outside that the today picture's green still shows.
        QCOMPARE(form.Image2->Surface().GetPixel(0, 0), kRed);
        QCOMPARE(form.Image2->Surface().GetPixel(9, 5), kRed);
        QCOMPARE(form.Image2->Surface().GetPixel(20, 20), kGreen);
        QCOMPARE(shown.pixel(0, 0), QtColor(kRed));
        QCOMPARE(shown.pixel(20, 20), QtColor(kGreen));
    }

    void repaintsWhenThePictureChanges() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto red = Filled(240, 320, kRed);
        form.Image1->Picture().Assign(red.get());
        // QTRY_COMPARE keeps processing events until the repaint has happened or the timeout
        // passes.
        QTRY_COMPARE(form.Image1->Surface().GetPixel(5, 5), kRed);
        red->SetPixel(5, 5, kGreen);
        // Assigning the same bitmap again, after changing one pixel, must still count as a change
        // and redraw.
        form.Image1->Picture().Assign(red.get());
        QTRY_COMPARE(form.Image1->Surface().GetPixel(5, 5), kGreen);
    }

    // Drawing happens when the picture or its place changes; a repaint
    // shows what was drawn then.
    void repaintOfAnUnchangedPreviewDrawsNothing() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        int draws = 0;
        form.Image1->Picture().SetGraphic(std::make_unique<TCountingGraphic>(&draws, kRed));
        QCOMPARE(form.Image1->grab().toImage().pixel(120, 160), QtColor(kRed));
        // The first grab draws once. After that, repaints, the overlay being shown and hidden, and
        // 20 ms of events must all leave the count at 1.
        QCOMPARE(draws, 1);
        for (int i = 0; i < 3; ++i) {
            form.Image1->repaint();
            form.repaint();
            QCOMPARE(form.Image1->grab().toImage().pixel(120, 160), QtColor(kRed));
        }
        // The overlay shown over it and hidden again uncovers the same picture.
        form.Image2->show();
        form.grab();
        form.Image2->hide();
        QCOMPARE(form.grab().toImage().pixel(form.Image1->mapTo(&form, QPoint(120, 160))), QtColor(kRed));
        QTest::qWait(20);
        QCOMPARE(draws, 1);

        // A new size is a new place. The picture is drawn again (count 2), and the surface takes
        // the new width.
        form.Image1->resize(200, 300);
        form.Image1->grab();
        QCOMPARE(draws, 2);
        QCOMPARE(form.Image1->Surface().Width(), 200);
        // Changed() on the unchanged picture forces a third draw.
        form.Image1->Picture().Changed();
        form.Image1->grab();
        QCOMPARE(draws, 3);
    }

    // The overlay shows what the picture beneath it shows now.
    void overlayFollowsThePictureBeneath() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Image2->show();
        auto blue = Filled(240, 320, kBlue);
        form.Image1->Picture().Assign(blue.get());
        form.grab();
        // The overlay's surface copies what Image1 shows beneath it at that point: blue first,
        // then red after reassignment.
        QCOMPARE(form.Image2->Surface().GetPixel(20, 20), kBlue);
        auto red = Filled(240, 320, kRed);
        form.Image1->Picture().Assign(red.get());
        const QImage shown = form.grab().toImage();
        QCOMPARE(form.Image2->Surface().GetPixel(20, 20), kRed);
        QCOMPARE(shown.pixel(form.Image2->mapTo(&form, QPoint(20, 20))), QtColor(kRed));
        // Hidden, the picture beneath no longer shows through.
        form.Image1->hide();
        form.grab();
        // With Image1 hidden, what lies beneath is Panel1's black.
        QCOMPARE(form.Image2->Surface().GetPixel(20, 20), clBlack);
    }

    void pictureThatFailsToDrawIsReportedOnce() {
        test::TErrorBoxRecorder box;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Image1->Picture().SetGraphic(std::make_unique<TFailingGraphic>());
        form.Image1->grab();
        form.Image1->grab();
        // Two grabs must give one report. The wait allows for the report arriving later than the
        // grab.
        QTRY_COMPARE(box.Texts.size(), size_t(1));
        // The pause gives any late second report time to arrive before the exact comparison.
        QTest::qWait(50);
        QCOMPARE(box.Texts, std::vector<std::string>{"JPEG error #42."});

        // A new picture is drawn, and reported, afresh.
        form.Image1->Picture().SetGraphic(std::make_unique<TFailingGraphic>());
        form.Image1->grab();
        QTRY_COMPARE(box.Texts.size(), size_t(2));
    }
};

std::unique_ptr<QObject> MakeImageTest() { return std::make_unique<ImageTest>(); }

#include "ImageTest.moc"

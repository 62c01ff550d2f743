#include "ImageControl.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <cstring>

#include "Application.h"
#include "Geometry.h"
#include "Threads.h"

namespace tsk {

TImage::TImage(QWidget* parent, bool center) : QWidget(parent), surface_(std::make_unique<TBitmap>()), center_(center) {
    picture_.OnChange = [this](TPicture&) { PictureChanged(); };
}

TImage::~TImage() {
    picture_.OnChange = nullptr;
    if (underlay_) underlay_->overlay_ = nullptr;
    if (overlay_) overlay_->underlay_ = nullptr;
}

void TImage::SetUnderlay(TImage* underlay) {
    underlay_ = underlay;
    underlay->overlay_ = this;
    Invalidate();
}

TRect TImage::DestRect() const {
    const int w = picture_.Width(), h = picture_.Height();
    if (!center_) return Rect(0, 0, w, h);
    // A picture larger than the control is centred with its overhang cut off
    // on both sides.
    return CentredRect(width(), height(), w, h);
}

void TImage::Invalidate() {
    stale_ = true;
    update();
}

void TImage::PictureChanged() {
    if (!IsMainThread()) {
        QMetaObject::invokeMethod(
            this, [this] { PictureChanged(); }, Qt::QueuedConnection);
        return;
    }
    failed_ = nullptr;
    // Drawing may itself report changes (a composite made on first use); the
    // drawing under way shows them already.
    if (!rendering_) Invalidate();
}

void TImage::resizeEvent(QResizeEvent*) { Invalidate(); }

void TImage::moveEvent(QMoveEvent*) {
    if (underlay_) Invalidate();
    if (overlay_) overlay_->Invalidate();
}

void TImage::showEvent(QShowEvent*) {
    if (overlay_) overlay_->Invalidate();
}

void TImage::hideEvent(QHideEvent*) {
    if (overlay_) overlay_->Invalidate();
}

// The background is the parent's colour.
void TImage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) Invalidate();
    QWidget::changeEvent(event);
}

void TImage::Render() {
    if (surface_->Width() != width() || surface_->Height() != height())
        surface_ = std::make_unique<TBitmap>(width(), height(), TPixelFormat::pf32bit);
    TCanvas& canvas = surface_->Canvas();
    const TRect all = Rect(0, 0, width(), height());
    const QColor back = parentWidget() ? parentWidget()->palette().color(QPalette::Window) : Qt::black;
    canvas.Brush.Color = RGB(back.red(), back.green(), back.blue());
    canvas.FillRect(all);
    if (underlay_ && underlay_->isVisible() && underlay_->parentWidget() == parentWidget()) {
        const TBitmap& below = underlay_->Surface();
        const QRect mine = geometry();
        const QRect theirs(underlay_->pos(), QSize(below.Width(), below.Height()));
        const QRect common = mine & theirs;
        if (!common.isEmpty()) {
            const QRect to = common.translated(-mine.topLeft()), from = common.translated(-theirs.topLeft());
            canvas.CopyRect(Rect(to.left(), to.top(), to.right() + 1, to.bottom() + 1), below,
                            Rect(from.left(), from.top(), from.right() + 1, from.bottom() + 1));
        }
    }
    TGraphic* graphic = picture_.Graphic();
    if (!graphic || graphic == failed_) return;
    rendering_ = true;
    try {
        canvas.StretchDraw(DestRect(), *graphic);
    } catch (...) {
        rendering_ = false;
        failed_ = graphic;
        throw;
    }
    rendering_ = false;
}

void TImage::KeepImage() {
    if (image_.size() != size()) image_ = QImage(size(), QImage::Format_RGB32);
    if (surface_->Width() != width() || surface_->Height() != height()) {
        image_.fill(Qt::black);
        return;
    }
    // The surface's pixels are blue, green, red and an unused byte, as
    // Format_RGB32 stores them; that byte must read as opaque.
    for (int y = 0; y < height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image_.scanLine(y));
        std::memcpy(row, surface_->ScanLine(y), static_cast<size_t>(width()) * 4);
        for (int x = 0; x < width(); ++x) row[x] |= 0xFF000000u;
    }
}

void TImage::paintEvent(QPaintEvent*) {
    if (stale_) {
        stale_ = false;
        try {
            Render();
        } catch (...) {
            HandleExceptionLater();
        }
        KeepImage();
        if (overlay_) overlay_->Invalidate();
    }
    QPainter(this).drawImage(0, 0, image_);
}

// Taken here: a move Qt saw ignored would go on to the parents, and with a
// button held it reaches the preview pane, whose binding hides the overlay.
void TImage::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void TImage::contextMenuEvent(QContextMenuEvent* event) {
    if (PopupMenu) PopupMenu->popup(event->globalPos());
}

}  // namespace tsk

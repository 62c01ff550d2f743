// The image control: holds a picture, draws it through the platform's canvas
// into a bitmap of the control's size and shows that bitmap.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "Bitmap.h"
#include "Picture.h"

class QMenu;

namespace tsk {

class TImage : public QWidget {
public:
    // center: the picture at its own size centred in the control, else from
    // the top-left corner; clipped to the control either way.
    TImage(QWidget* parent, bool center);
    ~TImage() override;

    TPicture& Picture() { return picture_; }
    // The control lying beneath this one: its picture shows where this one
    // draws nothing.
    void SetUnderlay(TImage* underlay);
    // What the control shows, as last drawn.
    const TBitmap& Surface() const { return *surface_; }

    QMenu* PopupMenu = nullptr;

    // The picture's place in the control.
    TRect DestRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Drawing is done once per change of the picture or of what lies beneath
    // it, and repaints show the image kept from then.
    void Invalidate();
    void Render();
    void KeepImage();
    void PictureChanged();

    TPicture picture_;
    // One surface for the control's life: an animation's painter keeps drawing
    // on the canvas it was started with.
    std::unique_ptr<TBitmap> surface_;
    QImage image_;
    bool stale_ = true;
    TImage* underlay_ = nullptr;
    TImage* overlay_ = nullptr;  // the control that has this one as underlay
    bool center_;
    bool rendering_ = false;
    // A picture that failed to draw is reported once, not at every render.
    const TGraphic* failed_ = nullptr;
};

}  // namespace tsk

/*
 * Gives Qt's accessibility layer its own interfaces for the form's controls through a factory that
 * is installed once. Image controls get a graphic role plus an image interface that reports where
 * the picture is shown. Panels become groupings and the main form a window. Any other object gets
 * nullptr, which leaves it to Qt's defaults.
 */
#include "Accessible.h"

#include <QAccessibleWidget>

#include "Controls.h"
#include "ImageControl.h"
#include "tskview.h"

namespace tsk {

namespace {

class TImageAccessible : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit TImageAccessible(TImage* image) : QAccessibleWidget(image, QAccessible::Graphic) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The explicit cast matters because there are two bases: it yields the image-interface
        // subobject, not the widget base.
        if (type == QAccessible::ImageInterface) return static_cast<QAccessibleImageInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString imageDescription() const override { return text(QAccessible::Description); }
    QSize imageSize() const override { return Place().size(); }
    QPoint imagePosition() const override { return Place().topLeft(); }

private:
    // The part of the picture the control shows, in screen coordinates.
    QRect Place() const {
        const auto* image = static_cast<const TImage*>(widget());
        const TRect r = image->DestRect();
        const QRect shown = QRect(r.left, r.top, r.Width(), r.Height()) & image->rect();
        // An empty overlap gives a null rectangle, so size is 0x0 and position (0,0). For example,
        // DestRect (-20,-10, 120x90) on a 100x80 control is shown as (0,0, 100x80).
        return shown.isEmpty() ? QRect() : shown.translated(image->mapToGlobal(QPoint(0, 0)));
    }
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* image = dynamic_cast<TImage*>(object)) return new TImageAccessible(image);
    if (auto* panel = dynamic_cast<TPanel*>(object)) return new QAccessibleWidget(panel, QAccessible::Grouping);
    if (auto* form = dynamic_cast<TForm1*>(object)) return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
    // The static's initialiser runs only on the first call, so repeated calls never register the
    // factory twice.
    static const bool installed = (QAccessible::installFactory(Factory), true);
    (void)installed;
}

}  // namespace tsk

// The folder tree: folders only, rooted at "/", the home folder open at start.
// Its path is the selected folder's file-system path.
#pragma once

#include <QTreeView>
#include <string>

#include "Exceptions.h"

class QFileSystemModel;
class QSortFilterProxyModel;

namespace tsk {

class EInvalidPath : public Exception {
    using Exception::Exception;
};

class TShellTreeView : public QTreeView {
public:
    explicit TShellTreeView(QWidget* parent);

    // The selected folder, or empty when none is selected.
    std::string Path() const;
    // Selects the folder, opening the tree down to it; a relative path is taken
    // from the working folder, as the listing takes it. EInvalidPath
    // "Error setting path: \"%s\"" when it names no folder.
    void SetPath(const std::string& path);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QFileSystemModel* model_;
    QSortFilterProxyModel* names_;  // the view's model
    bool followCurrent_ = true;     // until the user moves in the tree
};

}  // namespace tsk

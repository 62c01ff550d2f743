#include "FolderTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSortFilterProxyModel>

namespace tsk {

namespace {

// The names alone: hidden columns would still be exposed to screen readers
// as cells of a table.
class TNamesOnly : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsColumn(int column, const QModelIndex&) const override { return column == 0; }
};

}  // namespace

TShellTreeView::TShellTreeView(QWidget* parent)
    : QTreeView(parent), model_(new QFileSystemModel(this)), names_(new TNamesOnly(this)) {
    // Hidden folders are shown: a folder the user typed and listed must be
    // one the tree can select.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setOption(QFileSystemModel::DontWatchForChanges);
    model_->setRootPath(QStringLiteral("/"));
    names_->setSourceModel(model_);
    setModel(names_);
    header()->hide();
    setIndentation(19);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);

    const QModelIndex home = names_->mapFromSource(model_->index(QDir::homePath()));
    for (QModelIndex index = home; index.isValid(); index = index.parent()) expand(index);
    setCurrentIndex(home);
    // The folders are read in the background and sorted as they arrive,
    // pushing the current one down: it is kept in view until the user moves.
    const auto follow = [this] {
        if (followCurrent_) scrollTo(currentIndex());
    };
    connect(names_, &QAbstractItemModel::rowsInserted, this, follow);
    connect(names_, &QAbstractItemModel::layoutChanged, this, follow);
}

std::string TShellTreeView::Path() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty()) return {};
    return QFile::encodeName(model_->filePath(names_->mapToSource(selected.first()))).toStdString();
}

void TShellTreeView::SetPath(const std::string& path) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    const QModelIndex index = path.empty() || !info.isDir()
                                  ? QModelIndex()
                                  : names_->mapFromSource(model_->index(QDir::cleanPath(info.absoluteFilePath())));
    if (!index.isValid()) throw EInvalidPath(Format("Error setting path: \"%s\"", path.c_str()));
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) expand(parent);
    setCurrentIndex(index);
    scrollTo(index);
}

void TShellTreeView::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    scrollTo(currentIndex());
}

void TShellTreeView::keyPressEvent(QKeyEvent* event) {
    followCurrent_ = false;
    QTreeView::keyPressEvent(event);
}

bool TShellTreeView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel) followCurrent_ = false;
    return QTreeView::viewportEvent(event);
}

}  // namespace tsk

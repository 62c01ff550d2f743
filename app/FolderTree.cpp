#include "FolderTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>

namespace tsk {

TShellTreeView::TShellTreeView(QWidget* parent) : QTreeView(parent), model_(new QFileSystemModel(this)) {
    // Hidden folders are shown: a folder the user typed and listed must be
    // one the tree can select.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setOption(QFileSystemModel::DontWatchForChanges);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column) hideColumn(column);
    header()->hide();
    setIndentation(19);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);

    const QModelIndex home = model_->index(QDir::homePath());
    for (QModelIndex index = home; index.isValid(); index = index.parent()) expand(index);
    setCurrentIndex(home);
    scrollTo(home);
}

std::string TShellTreeView::Path() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty()) return {};
    return QFile::encodeName(model_->filePath(selected.first())).toStdString();
}

void TShellTreeView::SetPath(const std::string& path) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    const QModelIndex index =
        path.empty() || !info.isDir() ? QModelIndex() : model_->index(QDir::cleanPath(info.absoluteFilePath()));
    if (!index.isValid()) throw EInvalidPath(Format("Error setting path: \"%s\"", path.c_str()));
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) expand(parent);
    setCurrentIndex(index);
    scrollTo(index);
}

}  // namespace tsk

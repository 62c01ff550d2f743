/*
 * Builds the folder dialog from fixed pixel geometry: a shell tree, a path box under it and two
 * buttons below. Choosing in the tree copies the tree's path into the box; OK and Cancel both only
 * close the dialog, so neither sets a different result.
 */
#include "dirselect.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

#include "Application.h"
#include "FolderTree.h"

namespace tsk {

namespace {

// The designed outer size, 304 x 406, less the frame the main window's
// designed and client sizes differ by (8 x 27).
constexpr int kClientWidth = 296, kClientHeight = 379;

}  // namespace

Tdir_form::Tdir_form(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dir_form"));
    setWindowTitle(QStringLiteral("Select Folder"));
    resize(kClientWidth, kClientHeight);
    QFont face = font();
    face.setPixelSize(11);
    setFont(face);

    ShellTreeView1 = new TShellTreeView(this);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setGeometry(8, 8, 281, 305);
    Edit1 = new QLineEdit(QStringLiteral("Edit1"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(8, 320, 281, 21);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(216, 352, 75, 25);
    // Cancel sits left of OK: 136 + 75 = 211 leaves a 5-pixel gap before OK at 216, and OK's right
    // edge at 291 lines up with the tree's 8 + 281 = 289 within two pixels.
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(136, 352, 75, 25);

    connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded([this](const QItemSelection&, const QItemSelection&) { ShellTreeView1Change(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded([this](bool) { Button2Click(); }));
}

void Tdir_form::ShellTreeView1Change() {
    // The tree's path is bytes; decodeName turns them into text with the local file-name encoding.
    Edit1->setText(QFile::decodeName(QByteArray::fromStdString(ShellTreeView1->Path())));
}

void Tdir_form::Button1Click() { close(); }

void Tdir_form::Button2Click() { close(); }

}  // namespace tsk

/*
 * Carries the platform clipboard's formats on Qt's clipboard as MIME types named
 * "application/x-tsk-" plus the format's name. CF_DIB and CF_PALETTE have fixed names, and other
 * formats take FormatName. Reads give empty bytes when the clipboard holds nothing.
 */
#include "QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <memory>

namespace tsk {

QString TQtClipboard::MimeType(TClipboardFormat format) const {
    std::string name;
    switch (format) {
    case CF_DIB: name = "DIB"; break;
    case CF_PALETTE: name = "Palette"; break;
    default: name = FormatName(format); break;
    }
    QString mime = QStringLiteral("application/x-tsk-");
    for (const char c : name) {
        // The test is per byte, so each byte of a UTF-8 character becomes its own '-'. For
        // example, "Rich Text" becomes "rich-text".
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        mime += alnum ? QChar(c).toLower() : QChar('-');
    }
    return mime;
}

bool TQtClipboard::HasFormat(TClipboardFormat format) const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasFormat(MimeType(format));
}

std::vector<uint8_t> TQtClipboard::GetData(TClipboardFormat format) const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return {};
    const QByteArray bytes = data->data(MimeType(format));
    return {bytes.begin(), bytes.end()};
}

void TQtClipboard::SetData(TClipboardFormat format, const std::vector<uint8_t>& bytes, bool clearFirst) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto data = std::make_unique<QMimeData>();
    // setMimeData replaces the whole clipboard, so other formats survive only by being copied in
    // here.
    if (const QMimeData* current = clipboard->mimeData(); current && !clearFirst) {
        for (const QString& mime : current->formats()) data->setData(mime, current->data(mime));
    }
    data->setData(MimeType(format),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    // The clipboard takes ownership of the mime data, hence release.
    clipboard->setMimeData(data.release());
}

}  // namespace tsk

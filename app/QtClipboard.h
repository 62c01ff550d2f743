// The platform clipboard over Qt's: each format travels under a MIME type of
// its own, so the codecs' clipboard calls reach the desktop's clipboard.
#pragma once

#include <QString>

#include "Clipboard.h"

namespace tsk {

class TQtClipboard : public TClipboard {
public:
    bool HasFormat(TClipboardFormat format) const override;
    std::vector<uint8_t> GetData(TClipboardFormat format) const override;
    void SetData(TClipboardFormat format, const std::vector<uint8_t>& bytes, bool clearFirst) override;

    // "application/x-tsk-" and the format's name in lower case, other
    // characters than letters and digits as '-': "GIF Image" gives
    // "application/x-tsk-gif-image".
    QString MimeType(TClipboardFormat format) const;
};

}  // namespace tsk

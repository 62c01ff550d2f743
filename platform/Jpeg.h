// TJPEGImage over libjpeg-turbo: the load keeps the bytes and reads only the
// header; the pixels are decoded on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"

namespace tsk {

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    const char* ClassName() const override { return "TJPEGImage"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TJPEGImage>(); }

    // EJPEG "JPEG error #%d: " with libjpeg's text for the code.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;     // quality 90; 0 x 0 writes nothing
    void CopyFrom(const TGraphic* source) override;  // a JPEG, or a bitmap (own copy)
    void CopyInto(TGraphic* target) const override;  // into a bitmap: the decoded pixels
    void DrawInto(TCanvas& canvas, const TRect& rect) override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool Empty() const override { return width_ == 0 || height_ == 0; }
    HPALETTE Palette() const override;

    // The decoded picture (24-bit, or 8-bit with at most 236 colours on screens
    // of 8 bits per pixel or fewer).
    const TBitmap& Bitmap() const;
    const std::vector<uint8_t>& Data() const { return data_; }
    // libjpeg-turbo decodes corrupt or truncated data as well as it can and
    // warns (a file cut short: JWRN_JPEG_EOF, "Premature end of JPEG file").
    // The first warning of the decode behind Bitmap(): its message code and
    // text; code 0 when there was none or nothing has been decoded.
    struct TWarning {
        int Code = 0;
        std::string Message;
    };
    const TWarning& DecodeWarning() const { return warning_; }
    int CompressionQuality = 90;

private:
    std::vector<uint8_t> data_;
    int width_ = 0, height_ = 0;
    mutable std::unique_ptr<TBitmap> bitmap_;
    mutable TWarning warning_;
};

}  // namespace tsk

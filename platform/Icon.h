// TIcon (.ico files: colour image and AND mask) and the minimal TMetafile: a
// recorded list of simple drawing operations replayed on a canvas.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "Bitmap.h"

namespace tsk {

class TIcon : public TGraphic {
public:
    const char* ClassName() const override { return "TIcon"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TIcon>(); }

    void LoadFromStream(TStream& stream) override;  // first image of the file
    void SaveToStream(TStream& stream) override;
    void CopyFrom(const TGraphic* source) override;
    void DrawInto(TCanvas& canvas, const TRect& rect) override;  // drawn with the mask

    int Width() const override { return color_ ? color_->Width() : 0; }
    int Height() const override { return color_ ? color_->Height() : 0; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool Empty() const override { return !color_; }

    // Icon information: the colour bitmap and the monochrome AND mask (1 = transparent).
    struct TIconInfo {
        std::unique_ptr<TBitmap> Color;
        std::unique_ptr<TBitmap> Mask;
    };
    TIconInfo GetIconInfo() const;
    void SetImages(std::unique_ptr<TBitmap> color, std::unique_ptr<TBitmap> mask);

private:
    std::unique_ptr<TBitmap> color_, mask_;
    std::vector<uint8_t> source_;
};

class TMetafile : public TGraphic {
public:
    struct FillOp {
        TRect Rect;
        TColor Color;
    };
    struct PixelOp {
        int X, Y;
        TColor Color;
    };
    using Op = std::variant<FillOp, PixelOp>;

    const char* ClassName() const override { return "TMetafile"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TMetafile>(); }

    // No WMF/EMF parsing: metafiles are recorded in memory only.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void CopyFrom(const TGraphic* source) override;
    // Replays the operations scaled from the metafile's frame to rect.
    void DrawInto(TCanvas& canvas, const TRect& rect) override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int value) override {
        width_ = value;
        Changed();
    }
    void SetHeight(int value) override {
        height_ = value;
        Changed();
    }
    bool Empty() const override { return width_ == 0 || height_ == 0; }

    void Add(Op op) {
        ops_.push_back(op);
        Changed();
    }
    const std::vector<Op>& Operations() const { return ops_; }

private:
    int width_ = 0, height_ = 0;
    std::vector<Op> ops_;
};

}  // namespace tsk

// Pictures that claim more than a file may make us allocate (Limits.h), and
// what libjpeg-turbo tells about damaged data. The files are made here from a
// few hundred bytes; their claims are patched into the headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Jpeg.h"
#include "JpegFiles.h"
#include "Limits.h"
#include "Streams.h"

using namespace tsk;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes EncodeJPEG(int width, int height, bool progressive) {
    return test::EncodeWithLibjpeg(
        {.width = width, .height = height, .progressive = progressive, .sample = [](int x, int y, int c) {
             return static_cast<uint8_t>((3 * x + c) * 7 + y * 13);
         }});
}

// The frame header's height and width set to the claim.
Bytes ClaimJPEG(Bytes data, int width, int height) {
    size_t at = 2;
    while (!(data[at] == 0xFF && (data[at + 1] == 0xC0 || data[at + 1] == 0xC2)))
        at += 2 + (data[at + 2] << 8 | data[at + 3]);
    data[at + 5] = static_cast<uint8_t>(height >> 8);
    data[at + 6] = static_cast<uint8_t>(height);
    data[at + 7] = static_cast<uint8_t>(width >> 8);
    data[at + 8] = static_cast<uint8_t>(width);
    return data;
}

std::unique_ptr<TJPEGImage> LoadJPEG(const Bytes& data) {
    TMemoryStream stream(data);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->LoadFromStream(stream);
    return jpeg;
}

void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// An 8-bit run-length BMP of width x height whose data is only the
// end-of-bitmap code: every pixel colour 0. About 1 KB whatever the size.
Bytes EmptyRleBMP(int width, int height) {
    constexpr uint32_t kPixelOffset = 14 + 40 + 256 * 4;
    const Bytes data{0, 1};
    Bytes b{'B', 'M'};
    Put32(b, kPixelOffset + static_cast<uint32_t>(data.size()));
    Put32(b, 0);
    Put32(b, kPixelOffset);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);
    Put16(b, 8);
    Put32(b, 1);  // BI_RLE8
    Put32(b, static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    b.resize(kPixelOffset, 0x80);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::string LoadError(const std::function<void()>& load) {
    try {
        load();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "";
}

TEST(Limits, PicturesClaimingMoreThanTheBudgetAreRefusedWhenLoaded) {
    const auto jpegTooBig = [](const char* size) {
        return Format(SJPEGError, JERR_IMAGE_TOO_BIG) + ": Image of " + size +
               " pixels is too big (at most 67108864 pixels)";
    };
    const Bytes jpeg = EncodeJPEG(16, 16, false);
    const struct {
        const char* name;
        std::function<void()> load;
        std::string error;
    } cases[] = {
        // 634 bytes that took 2.6 GB to decode.
        {"JPEG 16384 x 16384", [&] { LoadJPEG(ClaimJPEG(jpeg, 16384, 16384)); }, jpegTooBig("16384 x 16384")},
        {"JPEG at the budget", [&] { LoadJPEG(ClaimJPEG(jpeg, 8192, 8192)); }, ""},
        {"JPEG one row more", [&] { LoadJPEG(ClaimJPEG(jpeg, 8192, 8193)); }, jpegTooBig("8192 x 8193")},
        // 1 KB that took 1.6 GB to decode.
        {"RLE BMP 16384 x 16384",
         [&] {
             TMemoryStream stream(EmptyRleBMP(16384, 16384));
             TBitmap().LoadFromStream(stream);
         },
         SInvalidBitmap},
        {"RLE BMP at the budget",
         [&] {
             TMemoryStream stream(EmptyRleBMP(8192, 8192));
             TBitmap().LoadFromStream(stream);
         },
         ""},
    };
    static_assert(int64_t{8192} * 8192 == kMaxPicturePixels);
    for (const auto& c : cases) EXPECT_EQ(LoadError(c.load), c.error) << c.name;
}

// A progressive JPEG keeps every coefficient while it decodes: 8192 x 8192
// would take 192 MiB besides the picture.
TEST(Limits, JPEGDecodingWorksWithinItsMemory) {
    const auto jpeg = LoadJPEG(ClaimJPEG(EncodeJPEG(16, 16, true), 8192, 8192));
    EXPECT_EQ(LoadError([&] { jpeg->Bitmap(); }),
              Format(SJPEGError, JERR_NO_BACKING_STORE) + ": Backing store not supported");
}

TEST(Limits, JPEGDecodeWarningsAreKept) {
    const Bytes whole = EncodeJPEG(64, 64, false);
    const auto sound = LoadJPEG(whole);
    sound->Bitmap();
    EXPECT_EQ(sound->DecodeWarning().Code, 0);
    // Cut short: libjpeg-turbo decodes what is there and warns.
    const auto cut = LoadJPEG(Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    EXPECT_EQ(cut->DecodeWarning().Code, 0) << "nothing decoded yet";
    EXPECT_EQ(cut->Bitmap().Width(), 64);
    EXPECT_EQ(cut->DecodeWarning().Code, JWRN_JPEG_EOF);
    EXPECT_EQ(cut->DecodeWarning().Message, "Premature end of JPEG file");
    // A copy carries the decode and its warning.
    TJPEGImage copy;
    copy.CopyFrom(cut.get());
    EXPECT_EQ(copy.DecodeWarning().Code, JWRN_JPEG_EOF);
}

}  // namespace

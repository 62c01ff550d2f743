// The public conformance files: every valid one decodes to the pixels libpng
// reads from it once this codec's rules are applied (16-bit samples keep their
// high byte, gAMA tables correct colour samples); every broken one is refused
// with the exception class of its fault.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <map>

#include "PngErrors.h"
#include "PngTestUtil.h"

namespace fs = std::filesystem;
using namespace tsk;

namespace {

// Root of the conformance corpus, taken from the TSK_CORPUS_DIR macro; each test skips itself when
// the folders it reads are absent, rather than failing.
const fs::path kCorpus = fs::path(TSK_CORPUS_DIR) / "png";

// The oracle's image: Rgba holds 4 bytes per pixel (red, green, blue, alpha), row after row, so
// its size is Width * Height * 4 when filled.
struct Expected {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};

std::array<uint8_t, 256> GammaTable(uint32_t g) {
    std::array<uint8_t, 256> t;
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
    if (g == 0) return t;
    const double e = 1 / ((g / 100000.0) * 2.2);
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = uint8_t(std::nearbyint((i == 0 ? 0 : std::exp(e * std::log(i / 255.0))) * 255));
    return t;
}

// libpng's samples (unpacked, 16 bits stripped to the high byte), coloured by
// this codec's rules.
Expected ReadWithLibpng(const fs::path& path) {
    // The file's bytes are needed only to scan its chunks for gAMA and PLTE before libpng reads
    // it.
    const pngtest::Bytes file = [&] {
        TMemoryStream s;
        s.LoadFromFile(path.string());
        return s.Bytes();
    }();
    // gAMA corrects what follows it: the palette only when PLTE comes later.
    uint32_t gammaValue = 0;
    // Set at each PLTE to whether a gAMA came before it, so a gAMA placed after PLTE leaves the
    // palette untouched while still correcting grey and RGB samples.
    bool paletteCorrected = false;
    for (const auto& c : pngtest::Chunks(file)) {
        // The last gAMA wins; one of the wrong size still counts as present, with value 1, so a
        // non-identity table is built.
        if (c.Type == "gAMA" && c.Data.size() == 4) gammaValue = pngtest::Get32(c.Data.data());
        if (c.Type == "gAMA" && c.Data.size() != 4) gammaValue = 1;
        if (c.Type == "PLTE") paletteCorrected = gammaValue != 0;
    }
    const auto gamma = GammaTable(gammaValue);

    Expected out;
    FILE* fp = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any read error; the failure is recorded without stopping the test
    // and an empty Expected is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        ADD_FAILURE() << "libpng could not read " << path;
        return {};
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    const int w = int(png_get_image_width(png, info)), h = int(png_get_image_height(png, info));
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // Sixteen-bit samples keep their high byte, sub-8-bit ones are unpacked to one per byte, and
    // interlaced images come out as full rows, so every row below holds one byte per channel.
    png_set_strip_16(png);
    if (depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Row size is taken after png_read_update_info, so it reflects the transforms just set.
    std::vector<uint8_t> samples(png_get_rowbytes(png, info) * size_t(h));
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rows[size_t(y)] = samples.data() + size_t(y) * png_get_rowbytes(png, info);
    png_read_image(png, rows.data());

    png_colorp plte = nullptr;
    int entries = 0;
    // entries stays 0 when there is no PLTE, so every index then falls outside the palette.
    png_get_PLTE(png, info, &plte, &entries);
    png_bytep trans = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    const bool hasTrns = png_get_tRNS(png, info, &trans, &transCount, &transColor) != 0;

    const int channels = png_get_channels(png, info);
    // After stripping, samples never exceed 8 bits, so 16-bit grey uses a divisor of 255 and is
    // left as it is.
    const int scaledDepth = std::min(depth, 8);
    out.Width = w;
    out.Height = h;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = rows[size_t(y)];
        for (int x = 0; x < w; ++x, s += channels) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            switch (type) {
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                // Scales a grey sample to 0..255 before the gamma table: at depth 2 the maximum is
                // 3, so sample 2 gives 2 * 255 / 3 = 170.
                r = g = b = gamma[size_t(s[0] * 255 / ((1 << scaledDepth) - 1))];
                if (type == PNG_COLOR_TYPE_GRAY_ALPHA) a = s[1];
                break;
            case PNG_COLOR_TYPE_PALETTE:
                // An index past the palette's end leaves the pixel opaque black, unless tRNS gives
                // it an alpha.
                if (s[0] < entries) {
                    const png_color c = plte[s[0]];
                    r = paletteCorrected ? gamma[c.red] : c.red;
                    g = paletteCorrected ? gamma[c.green] : c.green;
                    b = paletteCorrected ? gamma[c.blue] : c.blue;
                }
                if (hasTrns && s[0] < transCount) a = trans[s[0]];
                break;
            // The RGB and RGB-with-alpha types, read as three or four bytes per pixel.
            default:
                r = gamma[s[0]];
                g = gamma[s[1]];
                b = gamma[s[2]];
                if (type == PNG_COLOR_TYPE_RGB_ALPHA) a = s[3];
                break;
            }
            out.Rgba.insert(out.Rgba.end(), {r, g, b, a});
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return out;
}

std::vector<fs::path> ValidFiles() {
    std::vector<fs::path> out;
    // Folders missing from the corpus are skipped, so any subset of them can be present.
    for (const char* folder : {"pngsuite", "image-png/pngsuite-extra", "go"}) {
        if (!fs::is_directory(kCorpus / folder)) continue;
        for (const auto& entry : fs::directory_iterator(kCorpus / folder)) {
            const std::string name = entry.path().filename().string();
            // Names starting with 'x' or "invalid" are the broken files, tested separately.
            if (entry.path().extension() == ".png" && name[0] != 'x' && name.rfind("invalid", 0) != 0)
                out.push_back(entry.path());
        }
    }
    // Sorting fixes the test order, since directory iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs load and reports the exception's class name, or "" when none.
std::string FailureOf(const fs::path& path) {
    // Each known class is caught by name; any other Exception gives "other: " and its message, and
    // anything not derived from Exception escapes to the test.
    TPNGObject png;
    try {
        png.LoadFromFile(path.string());
    } catch (const EPNGInvalidFileHeader&) {
        return "EPNGInvalidFileHeader";
    } catch (const EPngUnexpectedEnd&) {
        return "EPngUnexpectedEnd";
    } catch (const EPNGIHDRNotFirst&) {
        return "EPNGIHDRNotFirst";
    } catch (const EPNGNoImageData&) {
        return "EPNGNoImageData";
    } catch (const EPngInvalidCRC&) {
        return "EPngInvalidCRC";
    } catch (const EPngInvalidIHDR&) {
        return "EPngInvalidIHDR";
    } catch (const EPNGSizeExceeds&) {
        return "EPNGSizeExceeds";
    } catch (const EPNGMissingMultipleIDAT&) {
        return "EPNGMissingMultipleIDAT";
    } catch (const EPNGZLIBError&) {
        return "EPNGZLIBError";
    } catch (const Exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

}  // namespace

TEST(PngSuite, ValidFilesDecodeToTheOraclePixels) {
    const auto files = ValidFiles();
    if (files.empty()) GTEST_SKIP() << "conformance corpus not found at " << kCorpus;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        TPNGObject png;
        ASSERT_NO_THROW(png.LoadFromFile(path.string()));
        const Expected expected = ReadWithLibpng(path);
        ASSERT_EQ(png.Width(), expected.Width);
        ASSERT_EQ(png.Height(), expected.Height);
        const std::vector<uint8_t> actual = DecodedRGBA(png);
        ASSERT_EQ(actual.size(), expected.Rgba.size());
        // Finds the first differing byte; dividing by 4 turns it into a pixel index, so byte 10
        // reports pixel 2.
        size_t firstDiff = 0;
        while (firstDiff < actual.size() && actual[firstDiff] == expected.Rgba[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, actual.size()) << "first difference at pixel " << firstDiff / 4;
    }
}

TEST(PngSuite, InterlacedAndPlainTwinsAgree) {
    const auto files = ValidFiles();
    if (files.empty()) GTEST_SKIP() << "conformance corpus not found at " << kCorpus;
    int pairs = 0;
    for (const fs::path& path : files) {
        std::string name = path.filename().string();
        // A file whose fourth name character is 'i' is paired with the same name with 'n' there,
        // when that file exists in the same folder.
        if (name.size() < 4 || name[3] != 'i') continue;
        name[3] = 'n';
        const fs::path twin = path.parent_path() / name;
        if (!fs::exists(twin)) continue;
        SCOPED_TRACE(name);
        TPNGObject a, b;
        a.LoadFromFile(path.string());
        b.LoadFromFile(twin.string());
        EXPECT_EQ(DecodedRGBA(a), DecodedRGBA(b));
        ++pairs;
    }
    // Guards against the pairing silently matching too few files, for instance after a renamed
    // corpus.
    EXPECT_GE(pairs, 30);
}

TEST(PngSuite, BrokenFilesAreRefusedWithTheirFault) {
    // Only the pngsuite folder is checked here, although the cases below also name files in the
    // other two folders.
    if (!fs::is_directory(kCorpus / "pngsuite")) GTEST_SKIP() << "conformance corpus not found at " << kCorpus;
    const std::map<std::string, std::string> cases = {
        {"pngsuite/xs1n0g01.png", "EPNGInvalidFileHeader"},
        {"pngsuite/xs2n0g01.png", "EPNGInvalidFileHeader"},
        {"pngsuite/xs4n0g01.png", "EPNGInvalidFileHeader"},
        {"pngsuite/xs7n0g01.png", "EPNGInvalidFileHeader"},
        {"pngsuite/xcrn0g04.png", "EPNGInvalidFileHeader"},
        {"pngsuite/xlfn0g04.png", "EPNGInvalidFileHeader"},
        {"pngsuite/xhdn0g08.png", "EPngInvalidCRC"},
        {"pngsuite/xcsn0g01.png", "EPngInvalidCRC"},
        {"pngsuite/xc1n0g08.png", "EPngInvalidIHDR"},
        {"pngsuite/xc9n2c08.png", "EPngInvalidIHDR"},
        {"pngsuite/xd0n2c08.png", "EPngInvalidIHDR"},
        {"pngsuite/xd3n2c08.png", "EPngInvalidIHDR"},
        {"pngsuite/xd9n2c08.png", "EPngInvalidIHDR"},
        {"pngsuite/xdtn0g01.png", "EPNGNoImageData"},
        {"image-png/bugfixes/x_ihdr_missing.png", "EPNGIHDRNotFirst"},
        {"image-png/bugfixes/x_unexpected_eof.png", "EPNGIHDRNotFirst"},
        {"image-png/bugfixes/x_consecutive_idat.png", "EPNGMissingMultipleIDAT"},
        {"image-png/bugfixes/x_interlaced_chck.png", "EPngInvalidCRC"},
        {"image-png/bugfixes/x_image-issue#1075.png", "EPNGMissingMultipleIDAT"},
        {"image-png/bugfixes/x_issue#214.png", "EPngInvalidCRC"},
        {"image-png/bugfixes/x_issue#230.0.png", "EPNGSizeExceeds"},
        {"image-png/bugfixes/x_issue#230.1.png", "EPNGSizeExceeds"},
        {"go/invalid-zlib.png", "EPNGZLIBError"},
        {"go/invalid-crc32.png", "EPngInvalidCRC"},
        {"go/invalid-noend.png", "EPngUnexpectedEnd"},
        {"go/invalid-trunc.png", "EPngInvalidCRC"},
    };
    // Each case loads through the codec alone; a file that loads without error yields "" and fails
    // the comparison.
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(FailureOf(kCorpus / file), expected);
    }
}

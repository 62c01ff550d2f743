// Test data files, PAM output and BMP bytes, for the platform and tsktool tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Bitmap.h"

namespace tsk::test {

// TSK_TEST_DATA_DIR must be defined when this header is compiled.
inline std::string DataPath(const std::string& name) { return std::string(TSK_TEST_DATA_DIR) + "/" + name; }

// A missing or unreadable file gives an empty vector.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PAM (P7) with DEPTH 3 or 4, MAXVAL 255: the pixels as RGB colours.
struct Pam {
    int Width = 0, Height = 0;
    std::vector<TColor> Pixels;  // top row first
    // Pixels are row-major: (x, y) is at y * Width + x.
    TColor At(int x, int y) const {
        return Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)];
    }
};

// Returns an empty Pam when the magic line or ENDHDR is missing, when DEPTH is under 3, or when
// the data is shorter than the header promises.
inline Pam ReadPam(const std::vector<uint8_t>& bytes) {
    Pam pam;
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    // rfind with position 0 only tests whether the text starts with "P7\n".
    if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return pam;
    std::istringstream header(text.substr(3, end - 3));
    std::string key;
    int depth = 0, value = 0;
    // Each key is followed by one value. TUPLTYPE's value is a word, so it is read and dropped to
    // keep it from breaking the integer read.
    while (header >> key) {
        if (key == "TUPLTYPE") {
            header >> key;
            continue;
        }
        header >> value;
        if (key == "WIDTH") pam.Width = value;
        if (key == "HEIGHT") pam.Height = value;
        if (key == "DEPTH") depth = value;
    }
    // 7 skips "ENDHDR\n".
    const size_t start = end + 7;
    const size_t count = static_cast<size_t>(pam.Width) * static_cast<size_t>(pam.Height);
    // For 2 x 2 pixels of DEPTH 4 with data at 50, at least 66 bytes are needed.
    if (depth < 3 || bytes.size() < start + count * static_cast<size_t>(depth)) return {};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + start + i * static_cast<size_t>(depth);
        // Only the first three samples of each tuple are used, so alpha is dropped.
        pam.Pixels.push_back(RGB(p[0], p[1], p[2]));
    }
    return pam;
}

inline std::unique_ptr<TBitmap> LoadBitmap(const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromStream(stream);
    return bitmap;
}

}  // namespace tsk::test

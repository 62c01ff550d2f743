// JPEG files written and read by libjpeg-turbo itself, so that the JPEG
// class is compared with the library it wraps, not with itself. Fatal libjpeg
// errors cannot happen on these inputs; the default handler would exit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tsk::test {

struct JpegSpec {
    int width = 0, height = 0;
    bool grey = false, progressive = false;
    bool jfif = true;           // false: no JFIF header, as cameras write
    int quality = 75;           // libjpeg's default
    std::vector<uint8_t> app1;  // an APP1 marker's contents (Exif), when not empty
    // Component c (only 0 when grey) of the pixel at (x, y).
    std::function<uint8_t(int x, int y, int c)> sample;
};
std::vector<uint8_t> EncodeWithLibjpeg(const JpegSpec& spec);

// Decoded as the viewer decodes (float DCT, block smoothing): RGB, or
// quantised to at most 236 colours.
struct LibjpegPicture {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;    // top row first; indices when quantised
    std::vector<uint8_t> colormap;  // RGB triples of a quantised decode
};
LibjpegPicture DecodeWithLibjpeg(const std::vector<uint8_t>& data, bool quantize = false);

}  // namespace tsk::test

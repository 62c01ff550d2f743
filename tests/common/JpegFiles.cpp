/*
 * Encodes a JpegSpec into an in-memory JPEG with libjpeg's compressor, and decodes JPEG bytes into
 * a LibjpegPicture with its decompressor. Encoding fills in the input description, applies
 * defaults, then overrides JFIF, quality and progression. It writes the APP1 marker before the
 * first scanline and then feeds rows built from spec.sample. Decoding reads the header first,
 * because output settings can only be chosen between jpeg_read_header and jpeg_start_decompress.
 */
#include "JpegFiles.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace tsk::test {

std::vector<uint8_t> EncodeWithLibjpeg(const JpegSpec& spec) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer itself and reports its length in size; the bytes are
    // copied out and the buffer freed once compression finishes.
    jpeg_mem_dest(&c, &buffer, &size);
    const int components = spec.grey ? 1 : 3;
    c.image_width = static_cast<JDIMENSION>(spec.width);
    c.image_height = static_cast<JDIMENSION>(spec.height);
    c.input_components = components;
    c.in_color_space = spec.grey ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults depends on in_color_space, so the input must be described first; anything
    // set afterwards overrides a default.
    jpeg_set_defaults(&c);
    c.write_JFIF_header = spec.jfif ? TRUE : FALSE;
    jpeg_set_quality(&c, spec.quality, TRUE);
    if (spec.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // A marker may only be written after jpeg_start_compress and before any scanline.
    if (!spec.app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, spec.app1.data(), static_cast<unsigned>(spec.app1.size()));
    std::vector<uint8_t> row(static_cast<size_t>(spec.width) * components);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < spec.width; ++x)
            for (int k = 0; k < components; ++k) row[static_cast<size_t>(x * components + k)] = spec.sample(x, y, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

LibjpegPicture DecodeWithLibjpeg(const std::vector<uint8_t>& data, bool quantize) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    // The header gives the image's size and colour space, which the settings below build on.
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    d.do_block_smoothing = TRUE;
    if (quantize) {
        d.quantize_colors = TRUE;
        // Quantising makes the output one component per pixel, a colormap index.
        d.desired_number_of_colors = 236;
    } else {
        d.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&d);
    LibjpegPicture picture;
    picture.width = static_cast<int>(d.output_width);
    picture.height = static_cast<int>(d.output_height);
    picture.components = d.output_components;
    const size_t stride = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.components);
    picture.pixels.resize(stride * static_cast<size_t>(picture.height));
    while (d.output_scanline < d.output_height) {
        // Each scanline is decoded straight into its place in pixels, at row offset times stride.
        JSAMPROW r = picture.pixels.data() + static_cast<size_t>(d.output_scanline) * stride;
        jpeg_read_scanlines(&d, &r, 1);
    }
    if (quantize)
        for (int i = 0; i < d.actual_number_of_colors; ++i)
            for (int k = 0; k < 3; ++k) picture.colormap.push_back(d.colormap[d.out_color_components == 1 ? 0 : k][i]);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return picture;
}

}  // namespace tsk::test

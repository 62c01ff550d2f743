// JPEG decode through TJPEGImage against libjpeg-turbo alone, same input,
// same settings (float IDCT, block smoothing, 24-bit blue-green-red output),
// same run. The input, a 4000 x 3000 picture, is made in-process from a fixed
// seed and encoded once by libjpeg-turbo at quality 90.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "Jpeg.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

const std::vector<uint8_t>& Input() {
    static const std::vector<uint8_t> data = [] {
        std::mt19937 random(20240601);
        std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
        // Smooth gradients with grain: photograph-like work for the decoder.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
                const int grain = static_cast<int>(random() % 24);
                p[0] = static_cast<uint8_t>((x * 255 / kWidth + grain) & 0xFF);
                p[1] = static_cast<uint8_t>((y * 255 / kHeight + grain) & 0xFF);
                p[2] = static_cast<uint8_t>(((x + y) / 30 + grain) & 0xFF);
            }
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = rgb.data() + static_cast<size_t>(c.next_scanline) * kWidth * 3;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::vector<uint8_t> out(buffer, buffer + size);
        std::free(buffer);
        return out;
    }();
    return data;
}

// libjpeg-turbo alone, into rows of the same layout (padded to 4 bytes).
void LibjpegDecode(const std::vector<uint8_t>& data, uint8_t* pixels, size_t stride) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    d.do_block_smoothing = TRUE;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    JSAMPROW rows[16];
    while (d.output_scanline < d.output_height) {
        const int n = std::min<int>(16, static_cast<int>(d.output_height - d.output_scanline));
        for (int i = 0; i < n; ++i) rows[i] = pixels + (d.output_scanline + i) * stride;
        jpeg_read_scanlines(&d, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

constexpr size_t kStride = (static_cast<size_t>(kWidth) * 3 + 3) & ~size_t{3};

// Allocating the pixels per picture, as a caller that keeps the result must.
void BM_LibjpegDecode(benchmark::State& state) {
    const std::vector<uint8_t>& data = Input();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[kStride * kHeight]);
        LibjpegDecode(data, pixels.get(), kStride);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetLabel(std::to_string(data.size()) + " bytes");
}

// The decoder's own cost: one buffer, already touched, reused for every picture.
void BM_LibjpegDecodeReusedBuffer(benchmark::State& state) {
    const std::vector<uint8_t>& data = Input();
    std::vector<uint8_t> pixels(kStride * kHeight);
    for (auto _ : state) {
        LibjpegDecode(data, pixels.data(), kStride);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// The viewer's path: load (header only) from a memory stream, then the first
// use decodes into the picture's bitmap.
void BM_TJPEGImageDecode(benchmark::State& state) {
    const std::vector<uint8_t>& data = Input();
    for (auto _ : state) {
        tsk::TMemoryStream stream(data);
        tsk::TJPEGImage jpeg;
        jpeg.LoadFromStream(stream);
        benchmark::DoNotOptimize(jpeg.Bitmap().Bits());
    }
}

}  // namespace

BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibjpegDecodeReusedBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TJPEGImageDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();

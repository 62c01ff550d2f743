/* The peer of `tsktool decode` for PNG: libpng decoding a file to the same
 * PAM (RGBA, alpha from the image's alpha or a palette's tRNS, else 255),
 * row by row as a libpng program would. Usage: png2pam_libpng IN.png OUT.pam */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    /* A wrong argument count exits with 2; a file that cannot be opened exits with 1. */
    if (argc != 3) return 2;
    FILE* in = fopen(argv[1], "rb");
    FILE* out = in ? fopen(argv[2], "wb") : NULL;
    if (!out) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    png_bytep image = NULL;
    /* libpng reports errors by jumping back here, which exits with 1. */
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, in);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    /* These transforms bring every input to 8-bit RGBA: 16-bit samples are cut, packed pixels
       widened, palette and gray expanded to RGB, tRNS turned into alpha, and a 0xFF filler added
       only where no alpha exists. */
    png_set_strip_16(png);
    png_set_packing(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    /* More than one pass means an interlaced file, which needs the whole image in memory. */
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    /* Read after the update, so it counts the transformed pixels: four bytes each. */
    const size_t rowBytes = png_get_rowbytes(png, info);
    fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
    if (passes == 1) {
        image = malloc(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, image, NULL);
            fwrite(image, 1, rowBytes, out);
        }
    } else {
        image = malloc(rowBytes * height);
        png_bytep* rows = malloc(sizeof(png_bytep) * height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = image + y * rowBytes;
        png_read_image(png, rows);
        fwrite(image, 1, rowBytes * height, out);
        free(rows);
    }
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    free(image);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}

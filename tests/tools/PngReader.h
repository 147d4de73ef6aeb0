// Reads a PNG back with libpng's own reader, exactly as stored, so that the
// tests see what any viewer would see.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct PngImage {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colorType = -1;
    std::vector<std::uint8_t> bytes;  // rows as stored in the file (16-bit samples big-endian)
    std::map<std::string, std::string> text;  // the text chunks, keyword to text

    std::string textOf(const std::string& key) const {
        const auto found = text.find(key);
        return found == text.end() ? std::string() : found->second;
    }

    // Sample at (x, y), channel c, of a 16-bit image.
    std::uint16_t sample16(int x, int y, int channels = 1, int c = 0) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * channels + c;
        return static_cast<std::uint16_t>((bytes[2 * at] << 8) | bytes[2 * at + 1]);
    }
};

inline PngImage readPng(const std::string& path) {
    PngImage image;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        image.error = "cannot open " + path;
        return image;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        image.error = "libpng could not read " + path;
        image.ok = false;
        return image;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.bitDepth = png_get_bit_depth(png, info);
    image.colorType = png_get_color_type(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    image.bytes.resize(rowBytes * image.height);
    for (int y = 0; y < image.height; ++y) png_read_row(png, image.bytes.data() + y * rowBytes, nullptr);
    png_read_end(png, info);
    png_textp chunks = nullptr;
    const int count = png_get_text(png, info, &chunks, nullptr);
    for (int i = 0; i < count; ++i) image.text[chunks[i].key] = std::string(chunks[i].text, chunks[i].text_length);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    image.ok = true;
    return image;
}

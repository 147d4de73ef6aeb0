#include "PngWriter.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "WholeFile.h"

namespace tools {

namespace {

// libpng reports through longjmp by default; an error function that records
// the text keeps the message for the caller.
void onPngError(png_structp png, png_const_charp message) {
    // The error pointer is the std::string that writeRows passed to png_create_write_struct.
    // libpng requires that an error function does not return, so the jump ends it.
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error != nullptr) *error = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error"; this one keeps the system's
// reason (a full disk, a file too large) for the file's commit to tell.
void writeToFile(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<WholeFile*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file->stream()) != length) {
        file->noteWriteError(errno);
        png_error(png, "write error");
    }
}

void flushFile(png_structp png) {
    auto* file = static_cast<WholeFile*>(png_get_io_ptr(png));
    if (std::fflush(file->stream()) != 0) file->noteWriteError(errno);
}

struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, &info); }
};

// Writes `height` rows of `rowBytes` each; the caller has laid the rows out
// exactly as PNG stores them.
// The chunks go before the image data, where readers look first.
void setText(png_structp png, png_infop info, const PngText& text) {
    // The array only borrows the strings' pointers, which suffices because png_set_text makes its
    // own copies. The const_casts serve png_text's non-const fields.
    std::vector<png_text> chunks(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(text[i].first.c_str());
        chunks[i].text = const_cast<char*>(text[i].second.c_str());
        chunks[i].text_length = text[i].second.size();
    }
    if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
}

bool writeRows(const std::string& path, int width, int height, int bitDepth, int colorType, const std::uint8_t* rows,
               std::size_t rowBytes, const PngText& text, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    WholeFile file;
    if (!file.create(path, error)) return false;
    WriteStruct ws;
    ws.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    if (ws.png == nullptr) {
        error = "libpng could not start a write";
        return false;
    }
    ws.info = png_create_info_struct(ws.png);
    if (ws.info == nullptr || setjmp(png_jmpbuf(ws.png)) != 0) {
        // A failed write is told with the system's reason; libpng's own
        // errors with its words.
        const std::string reason = file.writeFailure();
        if (!reason.empty()) {
            error = reason;
        } else {
            error = path + ": " + (error.empty() ? std::string("libpng could not write it") : error);
        }
        file.discard();
        return false;
    }
    png_set_write_fn(ws.png, &file, writeToFile, flushFile);
    // Frames arrive at video rates; speed matters more than the last byte.
    png_set_compression_level(ws.png, 1);
    png_set_IHDR(ws.png, ws.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    setText(ws.png, ws.info, text);
    png_write_info(ws.png, ws.info);
    for (int y = 0; y < height; ++y) {
        png_write_row(ws.png, rows + static_cast<std::size_t>(y) * rowBytes);
    }
    png_write_end(ws.png, nullptr);
    return file.commit(error);
}

}  // namespace

bool writeRgbPng(const std::string& path, int width, int height, const std::uint8_t* rgb, const PngText& text,
                 std::string& error) {
    return writeRows(path, width, height, 8, PNG_COLOR_TYPE_RGB, rgb, static_cast<std::size_t>(width) * 3, text, error);
}

bool writeGray16Png(const std::string& path, int width, int height, const std::uint16_t* samples, const PngText& text,
                    std::string& error) {
    // A size that is not positive gives a count of 0, so no sample is read and writeRows reports
    // the bad size.
    const std::size_t count = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
    std::vector<std::uint8_t> bigEndian(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        bigEndian[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
        bigEndian[2 * i + 1] = static_cast<std::uint8_t>(samples[i] & 0xff);
    }
    return writeRows(path, width, height, 16, PNG_COLOR_TYPE_GRAY, bigEndian.data(),
                     static_cast<std::size_t>(width) * 2, text, error);
}

// `count` is in bytes: 5 bytes give 2 samples. Bytes 0x34, 0x12 combine to 0x1234 whatever the
// host's byte order.
std::vector<std::uint16_t> mono16Samples(const std::uint8_t* bytes, std::size_t count) {
    std::vector<std::uint16_t> samples(count / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

}  // namespace tools

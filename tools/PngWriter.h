// PNG files of acquired frames, through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// Text chunks (tEXt): keyword and text, Latin-1, keywords of 1 to 79 characters.
using PngText = std::vector<std::pair<std::string, std::string>>;

// 8-bit RGB, rows top to bottom, 3 bytes a pixel.
bool writeRgbPng(const std::string& path, int width, int height, const std::uint8_t* rgb, const PngText& text,
                 std::string& error);

// 16-bit grayscale; the samples are host-order integers (PNG stores them
// big-endian, the writer converts).
bool writeGray16Png(const std::string& path, int width, int height, const std::uint16_t* samples, const PngText& text,
                    std::string& error);

// Depth samples of a MONO16 frame, whose bytes are little-endian; a last
// odd byte is not a sample.
std::vector<std::uint16_t> mono16Samples(const std::uint8_t* bytes, std::size_t count);

}  // namespace tools

#include "FrameFiles.h"

#include <cstdio>

#include "FalseColor.h"
#include "PngWriter.h"

namespace tools {

namespace {

int bytesPerPixel(imaqkit::frametypes::FRAMETYPE type) {
    switch (type) {
        case imaqkit::frametypes::RGB24_PACKED:
            return 3;
        case imaqkit::frametypes::MONO16:
            return 2;
    }
    return 0;
}

bool checkShape(const standin::Frame& frame, std::string& error) {
    const int bytes = bytesPerPixel(frame.frameType);
    if (bytes == 0) {
        error = "frame of an unknown type";
        return false;
    }
    const std::size_t expected =
        frame.width > 0 && frame.height > 0 ? static_cast<std::size_t>(frame.width) * frame.height * bytes : 0;
    if (expected == 0 || frame.data.size() != expected) {
        error = "frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " holds " +
                std::to_string(frame.data.size()) + " bytes";
        return false;
    }
    return true;
}

bool writeDepth(const standin::Frame& frame, const std::string& dir, const std::string& key, int number,
                std::vector<std::string>& written, std::string& error) {
    const std::vector<std::uint16_t> samples = mono16Samples(frame.data.data(), frame.data.size());
    const std::string raw = frameFileName(key, number);
    if (!writeGray16Png(dir + "/" + raw, frame.width, frame.height, samples.data(), error)) return false;
    written.push_back(raw);
    const std::vector<std::uint8_t> preview = falseColor(samples, depthRange(samples));
    const std::string coloured = frameFileName(key, number, "-preview");
    if (!writeRgbPng(dir + "/" + coloured, frame.width, frame.height, preview.data(), error)) return false;
    written.push_back(coloured);
    return true;
}

}  // namespace

std::string frameFileName(const std::string& key, int number, const char* suffix) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return key + "-" + digits + suffix + ".png";
}

bool writeFrameFiles(const standin::Frame& frame, const std::string& dir, const std::string& key, int number,
                     std::vector<std::string>& written, std::string& error) {
    if (!checkShape(frame, error)) return false;
    if (frame.frameType == imaqkit::frametypes::MONO16) return writeDepth(frame, dir, key, number, written, error);
    const std::string name = frameFileName(key, number);
    if (!writeRgbPng(dir + "/" + name, frame.width, frame.height, frame.data.data(), error)) return false;
    written.push_back(name);
    return true;
}

}  // namespace tools

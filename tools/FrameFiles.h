// Turns delivered host frames into PNG files.
#pragma once

#include <string>
#include <vector>

#include "standin/Host.h"

namespace tools {

// Writes one frame as <dir>/<key>-NNNN.png; a depth frame also gets
// <dir>/<key>-NNNN-preview.png in false colour. Appends the names written to
// `written`. A frame whose data does not match its size and type is refused.
bool writeFrameFiles(const standin::Frame& frame, const std::string& dir, const std::string& key, int number,
                     std::vector<std::string>& written, std::string& error);

std::string frameFileName(const std::string& key, int number, const char* suffix = "");

}  // namespace tools

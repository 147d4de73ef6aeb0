// Turns delivered host frames into PNG files that say what they are, and
// keeps the run's index of them.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Options.h"
#include "PngWriter.h"
#include "standin/Host.h"

namespace tools {

// What is the same for every frame of a run.
struct RunDescription {
    std::string software;  // "zentrav-acquire VERSION"
    std::string device;    // the host's device name
    std::string address;   // the module's IPv4 address
    std::string url;       // the stream the plug-in opened
    std::string key;       // "color" or "depth": the files' prefix
    PreviewRange previewRange;
};

// One frame of the run.
struct FrameRecord {
    int number = 0;          // 1, 2, ... in the order of delivery; also in the file name
    double timeStamp = 0.0;  // the plug-in's stamp, seconds on the host's clock
    std::string timeUtc;     // the same instant on the wall clock, ISO 8601
    Roi region;              // the part of the image the frame holds, as the plug-in cut it
    int imageWidth = 0;      // the image the region was cut from
    int imageHeight = 0;
};

// The text chunks of a frame's file, and of its preview (`preview`).
PngText frameText(const RunDescription& run, const FrameRecord& record, bool depth, bool preview);

// Writes one frame as <dir>/<key>-NNNN.png; a depth frame also gets
// <dir>/<key>-NNNN-preview.png in false colour. Appends the names written to
// `written`. A frame whose data does not match its size and type is refused.
bool writeFrameFiles(const standin::Frame& frame, const std::string& dir, const RunDescription& run,
                     const FrameRecord& record, std::vector<std::string>& written, std::string& error);

std::string frameFileName(const std::string& key, int number, const char* suffix = "");

// <dir>/<key>-index.csv: a header, then one line per frame written. The
// file is always written whole: at open, about once a second while frames
// are added, and at save.
class RunIndex {
public:
    bool open(const std::string& dir, const std::string& key, std::string& error);
    bool add(const FrameRecord& record, const std::vector<std::string>& files, std::string& error);
    // Writes what was added since the last save; the run's last word.
    // `reason`, when given, gets the errno of a failure.
    bool save(std::string& error, int* reason = nullptr);
    // Takes the last frame's line out again; returns its files (none when
    // no frame is left).
    std::vector<std::string> dropLast();
    bool unsaved() const { return _unsaved; }
    const std::string& path() const { return _path; }

private:
    static constexpr std::chrono::seconds SAVE_INTERVAL{1};
    std::string _path;
    std::string _text;
    std::vector<std::size_t> _lineStarts;          // of each frame's line in _text
    std::vector<std::vector<std::string>> _files;  // of each frame
    bool _unsaved = false;
    std::chrono::steady_clock::time_point _savedAt{};
};

// Seconds of the host's clock as ISO 8601 UTC, given the wall clock's lead
// over the host's clock.
std::string utcText(double hostSeconds, double wallMinusHost);

}  // namespace tools

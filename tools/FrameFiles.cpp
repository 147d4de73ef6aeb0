#include "FrameFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "FalseColor.h"
#include "OutputFolder.h"
#include "WholeFile.h"

namespace tools {

namespace {

int bytesPerPixel(imaqkit::frametypes::FRAMETYPE type) {
    switch (type) {
        case imaqkit::frametypes::RGB24_PACKED:
            return 3;
        case imaqkit::frametypes::MONO16:
            return 2;
    }
    // Zero marks a type that cannot be written; checkShape turns it into an error.
    return 0;
}

bool checkShape(const standin::Frame& frame, std::string& error) {
    const int bytes = bytesPerPixel(frame.frameType);
    if (bytes == 0) {
        error = "frame of an unknown type";
        return false;
    }
    // The cast comes first so that the product is computed in std::size_t, not int. A 480 x 270
    // MONO16 frame needs 259200 bytes; a zero or negative dimension gives 0, which the next test
    // refuses.
    const std::size_t expected =
        frame.width > 0 && frame.height > 0 ? static_cast<std::size_t>(frame.width) * frame.height * bytes : 0;
    if (expected == 0 || frame.data.size() != expected) {
        error = "frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " holds " +
                std::to_string(frame.data.size()) + " bytes";
        return false;
    }
    return true;
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string regionText(const FrameRecord& record) {
    const Roi& r = record.region;
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height) + " of " + std::to_string(record.imageWidth) + "x" +
           std::to_string(record.imageHeight);
}

bool writeDepth(const standin::Frame& frame, const std::string& dir, const RunDescription& run,
                const FrameRecord& record, std::vector<std::string>& written, std::string& error) {
    const std::vector<std::uint16_t> samples = mono16Samples(frame.data.data(), frame.data.size());
    const std::string raw = frameFileName(run.key, record.number);
    if (!writeGray16Png(dir + "/" + raw, frame.width, frame.height, samples.data(), frameText(run, record, true, false),
                        error))
        return false;
    written.push_back(raw);
    const Preview preview = depthPreview(samples, frame.width, frame.height, run.previewRange);
    const std::string coloured = frameFileName(run.key, record.number, "-preview");
    if (!writeRgbPng(dir + "/" + coloured, preview.width, preview.height, preview.rgb.data(),
                     frameText(run, record, true, true), error)) {
        // A frame is written with its preview or not at all.
        ::unlink((dir + "/" + raw).c_str());
        written.pop_back();
        return false;
    }
    written.push_back(coloured);
    return true;
}

// A field of the index: quoted when it holds a separator or a quote.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // Each inner quote is doubled, so a"b becomes "a""b", while a,b only gains the outer quotes.
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

// A depth preview passes both flags and so gets the depth fields as well as the range and legend
// ones; an RGB frame passes neither.
PngText frameText(const RunDescription& run, const FrameRecord& record, bool depth, bool preview) {
    PngText text = {
        {"Title", run.device + " frame " + std::to_string(record.number) + (preview ? ", false-colour preview" : "")},
        {"Software", run.software},
        {"Frame", std::to_string(record.number)},
        {"Time stamp", fixed(record.timeStamp, 6) + " s (host clock, as the plug-in stamped the frame)"},
        {"Creation Time", record.timeUtc},
        {"Device", run.device},
        {"Module address", run.address},
        {"Stream", run.url},
        {"Region", regionText(record)},
    };
    if (depth) {
        text.push_back({"Depth unit", "the module's own 16-bit depth value, as it sent it"});
        text.push_back({"Depth scale", "1 (samples are stored unscaled; 0 means no depth)"});
    }
    if (preview) {
        text.push_back({"Depth range", std::to_string(run.previewRange.nearest) + ":" +
                                           std::to_string(run.previewRange.farthest) +
                                           " (red nearest to blue farthest; 0 black: no depth)"});
        // Subtracting one leaves out the black row: a region height of 270 gives 17 legend rows,
        // of which 16 are the bar. The picture is laid out from the frame's height, so the
        // record's region must have the same height for this text to hold.
        text.push_back({"Legend", "the bottom " + std::to_string(legendRows(record.region.height) - 1) +
                                      " rows, below a black row: the range from left (nearest) to right (farthest)"});
    }
    return text;
}

std::string frameFileName(const std::string& key, int number, const char* suffix) {
    char digits[16];
    // Four digits are a minimum: 7 becomes 0007 and 12345 keeps all five, so names sort in frame
    // order up to 9999.
    std::snprintf(digits, sizeof digits, "%04d", number);
    return key + "-" + digits + suffix + ".png";
}

bool writeFrameFiles(const standin::Frame& frame, const std::string& dir, const RunDescription& run,
                     const FrameRecord& record, std::vector<std::string>& written, std::string& error) {
    // This check must come first, because the PNG writers get a bare pointer with dimensions and
    // cannot notice a short buffer.
    if (!checkShape(frame, error)) return false;
    if (frame.frameType == imaqkit::frametypes::MONO16) return writeDepth(frame, dir, run, record, written, error);
    const std::string name = frameFileName(run.key, record.number);
    if (!writeRgbPng(dir + "/" + name, frame.width, frame.height, frame.data.data(),
                     frameText(run, record, false, false), error))
        return false;
    written.push_back(name);
    return true;
}

bool RunIndex::open(const std::string& dir, const std::string& key, std::string& error) {
    _path = dir + "/" + indexFileName(key);
    _text = "frame,file,preview,time_stamp_s,time_utc,x,y,width,height,image_width,image_height\n";
    return save(error);
}

bool RunIndex::add(const FrameRecord& record, const std::vector<std::string>& files, std::string& error) {
    _lineStarts.push_back(_text.size());
    _files.push_back(files);
    _text += std::to_string(record.number) + "," + csvField(files.empty() ? "" : files[0]) + "," +
             csvField(files.size() > 1 ? files[1] : "") + "," + fixed(record.timeStamp, 6) + "," + record.timeUtc +
             "," + std::to_string(record.region.x) + "," + std::to_string(record.region.y) + "," +
             std::to_string(record.region.width) + "," + std::to_string(record.region.height) + "," +
             std::to_string(record.imageWidth) + "," + std::to_string(record.imageHeight) + "\n";
    _unsaved = true;
    // Saved again now and then, so that a run that is killed leaves an index
    // of most of what it wrote; each save is whole, and costs the index's size.
    if (std::chrono::steady_clock::now() - _savedAt < SAVE_INTERVAL) return true;
    return save(error);
}

std::vector<std::string> RunIndex::dropLast() {
    if (_lineStarts.empty()) return {};
    _text.resize(_lineStarts.back());
    _lineStarts.pop_back();
    std::vector<std::string> files = std::move(_files.back());
    _files.pop_back();
    _unsaved = true;
    return files;
}

bool RunIndex::save(std::string& error, int* reason) {
    if (_path.empty()) return true;
    if (!writeWholeFile(_path, _text, error, reason)) return false;
    _unsaved = false;
    _savedAt = std::chrono::steady_clock::now();
    return true;
}

// wallMinusHost is the offset that turns host clock seconds into seconds since the Unix epoch.
std::string utcText(double hostSeconds, double wallMinusHost) {
    const double wall = hostSeconds + wallMinusHost;
    // Rounding down rather than towards zero keeps the fraction from going negative, even for
    // times before 1970.
    double whole = std::floor(wall);
    int millis = static_cast<int>(std::lround((wall - whole) * 1000.0));
    // Rounding can reach a full second: 9.9996 gives whole 9 and 1000 ms, which would print as a
    // four-digit fraction. The carry makes it 10 and 000.
    if (millis == 1000) {
        whole += 1.0;
        millis = 0;
    }
    const std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm utc{};
    // gmtime_r fills the local struct, where gmtime would share one static result between threads.
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char withMillis[48];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", text, millis);
    return withMillis;
}

}  // namespace tools

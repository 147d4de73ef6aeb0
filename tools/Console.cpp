#include "Console.h"

#include <unistd.h>

namespace tools {

Console::Console(std::FILE* stream) : _stream(stream), _terminal(isatty(fileno(stream)) == 1) {}

bool isNote(const standin::Message& message) {
    if (message.kind != standin::MessageKind::Warning) return false;
    // Stamps that switch to capture times and a stream that came back are
    // how a run goes, not something to act on.
    for (const char* words : {"]: From now on frames are stamped ", "]: Frames come from the module at "}) {
        if (message.text.find(words) != std::string::npos) return true;
    }
    return false;
}

std::string formatMessage(const standin::Message& message) {
    const char* kind = message.kind == standin::MessageKind::Error ? "error" : isNote(message) ? "note" : "warning";
    return std::string(kind) + ": " + message.text;
}

// The caller must already hold _mutex, which is not recursive. The sequence returns to column one
// and erases to the end of the line.
void Console::clearProgressLocked() {
    if (_terminal && !_shown.empty()) {
        std::fputs("\r\033[K", _stream);
    }
}

void Console::message(const standin::Message& message) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (message.kind == standin::MessageKind::Error) {
        ++_errors;
    } else if (!isNote(message)) {
        ++_warnings;
    }
    clearProgressLocked();
    std::fprintf(_stream, "%s\n", formatMessage(message).c_str());
    if (_terminal && !_shown.empty()) std::fputs(_shown.c_str(), _stream);
    std::fflush(_stream);
}

void Console::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    clearProgressLocked();
    std::fprintf(_stream, "%s\n", text.c_str());
    if (_terminal && !_shown.empty()) std::fputs(_shown.c_str(), _stream);
    std::fflush(_stream);
}

void Console::progress(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_terminal) {
        std::fprintf(_stream, "\r\033[K%s", text.c_str());
        _shown = text;
    } else {
        const auto now = std::chrono::steady_clock::now();
        // A text that comes within a second of the last printed one is dropped, not queued.
        if (now - _lastLine < std::chrono::seconds(1)) return;
        _lastLine = now;
        std::fprintf(_stream, "%s\n", text.c_str());
    }
    std::fflush(_stream);
}

void Console::endProgress() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_terminal && !_shown.empty()) std::fputs("\n", _stream);
    // Without this, the next message would draw the finished progress text again.
    _shown.clear();
    std::fflush(_stream);
}

int Console::errors() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _errors;
}

int Console::warnings() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _warnings;
}

MessageRoute::MessageRoute(Console& console) {
    // The sink captures a reference, so the console must outlive the route.
    standin::setMessageSink([&console](const standin::Message& message) { console.message(message); });
}

MessageRoute::MessageRoute(std::function<void(const standin::Message&)> handler) {
    standin::setMessageSink(std::move(handler));
}

// This brings back the default sink, not the one set before, so routes do not nest.
MessageRoute::~MessageRoute() { standin::restoreDefaultMessageSink(); }

}  // namespace tools

// What the tools print while they work: host messages as readable lines and
// a progress report that does not get in their way. Messages may come from
// the adaptor's threads, so every print goes through one lock.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "standin/Diagnostics.h"

namespace tools {

class Console {
public:
    // `stream` receives progress and messages; on a terminal the progress is
    // one line rewritten in place, otherwise a line at most once a second.
    explicit Console(std::FILE* stream);

    void message(const standin::Message& message);
    void line(const std::string& text);
    void progress(const std::string& text);
    // Ends the progress line so that later output starts on a fresh one.
    void endProgress();

    int errors() const;
    int warnings() const;
    bool isTerminal() const { return _terminal; }

private:
    void clearProgressLocked();

    std::FILE* _stream;
    bool _terminal;
    mutable std::mutex _mutex;
    std::string _shown;  // progress text on screen, terminal only
    std::chrono::steady_clock::time_point _lastLine{};
    int _errors = 0;
    int _warnings = 0;
};

// Routes the stand-in host's messages to `console` (or to `handler`) until
// destroyed, then restores the host's own printing.
class MessageRoute {
public:
    explicit MessageRoute(Console& console);
    explicit MessageRoute(std::function<void(const standin::Message&)> handler);
    ~MessageRoute();
    MessageRoute(const MessageRoute&) = delete;
    MessageRoute& operator=(const MessageRoute&) = delete;
};

// "warning: TEXT" or "error: TEXT": the host's kind and the plug-in's words;
// "note: TEXT" for a warning that tells of an everyday event (isNote).
std::string formatMessage(const standin::Message& message);
bool isNote(const standin::Message& message);

}  // namespace tools

// What the plug-in tells about its stream while it acquires: lost, being
// reconnected, back again. The tool shows the plug-in's own words as they
// come and sums up only what it was told, without guessing what comes next.
#pragma once

#include <string>

#include "standin/Diagnostics.h"

namespace tools {

enum class StreamEvent {
    None,          // not a message about the stream
    Lost,          // the stream is lost; the cause is in the text
    Ended,         // lost, and the cause says the stream ended
    Reconnecting,  // the plug-in reconnects
    Back,          // frames come again
};

StreamEvent classifyStreamMessage(const standin::Message& message);

class StreamHistory {
public:
    // Takes note of a message; returns what it said about the stream.
    StreamEvent note(const standin::Message& message);
    int losses() const { return _losses; }  // ends included
    int ends() const { return _ends; }
    int returns() const { return _returns; }
    bool reconnecting() const { return _reconnecting; }
    // "" when nothing happened; else e.g. "the plug-in told of 2 losses of
    // the stream (1 an end of stream) and 1 return".
    std::string summary() const;

private:
    int _losses = 0;
    int _ends = 0;
    int _returns = 0;
    bool _reconnecting = false;
};

}  // namespace tools

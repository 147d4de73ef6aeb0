/*
 * Recognises the plug-in's messages about its stream by their wording and keeps count of them.
 * classifyStreamMessage maps one message to an event without any state; StreamHistory::note feeds
 * that event into its counters, and summary turns the counters into a sentence. The matched
 * phrases must follow the plug-in's texts: a message worded differently counts as None.
 */
#include "StreamEvents.h"

#include <algorithm>
#include <cctype>

namespace tools {

namespace {

constexpr const char* FRAME_LOOP_ID = "VisionAdaptor:sendFrame";

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string lowered(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Looks for `word` with no letter or digit on either side. In "videos, eos" the match at 3 is
// rejected, since "d" stands before it, and the one at 8 is accepted.
bool hasWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + word.size();
        const bool endsWord = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (startsWord && endsWord) return true;
    }
    return false;
}

// The cause is GStreamer's or the frame loop's wording; an end of stream is
// told as such in either.
bool causeSaysEnded(const std::string& text) {
    const std::string words = lowered(text);
    for (const char* told : {"end of stream", "end-of-stream", "stream ended", "stream has ended"})
        if (has(words, told)) return true;
    // "eos" is too short for a plain search, which would find it in "videos".
    return hasWord(words, "eos");
}

std::string times(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

StreamEvent classifyStreamMessage(const standin::Message& message) {
    if (message.id != FRAME_LOOP_ID) return StreamEvent::None;
    const std::string& text = message.text;
    if (has(text, "]: Lost the stream from the module at "))
        return causeSaysEnded(text) ? StreamEvent::Ended : StreamEvent::Lost;
    // The wording of plug-ins that watch the stream without reconnecting.
    if (has(text, "]: No frame has come from the module at ")) return StreamEvent::Lost;
    if (has(text, "]: Reconnecting to the module at ")) return StreamEvent::Reconnecting;
    // Both parts are needed: without "again" the message does not tell of a return, and it counts
    // as None.
    if (has(text, "]: Frames come from the module at ") && has(text, " again")) return StreamEvent::Back;
    return StreamEvent::None;
}

StreamEvent StreamHistory::note(const standin::Message& message) {
    const StreamEvent event = classifyStreamMessage(message);
    switch (event) {
        case StreamEvent::Ended:
            // An end is also a loss, so _ends never exceeds _losses; summary relies on this.
            ++_ends;
            ++_losses;
            break;
        case StreamEvent::Lost:
            ++_losses;
            break;
        case StreamEvent::Reconnecting:
            // Stays set until frames are back; a further loss in between does not clear it.
            _reconnecting = true;
            break;
        case StreamEvent::Back:
            ++_returns;
            _reconnecting = false;
            break;
        case StreamEvent::None:
            break;
    }
    return event;
}

std::string StreamHistory::summary() const {
    // A reconnection alone, with no loss or return noted, gives no summary.
    if (_losses == 0 && _returns == 0) return "";
    std::string text = "the plug-in told of " + times(_losses, "loss", "losses") + " of the stream";
    if (_ends > 0 && _ends == _losses) {
        text += _ends == 1 ? " (an end of stream)" : " (all ends of stream)";
    } else if (_ends > 0) {
        // With 3 losses, 1 of them an end, and 2 returns: "the plug-in told of 3 losses of the
        // stream (1 of them an end of stream) and 2 returns of frames".
        text += " (" + std::to_string(_ends) + " of them " + (_ends == 1 ? "an end" : "ends") + " of stream)";
    }
    text += " and " + times(_returns, "return", "returns") + " of frames";
    if (_reconnecting) text += "; it was reconnecting when the run ended";
    return text;
}

}  // namespace tools

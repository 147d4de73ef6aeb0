/*
 * Collects warnings and errors from adaptors and host alike. Callers format their arguments into a
 * string first, then record stores the message under the mutex and passes it to the current sink,
 * which is standard error until replaced.
 */
#include "MessageLog.h"

#include <cstdio>
#include <utility>

namespace standin {

MessageLog& MessageLog::instance() {
    // Never deleted, so messages can still be recorded while static objects are being destroyed.
    static MessageLog* log = new MessageLog();
    return *log;
}

MessageLog::MessageLog() : _sink(&MessageLog::printToStderr) {}

void MessageLog::printToStderr(const Message& message) {
    const char* kind = message.kind == MessageKind::Warning ? "Warning" : "Error";
    std::fprintf(stderr, "%s: %s (%s)\n", kind, message.text.c_str(), message.id.c_str());
}

void MessageLog::record(Message message) {
    MessageSink sink;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.push_back(message);
        // The sink is copied under the lock, so setSink may replace it on another thread while
        // this copy is being called.
        sink = _sink;
    }
    // Outside the lock: a sink may itself look at the messages.
    if (sink) sink(message);
}

std::vector<Message> MessageLog::messages() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _messages;
}

void MessageLog::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _messages.clear();
}

void MessageLog::setSink(MessageSink sink) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sink = std::move(sink);
}

void MessageLog::restoreDefaultSink() { setSink(&MessageLog::printToStderr); }

std::string MessageLog::format(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    va_list measure;
    // vsnprintf consumes the list it is given, so the measuring pass runs on a copy and leaves
    // `args` for the real one.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length means a formatting error; it ends as an empty string, just like an empty
    // result.
    if (length <= 0) return std::string();
    // One extra byte for the terminator vsnprintf writes: "abc" measures 3, is printed into 4
    // bytes and cut back to 3.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void MessageLog::hostError(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The class name is needed because the parameter `format` hides the function of the same name.
    std::string text = MessageLog::format(format, args);
    va_end(args);
    instance().record(Message{MessageKind::Error, id, std::move(text), false});
}

}  // namespace standin

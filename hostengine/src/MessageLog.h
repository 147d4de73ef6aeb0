// Where imaqkit::adaptorWarn / adaptorError and the host's own complaints
// end up: every message is recorded, then handed to the sink.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "standin/Diagnostics.h"

namespace standin {

class MessageLog {
public:
    static MessageLog& instance();

    void record(Message message);
    std::vector<Message> messages() const;
    void clear();
    void setSink(MessageSink sink);
    void restoreDefaultSink();

    static std::string format(const char* format, va_list args);
    // The host's own errors (bad property sets, frames outside the image...).
    static void hostError(const char* id, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    MessageLog();
    static void printToStderr(const Message& message);

    mutable std::mutex _mutex;
    std::vector<Message> _messages;
    MessageSink _sink;
};

}  // namespace standin

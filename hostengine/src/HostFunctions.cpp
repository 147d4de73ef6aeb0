// The host kit's free functions: allocator, messages, clock, critical
// sections and the adaptor-manager factory.
#include <chrono>
#include <cstdarg>
#include <new>
#include <string>
#include <utility>

#include "Allocator.h"
#include "AdaptorManager.h"
#include "AutoCriticalSection.h"
#include "CriticalSection.h"
#include "Journal.h"
#include "KnobRegistry.h"
#include "MessageLog.h"
#include "imaqkit.h"

namespace imaqkit {

using standin::Journal;

void* imaqmalloc(std::size_t size) { return standin::Allocator::instance().allocate(size); }

void imaqfree(void* block) { standin::Allocator::instance().release(block); }

void adaptorWarn(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is built while the argument list is open; the log then receives a finished string
    // and never touches `args`.
    std::string text = standin::MessageLog::format(format, args);
    va_end(args);
    standin::MessageLog::instance().record(
        standin::Message{standin::MessageKind::Warning, id != nullptr ? id : "", std::move(text), false});
}

void adaptorError(const IAdaptor* adaptor, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = standin::MessageLog::format(format, args);
    va_end(args);
    standin::MessageLog::instance().record(
        standin::Message{standin::MessageKind::Error, id != nullptr ? id : "", std::move(text), adaptor != nullptr});
    // A host whose error call does not return: back to its own call boundary.
    if (standin::KnobRegistry::instance().hostKind().errorsUnwind) throw standin::HostUnwind{id != nullptr ? id : ""};
}

double getCurrentTime() {
    Journal::note("getCurrentTime");
    using namespace std::chrono;
    // Seconds on a monotonic clock with an arbitrary starting point: differences between two
    // readings are meaningful, but a reading is not a time of day. Changes to the system clock do
    // not affect it.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ICriticalSection* createCriticalSection() {
    // The knob imitates a failed allocation without calling imaqmalloc, so the allocator is not
    // involved. With the knob off, a real refusal takes the same path below.
    void* block = standin::KnobRegistry::instance().get().nullCriticalSection
                      ? nullptr
                      : imaqmalloc(sizeof(standin::CriticalSection));
    if (block == nullptr) {
        // A failed creation is journalled with 0 in place of a serial, and returns before
        // nextSerial, so it uses up no number.
        Journal::note("createCriticalSection 0");
        return nullptr;
    }
    std::uint64_t serial = standin::CriticalSection::nextSerial();
    Journal::note("createCriticalSection " + std::to_string(serial));
    // Built in place in the imaqmalloc block, so the section counts among the adaptor's
    // allocations. The leading :: selects the global placement form and skips any operator new of
    // the class.
    return ::new (block) standin::CriticalSection(serial);
}

IAutoCriticalSection* createAutoCriticalSection(ICriticalSection* section, bool enterNow) {
    // Journalled before the checks, so attempts that end in null appear as well. serialOf
    // therefore also receives a null section.
    Journal::note("createAutoCriticalSection " + std::to_string(standin::AutoCriticalSection::serialOf(section)));
    // Both cases return before imaqmalloc, so neither a missing section nor the knob takes a block
    // from the allocator.
    if (section == nullptr || standin::KnobRegistry::instance().get().nullAutoCriticalSection) return nullptr;
    void* block = imaqmalloc(sizeof(standin::AutoCriticalSection));
    if (block == nullptr) return nullptr;
    // The section is passed on, not copied, together with enterNow, which leaves entering it to
    // the constructor.
    return ::new (block) standin::AutoCriticalSection(section, enterNow);
}

IAdaptorManager* createAdaptorManager(IAdaptor* adaptor, IEngine* engine) {
    Journal::note("createAdaptorManager");
    // Throws std::bad_alloc when the allocator refuses: the adaptor's
    // base part cannot work without a manager.
    return new standin::AdaptorManager(adaptor, engine);
}

}  // namespace imaqkit

// What a test or a tool can see of the stand-in host and set in it:
// allocator counts, recorded messages, the call journal and fault knobs.
// Everything here is process-wide and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace standin {

// ---- allocator (imaqkit::imaqmalloc / imaqfree)
struct AllocatorStats {
    std::int64_t liveBlocks = 0;   // allocated and not yet freed
    std::int64_t allocations = 0;  // successful imaqmalloc calls
    std::int64_t frees = 0;        // imaqfree calls on live blocks
    std::int64_t badFrees = 0;     // imaqfree of a block that is not live (double or foreign free)
};
AllocatorStats allocatorStats();

// ---- messages (imaqkit::adaptorWarn / adaptorError)
enum class MessageKind { Warning, Error };
struct Message {
    MessageKind kind;
    std::string id;
    std::string text;             // the formatted text
    bool againstAdaptor = false;  // adaptorError was given a non-null adaptor
};
std::vector<Message> messages();
void clearMessages();
// Every message is recorded; it is also passed to the sink, which by default
// prints "Warning: <text> (<id>)" or "Error: <text> (<id>)" to stderr.
// An empty function silences printing.
using MessageSink = std::function<void(const Message&)>;
void setMessageSink(MessageSink sink);
void restoreDefaultMessageSink();

// ---- journal of host calls, in the order they were made
// An entry is the operation's name, then a space and a detail where one
// helps: "acquisitionPending", "enter", "frameCycleHook", "frameIsWanted",
// "readRoi", "writeRoi", "engine", "newFrame", "fillImage", "getCurrentTime",
// "stampTime", "deliverFrame", "countFrame", "leave", "deviceIsOpen",
// "deviceIsAcquiring", "framesPerTrigger", "requestStop", "requestClose",
// "requestStart", "preOpenHook", "createAdaptorManager",
// "createCriticalSection <serial>", "deleteCriticalSection <serial>",
// "createAutoCriticalSection <serial of its section>",
// "deleteAutoCriticalSection <serial of its section>",
// "attachListener <property>", "attachGetFunction <property>",
// "engine.attachListener <property>", "propertyCount", "propertyNames",
// "propertyInfo <property>", "enginePropertySet", "adaptorPropertySet".
// Critical sections get serial numbers 1, 2, ... in creation order.
struct JournalEntry {
    std::string call;
    std::uint64_t thread;  // a small number per thread, stable within the process
};
void enableJournal(bool on);
std::vector<JournalEntry> journal();
std::vector<std::string> journalCalls();  // just the calls
void clearJournal();

// ---- fault knobs; resetKnobs() restores all of them
struct Knobs {
    // imaqmalloc succeeds this many more times, then returns null; -1: never fails.
    std::int64_t allocationsBeforeFailure = -1;
    bool nullCriticalSection = false;      // createCriticalSection returns null
    bool nullAutoCriticalSection = false;  // createAutoCriticalSection returns null
    bool emptyAdaptorPropertySet = false;  // new acquisition objects get a property set with no property
    // While the host stops an acquisition, deviceIsAcquiring answers false, as
    // a host may that counts an acquisition that completed on its own as over.
    bool notAcquiringWhileStopping = false;
    // Further text properties (storage kind 1, initial value "") that new
    // acquisition objects' adaptor property sets hold after the device's own.
    std::vector<std::string> extraDeviceSpecificProperties;
    std::vector<std::string> extraHostProperties;  // not device-specific
};
Knobs knobs();
void setKnobs(const Knobs& knobs);
void resetKnobs();

}  // namespace standin

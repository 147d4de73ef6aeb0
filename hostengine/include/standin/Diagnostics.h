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

// ---- host kinds: each a way a real host may be, all of them allowed to it
struct HostKind {
    // The adaptor manager's requestStop, requestStart and requestClose are
    // answered at once on the thread that makes them (the host's stop,
    // start and close run right there, on whatever thread asked), rather
    // than by a host thread soon after; and writeRoi checks the region
    // against the adaptor's getMaxWidth and getMaxHeight before it keeps it.
    bool answersOnCallingThread = false;
    // Entering a critical section the thread already holds deadlocks a real
    // host's section. Such a host is modelled by ending the process with a
    // message (the test fails loudly instead of hanging); otherwise it is
    // reported as an error and let through.
    bool nonRecursiveSections = false;
    // imaqkit::adaptorError does not return: after recording the message it
    // throws HostUnwind, which the host's call boundaries catch (its
    // control operations, property sets, requests it answers, entry points).
    bool errorsUnwind = false;
};

// What adaptorError throws under a host kind whose error calls unwind. The
// adaptor does not know it and must not rely on catching it.
struct HostUnwind {
    std::string id;
};

// ---- fault knobs; resetKnobs() restores all of them
struct Knobs {
    HostKind hostKind;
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
    // deliverFrame blocks this long before it keeps the frame, as a host
    // busy with its user's frames may; 0: it returns at once.
    int deliverFrameBlocksMs = 0;
};
Knobs knobs();
void setKnobs(const Knobs& knobs);
void resetKnobs();

}  // namespace standin

// The diagnostics interface over the process-wide allocator, message log,
// journal and knobs.
#include "standin/Diagnostics.h"

#include "Allocator.h"
#include "Journal.h"
#include "KnobRegistry.h"
#include "MessageLog.h"

namespace standin {

// A copy made under the allocator's lock, so its counters agree with each other and do not move
// with later allocations.
AllocatorStats allocatorStats() { return Allocator::instance().stats(); }

std::vector<Message> messages() { return MessageLog::instance().messages(); }
void clearMessages() { MessageLog::instance().clear(); }
void setMessageSink(MessageSink sink) { MessageLog::instance().setSink(std::move(sink)); }
void restoreDefaultMessageSink() { MessageLog::instance().restoreDefaultSink(); }

void enableJournal(bool on) { Journal::instance().enable(on); }
std::vector<JournalEntry> journal() { return Journal::instance().entries(); }
// Keeps just the call text of each entry, in journal order, so that a whole sequence of calls can
// be compared with a list of strings.
std::vector<std::string> journalCalls() {
    std::vector<std::string> calls;
    for (const auto& entry : Journal::instance().entries()) calls.push_back(entry.call);
    return calls;
}
void clearJournal() { Journal::instance().clear(); }

Knobs knobs() { return KnobRegistry::instance().get(); }
// Takes a complete Knobs value: to change one setting, read knobs(), alter that copy and pass it
// back.
void setKnobs(const Knobs& knobs) { KnobRegistry::instance().set(knobs); }
void resetKnobs() { KnobRegistry::instance().reset(); }

}  // namespace standin

/*
 * Gathers the sources an adaptor names for a device, in the order they are added. A source without
 * a name or one that clashes with an earlier source is reported and dropped.
 */
#include "SourceCatalog.h"

#include "MessageLog.h"

namespace standin {

void SourceCatalog::addSource(const char* sourceName, int sourceId) {
    if (sourceName == nullptr) {
        MessageLog::hostError("standin:catalog:badSource", "Source %d was added without a name.", sourceId);
        return;
    }
    for (const auto& source : _sources) {
        // Either match is enough: once "A" has id 1, both "A" with id 2 and "B" with id 1 are
        // refused, and the earlier source stays.
        if (source.name == sourceName || source.id == sourceId) {
            MessageLog::hostError("standin:catalog:duplicateSource",
                                  "Source '%s' (id %d) clashes with source '%s' (id %d).", sourceName, sourceId,
                                  source.name.c_str(), source.id);
            return;
        }
    }
    _sources.push_back(SourceDescription{sourceName, sourceId});
}

}  // namespace standin

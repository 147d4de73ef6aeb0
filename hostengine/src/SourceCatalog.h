// The video sources a device offers, from getDeviceAttributes.
#pragma once

#include <vector>

#include "HostHeap.h"
#include "imaqkit/DeviceInfo.h"
#include "standin/Host.h"

namespace standin {

class SourceCatalog : public imaqkit::ISourceCatalog {
public:
    STANDIN_HOST_HEAP_OBJECT

    void addSource(const char* sourceName, int sourceId) override;
    const std::vector<SourceDescription>& sources() const { return _sources; }

private:
    std::vector<SourceDescription> _sources;
};

}  // namespace standin

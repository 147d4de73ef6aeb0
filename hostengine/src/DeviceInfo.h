// A device as the adaptor's catalogue described it. The device owns every
// format it created; only those added with addFormat are its formats.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FormatRecord.h"
#include "HostHeap.h"
#include "imaqkit/DeviceInfo.h"
#include "standin/Host.h"

namespace standin {

class DeviceInfo : public imaqkit::IDeviceInfo {
public:
    STANDIN_HOST_HEAP_OBJECT
    DeviceInfo(int deviceId, std::string deviceName);

    int deviceId() const override { return _id; }
    const char* deviceName() const override { return _name.c_str(); }
    void setDeviceOption(bool option) override { _option = option; }
    imaqkit::IFormatRecord* createFormat(int formatId, const char* formatName) override;
    void addFormat(imaqkit::IFormatRecord* format, bool flag) override;
    imaqkit::IFormatRecord* formatByName(const char* formatName) const override;

    DeviceSummary summary() const;

private:
    struct ListedFormat {
        FormatRecord* record;
        bool flag;
    };

    const int _id;
    const std::string _name;
    bool _option = false;
    std::vector<std::unique_ptr<FormatRecord>> _created;
    std::vector<ListedFormat> _listed;
};

}  // namespace standin

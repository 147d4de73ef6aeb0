// One format of a device. It owns the adaptor data attached to it.
#pragma once

#include <string>

#include "HostHeap.h"
#include "imaqkit/DeviceInfo.h"

namespace standin {

class FormatRecord : public imaqkit::IFormatRecord {
public:
    STANDIN_HOST_HEAP_OBJECT
    FormatRecord(int formatId, std::string formatName);
    ~FormatRecord() override;
    FormatRecord(const FormatRecord&) = delete;
    FormatRecord& operator=(const FormatRecord&) = delete;

    int formatId() const override { return _id; }
    const char* formatName() const override { return _name.c_str(); }
    // Replaces (and deletes) data attached before.
    void attachAdaptorData(imaqkit::IMAQInterface* data) override;
    imaqkit::IMAQInterface* adaptorData() const override { return _data; }

private:
    const int _id;
    const std::string _name;
    imaqkit::IMAQInterface* _data = nullptr;
};

}  // namespace standin

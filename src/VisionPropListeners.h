// Listeners that the adaptor attaches to the host's property sets. Each
// belongs to the host once attached and holds a plain pointer back to the
// adaptor that made it.
#pragma once

#include <cstdint>
#include <string>

#include "imaqkit.h"

class VisionAdaptor;

// "SelectedSourceName": a new source restarts a running acquisition.
class VisionSourceListener : public imaqkit::IEnginePropPostSetListener {
public:
    explicit VisionSourceListener(VisionAdaptor* adaptor) : _adaptor(adaptor) {}
    ~VisionSourceListener() override = default;

    void notify(imaqkit::IEnginePropInfo* info, void* value) override;
    void applyValue() override;

private:
    VisionAdaptor* _adaptor;
};

// Device properties: copies each new value into the adaptor's settings.
class VisionPropSetListener : public imaqkit::IPropPostSetListener {
public:
    explicit VisionPropSetListener(VisionAdaptor* adaptor) : _adaptor(adaptor) {}
    ~VisionPropSetListener() override = default;

    void notify(imaqkit::IPropInfo* info, void* value) override;
    void applyValue() override;

    bool isValidIPv4(std::string address);

private:
    VisionAdaptor* _adaptor;
    imaqkit::IPropInfo* _prop_info = nullptr;
    int64_t _int_value = 0;
    std::string _string_value;
};

// "Resolution" and "Ipv4Address": values produced from the adaptor's state.
class VisionPropGetListener : public imaqkit::IPropCustomGetFcn {
public:
    explicit VisionPropGetListener(VisionAdaptor* adaptor) : _adaptor(adaptor) {}
    ~VisionPropGetListener() override = default;

    void getValue(imaqkit::IPropInfo* info, void* value) override;

private:
    VisionAdaptor* _adaptor;
};

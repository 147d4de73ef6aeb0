// Listeners that the adaptor attaches to the host's property sets. Each
// belongs to the host once attached, and may outlive the adaptor that made
// it: it reaches the adaptor through the adaptor's link (VisionAdaptorLink),
// and does nothing once the adaptor has gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "VisionAdaptorLink.h"
#include "imaqkit.h"

namespace vision {

// "SelectedSourceName": a new source restarts a running acquisition.
class VisionSourceListener : public imaqkit::IEnginePropPostSetListener {
public:
    explicit VisionSourceListener(VisionAdaptorLink::Shared adaptor) : _adaptor(std::move(adaptor)) {}
    ~VisionSourceListener() override = default;

    void notify(imaqkit::IEnginePropInfo* info, void* value) override;
    void applyValue() override;

private:
    static void restartAcquisition(VisionAdaptorLink::Adaptor& adaptor);

    VisionAdaptorLink::Shared _adaptor;
};

// Device properties: copies each new value into the adaptor's settings,
// where the property's row says, once the row's check has passed.
class VisionPropSetListener : public imaqkit::IPropPostSetListener {
public:
    explicit VisionPropSetListener(VisionAdaptorLink::Shared adaptor) : _adaptor(std::move(adaptor)) {}
    ~VisionPropSetListener() override = default;

    void notify(imaqkit::IPropInfo* info, void* value) override;
    void applyValue() override;

    bool isValidIPv4(std::string address);

private:
    void apply(VisionAdaptorLink::Adaptor& adaptor);

    VisionAdaptorLink::Shared _adaptor;
    imaqkit::IPropInfo* _prop_info = nullptr;
    int64_t _int_value = 0;
    std::string _string_value;
};

// The properties whose row answers a read ("Resolution", "Ipv4Address",
// "Password"): the value comes from the adaptor's state, not the host's copy.
class VisionPropGetListener : public imaqkit::IPropCustomGetFcn {
public:
    explicit VisionPropGetListener(VisionAdaptorLink::Shared adaptor) : _adaptor(std::move(adaptor)) {}
    ~VisionPropGetListener() override = default;

    void getValue(imaqkit::IPropInfo* info, void* value) override;

private:
    VisionAdaptorLink::Shared _adaptor;
};

}  // namespace vision

// Listeners that the adaptor attaches to the host's property sets. Each
// belongs to the host once attached, and may outlive the adaptor that made
// it: it reaches the adaptor through a shared link that the adaptor clears
// when it goes, and does nothing once the link is dead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "imaqkit.h"

class VisionAdaptor;

// The adaptor's end of the link: alive from construction, dead (null to
// every listener) from its destruction on, whether the adaptor's
// construction completed or threw after the listeners were attached.
class VisionAdaptorLink {
public:
    using Shared = std::shared_ptr<std::atomic<VisionAdaptor*>>;

    explicit VisionAdaptorLink(VisionAdaptor* adaptor)
        : _target(std::make_shared<std::atomic<VisionAdaptor*>>(adaptor)) {}
    ~VisionAdaptorLink() { _target->store(nullptr); }
    VisionAdaptorLink(const VisionAdaptorLink&) = delete;
    VisionAdaptorLink& operator=(const VisionAdaptorLink&) = delete;

    Shared share() const { return _target; }

private:
    Shared _target;
};

// "SelectedSourceName": a new source restarts a running acquisition.
class VisionSourceListener : public imaqkit::IEnginePropPostSetListener {
public:
    explicit VisionSourceListener(VisionAdaptorLink::Shared adaptor) : _adaptor(std::move(adaptor)) {}
    ~VisionSourceListener() override = default;

    void notify(imaqkit::IEnginePropInfo* info, void* value) override;
    void applyValue() override;

private:
    VisionAdaptorLink::Shared _adaptor;
};

// Device properties: copies each new value into the adaptor's settings.
class VisionPropSetListener : public imaqkit::IPropPostSetListener {
public:
    explicit VisionPropSetListener(VisionAdaptorLink::Shared adaptor) : _adaptor(std::move(adaptor)) {}
    ~VisionPropSetListener() override = default;

    void notify(imaqkit::IPropInfo* info, void* value) override;
    void applyValue() override;

    bool isValidIPv4(std::string address);

private:
    VisionAdaptorLink::Shared _adaptor;
    imaqkit::IPropInfo* _prop_info = nullptr;
    int64_t _int_value = 0;
    std::string _string_value;
};

// "Resolution" and "Ipv4Address": values produced from the adaptor's state.
class VisionPropGetListener : public imaqkit::IPropCustomGetFcn {
public:
    explicit VisionPropGetListener(VisionAdaptorLink::Shared adaptor) : _adaptor(std::move(adaptor)) {}
    ~VisionPropGetListener() override = default;

    void getValue(imaqkit::IPropInfo* info, void* value) override;

private:
    VisionAdaptorLink::Shared _adaptor;
};

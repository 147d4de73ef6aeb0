// How the property listeners reach the adaptor that attached them. A listener
// belongs to the host once attached and may outlive the adaptor; it holds the
// shared target of the adaptor's link, which knows the adaptor while it lives.
// A listener's call and the adaptor's death take the target's lock, so that
// neither can overlap the other: a listener never works on an adaptor that is
// going, and the adaptor does not go while a listener works on it.
#pragma once

#include <memory>

#include "VisionDeviceFormat.h"
#include "VisionMutexLocker.h"
#include "VisionRecursiveMutex.h"
#include "VisionThreadSafety.h"
#include "imaqkit.h"

namespace vision {

class VisionSettings;

class VisionAdaptorLink {
public:
    // What a listener may use of the adaptor: the host's view of it, its
    // settings and its format record.
    class Adaptor {
    public:
        Adaptor(imaqkit::IAdaptor& host, VisionSettings& settings, const imaqkit::IDeviceInfo& device,
                const char* formatName)
            : _host(host), _settings(settings), _device(device), _format_name(formatName) {}

        imaqkit::IAdaptor& hostAdaptor() const { return _host; }
        VisionSettings& settings() const { return _settings; }
        const VisionDeviceFormat* formatRecord() const { return VisionDeviceFormat::of(_device, _format_name); }

    private:
        imaqkit::IAdaptor& _host;
        VisionSettings& _settings;
        const imaqkit::IDeviceInfo& _device;
        const char* _format_name;
    };

    class Target {
    public:
        explicit Target(Adaptor* adaptor) : _adaptor(adaptor) {}

        // Calls `use` with the adaptor, which cannot go meanwhile; false,
        // without a call, once it has gone.
        template <typename Use>
        bool with(Use&& use) {
            VisionMutexLocker lock(_mutex);
            if (_adaptor == nullptr) return false;
            use(*_adaptor);
            return true;
        }
        bool alive() {
            VisionMutexLocker lock(_mutex);
            return _adaptor != nullptr;
        }
        // Waits for a listener's call in progress; later calls find no adaptor.
        void sever() {
            VisionMutexLocker lock(_mutex);
            _adaptor = nullptr;
        }

    private:
        // Recursive: the host may run another listener from inside a
        // listener's call, on the same thread.
        VisionRecursiveMutex _mutex;
        Adaptor* _adaptor VISION_GUARDED_BY(_mutex);
    };
    using Shared = std::shared_ptr<Target>;

    explicit VisionAdaptorLink(Adaptor* adaptor) : _target(std::make_shared<Target>(adaptor)) {}
    ~VisionAdaptorLink() { sever(); }
    VisionAdaptorLink(const VisionAdaptorLink&) = delete;
    VisionAdaptorLink& operator=(const VisionAdaptorLink&) = delete;

    // The first step of the adaptor's destruction.
    void sever() { _target->sever(); }
    Shared share() const { return _target; }

private:
    Shared _target;
};

}  // namespace vision

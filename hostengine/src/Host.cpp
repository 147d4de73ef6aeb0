#include "standin/Host.h"

#include <stdexcept>

#include "DeviceInfo.h"
#include "HardwareCatalog.h"
#include "PropertyBuilder.h"
#include "SourceCatalog.h"
#include "VideoInputImpl.h"

namespace standin {

struct Host::Impl {
    // The library object is copied, so the temporary made by the path constructor may go away. The
    // catalogue is shared because video inputs receive it as well.
    explicit Impl(const AdaptorLibrary& library) : library(library), catalog(std::make_shared<HardwareCatalog>()) {}

    // Properties and sources of a device, asked of the adaptor afresh.
    struct Attributes {
        PropertyBuilder properties;
        SourceCatalog sources;
    };
    void ask(int deviceId, const std::string& formatName, Attributes& attributes) const {
        DeviceInfo* device = catalog->device(deviceId);
        if (device != nullptr) {
            atBoundary([&] {
                library.getDeviceAttributes(device, formatName.c_str(), &attributes.properties, &attributes.sources);
            });
            return;
        }
        DeviceInfo unlisted(deviceId, "Unlisted Device");
        atBoundary([&] {
            library.getDeviceAttributes(&unlisted, formatName.c_str(), &attributes.properties, &attributes.sources);
        });
    }

    // An entry point's error call that does not return ends here.
    template <typename Call>
    static void atBoundary(Call call) {
        try {
            call();
        } catch (const HostUnwind&) {}
    }

    AdaptorLibrary library;
    std::shared_ptr<HardwareCatalog> catalog;
};

Host::Host(const std::string& adaptorPath) : Host(AdaptorLibrary(adaptorPath)) {}

Host::Host(const AdaptorLibrary& library) : _impl(std::make_unique<Impl>(library)) {
    Impl::atBoundary([&] { _impl->library.initializeAdaptor(); });
    Impl::atBoundary([&] { _impl->library.getAvailHW(_impl->catalog.get()); });
}

Host::~Host() {
    Impl::atBoundary([&] { _impl->library.uninitializeAdaptor(); });
}

AdaptorLibrary& Host::library() { return _impl->library; }

std::vector<DeviceSummary> Host::devices() const { return _impl->catalog->summaries(); }

std::vector<PropertyDescription> Host::deviceProperties(int deviceId) const {
    Impl::Attributes attributes;
    _impl->ask(deviceId, "", attributes);
    return attributes.properties.registered();
}

std::vector<SourceDescription> Host::deviceSources(int deviceId) const {
    Impl::Attributes attributes;
    _impl->ask(deviceId, "", attributes);
    return attributes.sources.sources();
}

std::unique_ptr<VideoInput> Host::createVideoInput(int deviceId, const std::string& formatName) {
    DeviceInfo* device = _impl->catalog->device(deviceId);
    if (device == nullptr) throw std::runtime_error("the adaptor lists no device with id " + std::to_string(deviceId));
    std::string format = formatName;
    // Without a requested format the device's first one is taken: formats A and B give A. A device
    // with no formats keeps the empty name.
    if (format.empty()) {
        DeviceSummary summary = device->summary();
        if (!summary.formats.empty()) format = summary.formats.front().name;
    }
    Impl::Attributes attributes;
    _impl->ask(deviceId, format, attributes);
    // `device` is a raw pointer into the catalogue and is valid only while that catalogue lives,
    // so the shared pointer is passed along with it.
    auto impl = std::make_unique<VideoInputImpl>(_impl->library, _impl->catalog, device, format,
                                                 attributes.properties.registered(), attributes.sources.sources());
    // The adaptor is created before the input is handed out; if this throws, `impl` is released
    // and the caller gets no half-built input.
    impl->createAdaptor();
    return std::unique_ptr<VideoInput>(new VideoInput(std::move(impl)));
}

FormatGeometry Host::formatGeometry(int deviceId, const std::string& formatName) {
    // This goes through the whole of createVideoInput, so an unknown id throws here too. The
    // temporary input must outlive the reads below, since the adaptor is reached through it.
    const std::unique_ptr<VideoInput> input = createVideoInput(deviceId, formatName);
    const imaqkit::IAdaptor* adaptor = input->adaptor();
    return FormatGeometry{adaptor->getMaxWidth(), adaptor->getMaxHeight(), adaptor->getNumberOfBands(),
                          adaptor->getFrameType()};
}

imaqkit::IDeviceInfo* Host::deviceInfo(int deviceId) { return _impl->catalog->device(deviceId); }

}  // namespace standin

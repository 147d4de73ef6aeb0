// The listeners that carry property values between the host's property sets
// and the adaptor.
#include "VisionPropListeners.h"

#include <cstring>
#include <string>

#include "VisionConstants.h"
#include "VisionPropertyTable.h"
#include "VisionSettings.h"

namespace vision {

namespace {

// A new block from the host allocator holding all of `text`, handed to the
// host through `value` (a char**): the host owns and frees it.
void newHostText(void* value, const std::string& text) {
    char* block = static_cast<char*>(imaqkit::imaqmalloc(text.size() + 1));
    *static_cast<char**>(value) = block;
    if (block != nullptr) std::memcpy(block, text.c_str(), text.size() + 1);
}

}  // namespace

// ---- "SelectedSourceName"

void VisionSourceListener::notify(imaqkit::IEnginePropInfo* /*info*/, void* value) {
    // The host keeps the selected source itself; only the change matters here.
    if (value == nullptr) return;
    _adaptor->with([](VisionAdaptorLink::Adaptor& adaptor) {
        if (adaptor.hostAdaptor().getAdaptorManager()->deviceIsOpen()) restartAcquisition(adaptor);
    });
}

void VisionSourceListener::applyValue() { _adaptor->with(restartAcquisition); }

void VisionSourceListener::restartAcquisition(VisionAdaptorLink::Adaptor& adaptor) {
    imaqkit::IAdaptorManager* manager = adaptor.hostAdaptor().getAdaptorManager();
    if (!manager->deviceIsAcquiring()) return;
    manager->requestStop();
    manager->requestStart();
}

// ---- device properties: post-set

void VisionPropSetListener::notify(imaqkit::IPropInfo* info, void* value) {
    if (value == nullptr || !_adaptor->alive()) return;
    _prop_info = info;
    switch (info->storageType()) {
        case imaqkit::storagetypes::STRING:
            _string_value = static_cast<const char*>(value);
            break;
        case imaqkit::storagetypes::INT64:
            std::memcpy(&_int_value, value, sizeof _int_value);
            break;
        default:
            break;
    }
    applyValue();
}

void VisionPropSetListener::applyValue() {
    if (_prop_info == nullptr) return;  // a host's own call before any set: nothing recorded to apply
    _adaptor->with([this](VisionAdaptorLink::Adaptor& adaptor) { apply(adaptor); });
}

// A device-specific property that no row describes is the host's alone:
// nothing to store, but the user is still told when a reopen is due.
void VisionPropSetListener::apply(VisionAdaptorLink::Adaptor& adaptor) {
    const char* name = _prop_info->propertyName();
    const bool deviceWasOpen = adaptor.hostAdaptor().getAdaptorManager()->deviceIsOpen();
    const VisionPropertyTable::Property* row = VisionPropertyTable::find(name);

    if (row != nullptr && row->takesSets()) {
        if (row->accepts() != nullptr && !row->accepts()(_string_value)) {
            imaqkit::adaptorError(&adaptor.hostAdaptor(), VALUE_REFUSED_ID, row->refusal(),
                                  _string_value.c_str());
            return;
        }
        const VisionPropertyTable::Value value{_string_value, _int_value};
        adaptor.settings().change([&](VisionSettings::Values& settings) { row->store()(settings, value); });
    }

    if (deviceWasOpen && (row == nullptr || row->needsReopen())) {
        imaqkit::adaptorWarn(REOPEN_TO_APPLY_ID,
                             "To apply changes to property '%s', close then reopen the connection.", name);
    }
}

bool VisionPropSetListener::isValidIPv4(std::string address) { return VisionPropertyTable::isValidIPv4(address); }

// ---- read-back: the rows that answer a read themselves

void VisionPropGetListener::getValue(imaqkit::IPropInfo* info, void* value) {
    if (info->storageType() != imaqkit::storagetypes::STRING) return;
    const VisionPropertyTable::Property* row = VisionPropertyTable::find(info->propertyName());
    if (row == nullptr || row->readBackFunction() == nullptr) return;
    const VisionPropertyTable::ReadBack readBack = row->readBackFunction();
    std::string text;
    bool produced = false;
    const bool reached = _adaptor->with(
        [&](const VisionAdaptorLink::Adaptor& adaptor) { produced = readBack(&adaptor, text); });
    if (!reached) produced = readBack(nullptr, text);
    if (produced) newHostText(value, text);
}

}  // namespace vision

/*
 * Keeps two lists of formats: the created ones, which own the records, and the listed ones, which
 * point at those records and add a flag. A format gets into the catalogue in two steps,
 * createFormat and then addFormat, and formatByName and summary see only the listed ones. Each
 * record has its own allocation, so pointers to it stay valid while the lists grow.
 */
#include "DeviceInfo.h"

#include <cstring>
#include <utility>

#include "MessageLog.h"

namespace standin {

DeviceInfo::DeviceInfo(int deviceId, std::string deviceName) : _id(deviceId), _name(std::move(deviceName)) {}

imaqkit::IFormatRecord* DeviceInfo::createFormat(int formatId, const char* formatName) {
    if (formatName == nullptr) {
        MessageLog::hostError("standin:catalog:badFormat", "A format of device '%s' was created without a name.",
                              _name.c_str());
        return nullptr;
    }
    _created.push_back(std::make_unique<FormatRecord>(formatId, formatName));
    return _created.back().get();
}

void DeviceInfo::addFormat(imaqkit::IFormatRecord* format, bool flag) {
    FormatRecord* record = nullptr;
    // Matching by address yields the concrete record without a cast, and also turns away null,
    // which equals no created record.
    for (const auto& created : _created) {
        if (created.get() == format) record = created.get();
    }
    if (record == nullptr) {
        MessageLog::hostError("standin:catalog:foreignFormat", "Device '%s' was given a format that it did not create.",
                              _name.c_str());
        return;
    }
    for (const auto& listed : _listed) {
        // Names must be unique because formatByName returns the first match. Ids are not compared,
        // so two formats may share id 1 under different names. A refused record stays owned by the
        // device, just unlisted.
        if (listed.record == record || std::strcmp(listed.record->formatName(), record->formatName()) == 0) {
            MessageLog::hostError("standin:catalog:duplicateFormat", "Device '%s' already has a format '%s'.",
                                  _name.c_str(), record->formatName());
            return;
        }
    }
    _listed.push_back(ListedFormat{record, flag});
}

imaqkit::IFormatRecord* DeviceInfo::formatByName(const char* formatName) const {
    if (formatName == nullptr) return nullptr;
    for (const auto& listed : _listed) {
        if (std::strcmp(listed.record->formatName(), formatName) == 0) return listed.record;
    }
    return nullptr;
}

DeviceSummary DeviceInfo::summary() const {
    DeviceSummary summary{_id, _name, _option, {}};
    for (const auto& listed : _listed) {
        summary.formats.push_back(FormatSummary{listed.record->formatId(), listed.record->formatName(), listed.flag,
                                                listed.record->adaptorData()});
    }
    return summary;
}

}  // namespace standin

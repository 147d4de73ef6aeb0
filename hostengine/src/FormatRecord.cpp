/*
 * Holds one format's id, name and adaptor data, deleting the data when it is replaced or the
 * record goes.
 */
#include "FormatRecord.h"

#include <utility>

namespace standin {

FormatRecord::FormatRecord(int formatId, std::string formatName) : _id(formatId), _name(std::move(formatName)) {}

FormatRecord::~FormatRecord() { delete _data; }

void FormatRecord::attachAdaptorData(imaqkit::IMAQInterface* data) {
    // Without this, attaching the same object again would delete it and keep the dangling pointer.
    if (data == _data) return;
    delete _data;
    _data = data;
}

}  // namespace standin

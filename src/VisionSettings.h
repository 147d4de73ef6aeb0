// The device settings the user sets through the host's properties. Which
// property writes which field, and each field's initial value, are rows of
// VisionPropertyTable; this type only keeps the values safe between threads.
// The property listeners write them on host threads; the adaptor reads them
// when it opens and closes. The acquisition thread never reads them: it works
// with the copy taken when the device opened (values()).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "VisionMutex.h"
#include "VisionMutexLocker.h"
#include "VisionNetwork.h"
#include "VisionThreadSafety.h"

namespace vision {

// The ids of the enumerations' values, as the host holds them. A field keeps
// the id it was given: code compares it with the values named here, so an id
// that no row defines behaves as "not this value".
enum class CloseConnectionOnStop : std::int64_t { Disabled = 0, Enabled = 1 };
enum class ResetRoiOnResolutionChange : std::int64_t { Enabled = 1, Disabled = 0 };
enum class FrameTimestamp : std::int64_t { Delivery = 0, Capture = 1 };
enum class FramePacing : std::int64_t { Arrival = 0, PipelineClock = 1 };
// Transport and BasicAuthentication: VisionNetwork.h, where they are applied.

class VisionSettings {
public:
    // One field per property that the adaptor keeps; no defaults of their
    // own: the adaptor starts from the table's initial values.
    struct Values {
        std::string ipv4Address;
        CloseConnectionOnStop closeConnectionOnStop{};
        ResetRoiOnResolutionChange resetRoiOnResolutionChange{};
        Transport transport{};
        std::string userName;
        std::string password;  // handed to the RTSP source only; never told, logged or read back
        FrameTimestamp frameTimestamp{};
        BasicAuthentication basicAuthentication{};
        FramePacing framePacing{};
    };

    explicit VisionSettings(Values initial) : _values(std::move(initial)) {}
    VisionSettings(const VisionSettings&) = delete;
    VisionSettings& operator=(const VisionSettings&) = delete;

    // Runs `change` on the values, which no other thread sees meanwhile.
    template <typename Change>
    void change(Change&& change) {
        VisionMutexLocker lock(_mutex);
        change(_values);
    }

    // One field, without copying the others (the password among them).
    template <typename Field>
    Field get(Field Values::*field) const {
        VisionMutexLocker lock(_mutex);
        return _values.*field;
    }

    // All of them, as one open takes them.
    Values values() const;

private:
    // Listeners may run on another host thread than the one that opens.
    mutable VisionMutex _mutex;
    Values _values VISION_GUARDED_BY(_mutex);
};

}  // namespace vision

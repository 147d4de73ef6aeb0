// The frame format of one adaptor, with one owner: the format record that
// the catalogue attached to the selected format (the one place its size
// lives), the last size an open or the stream gave, the region policy when
// that size changes, and the restart that a change during an acquisition
// asks the host for.
//
// The open writes it on a host thread, the frame loop on the acquisition
// thread; they never run at once (an open runs only while no acquisition
// does). The restart is only noted here: whoever runs the acquisition asks
// the host for it once nothing is held (VisionAcquisitionThread), since a
// host may answer on the asking thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "VisionDeviceFormat.h"
#include "imaqkit.h"

namespace vision {

class VisionFrameFormat {
public:
    // `host` is the adaptor as the host sees it, whose region this writes.
    VisionFrameFormat(imaqkit::IAdaptor& host, const imaqkit::IDeviceInfo& device, const char* formatName);
    VisionFrameFormat(const VisionFrameFormat&) = delete;
    VisionFrameFormat& operator=(const VisionFrameFormat&) = delete;

    // The record of the selected format; null when there is none of ours.
    VisionDeviceFormat* record() const;
    // The record's values, or the defaults when there is no record.
    int width() const;
    int height() const;
    int bands() const;
    imaqkit::frametypes::FRAMETYPE frameType() const;

    // The open: the negotiated size goes into the record and, when it is not
    // the size of the previous open, the region becomes the whole frame if
    // `resetsRoi`. With `sizeAwaited` (no picture yet) the record keeps its
    // size until the frame loop has one. False when there is no record.
    bool recordOpened(int width, int height, bool sizeAwaited, bool resetsRoi);

    // The frame loop: the stream's frames are now toWidth x toHeight. The
    // record takes the size, the region follows the open's setting, and a
    // restart is wanted.
    void streamResized(int toWidth, int toHeight);
    // The frame loop: the first picture of a stream whose open had none. Its
    // size is recorded as an open records it; true, with a restart wanted,
    // when it is not the size the acquisition runs with (fromWidth x
    // fromHeight).
    bool firstPictureSized(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // True once for each restart wanted since the last call.
    bool takeRestartWanted() { return _restart_wanted.exchange(false); }

private:
    void takeSize(int width, int height, bool resetsRoi);

    imaqkit::IAdaptor& _host;
    const imaqkit::IDeviceInfo& _device;
    const char* _format_name;
    // No lock of this class guards the last size or the region flag. Their
    // writers are the open (recordOpened) and the frame loop's cycle
    // (streamResized, firstPictureSized), which both hold the adaptor's
    // driver section; the analysis cannot name that section from here, and
    // what keeps the writers apart first is the host serialising its calls:
    // no open runs while an acquisition does. The flag is atomic only so that
    // a read never tears.
    std::int32_t _last_width = 0;
    std::int32_t _last_height = 0;
    std::atomic<bool> _open_resets_roi{true};  // "ResetROIOnResolutionChange" as the open took it
    std::atomic<bool> _restart_wanted{false};
};

}  // namespace vision

// The acquisition thread, as an object: started, stopped and ended by the
// adaptor's host-facing operations, it runs the frame loop while an
// acquisition is active and, between two runs of it with nothing held, asks
// the host for the restart the frame format wants.
//
// One implementation per thread model, chosen by the build:
// - VisionAcquisitionThreadPosix.cpp: one POSIX thread per acquisition,
//   created by start and joined by stop.
// - VisionAcquisitionThreadWin32.cpp: one message-driven Win32 thread per
//   open device, created by startOnOpen and ended by endOnClose; start posts
//   it a start message, and it runs one acquisition per message.
//
// A host may answer the restart's requests right there, on the acquisition
// thread: stop then clears the flag without waiting for the thread it runs
// on, and a start on it hands the thread on to its successor (POSIX: the new
// thread joins it before its first run; Win32: the start message waits in
// the thread's own queue). No thread ever waits for itself, and two frame
// loops never run at once.
//
// Every wait for the thread is bounded and measured by a clock. What went
// wrong is returned as notices; the caller tells them, with nothing held.
//
// Called on host threads (and, for a host that answers at once, on the
// acquisition thread itself); the host serialises those calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VisionAcquisitionFlag.h"
#include "VisionFrameLoop.h"
#include "VisionMutex.h"
#include "VisionThreadSafety.h"
#include "imaqkit.h"

namespace vision {

class VisionAcquisitionThread {
public:
    struct Notice {
        bool error;  // else a warning
        std::string text;
    };
    using Notices = std::vector<Notice>;

    enum class Start {
        Started,
        NotCreated,      // the thread could not be created (POSIX)
        EarlierRunning,  // an earlier acquisition's thread did not end in time (POSIX)
    };

    // `host` is the adaptor as the host sees it (its manager takes the
    // restart requests); all outlive the thread object.
    VisionAcquisitionThread(imaqkit::IAdaptor& host, VisionFrameLoop& loop, VisionAcquisitionFlag& acquisition,
                            const char* deviceName);
    ~VisionAcquisitionThread();
    VisionAcquisitionThread(const VisionAcquisitionThread&) = delete;
    VisionAcquisitionThread& operator=(const VisionAcquisitionThread&) = delete;

    // The last step of an open. Win32: creates the thread and waits for its
    // queue. POSIX: nothing. False (with what to tell) when the open fails.
    bool startOnOpen(Notices& notices);
    // Makes the acquisition active and has the thread run it. A start
    // while an earlier acquisition still runs ends that one first.
    Start start();
    // Makes the acquisition inactive; POSIX: waits for the thread to end,
    // unless it is the thread that calls.
    void stop();
    // A close's step before the pipeline goes: the thread, if any, ends. False
    // when it did not end within the close's bound, so that nothing it uses
    // may go.
    bool endOnClose(Notices& notices);
    // The adaptor's last word: the thread ends, however long that takes
    // (every wait of the frame loop is bounded); after a first bound the user
    // is told once that it is awaited. Tells nothing else.
    void endForGood(Notices& notices);
    // The calling thread is the acquisition thread.
    bool isCurrent() const;

    // How long a close waits for the thread before it says so, and then
    // before it gives up.
    static constexpr std::chrono::milliseconds END_WAIT{10000};
    static constexpr std::chrono::milliseconds END_GRACE{20000};

private:
    struct Native;  // the thread model's handles

    // The thread's work for one acquisition, up to its end. The thread's own
    // call boundary: nothing the frame loop or the host throws leaves it.
    void runAcquisition(std::uint64_t serial);
    // The restart's requests, made only while the acquisition is active; false
    // when it no longer is. A stop on another thread that comes while they are
    // made does not wait for the thread (inRequests): a host that answers at
    // once may need what that stop's caller holds.
    bool requestRestart(std::uint64_t serial) VISION_EXCLUDES(_requests_mutex);
    bool inRequests() VISION_EXCLUDES(_requests_mutex);

    imaqkit::IAdaptor& _host;
    VisionFrameLoop& _loop;
    VisionAcquisitionFlag& _acquisition;
    const char* _device_name;
    std::unique_ptr<Native> _native;
    VisionMutex _requests_mutex;
    bool _in_requests VISION_GUARDED_BY(_requests_mutex) = false;
};

}  // namespace vision

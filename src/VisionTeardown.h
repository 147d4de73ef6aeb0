// Runs a pipeline's teardown on a thread of its own and waits for it only so
// long: a caller that the host is waiting on returns within the bound
// whatever the module does.
//
// GStreamer's state change to NULL joins the RTSP source's task, and that
// task may sit in a read of a module's answer that it cannot cut short: a
// read that gets a byte now and then (a trickling module) or waits for a body
// that never comes ends only when the module stops or the source's TCP
// time-out passes, minutes or tens of seconds later. A teardown that does not
// finish within its bound carries on in the background with everything it
// needs (the work owns the pipeline whole; the pipeline references nothing of
// its adaptor) and ends by itself. The plug-in stays loaded meanwhile (it is
// linked never to be unloaded), and nothing waits for such a teardown when
// the process exits.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace vision {

class VisionTeardown {
public:
    // The teardowns of one owner (a device's pipeline) that still run in the
    // background, so that the owner can hold back new work while too many
    // do: a module that keeps every connection in a read would otherwise
    // leave a thread and a pipeline behind for each reconnection. The count
    // outlives its owner for as long as one of its teardowns runs.
    class Group {
    public:
        int inBackground() const { return _count->load(); }

    private:
        friend class VisionTeardown;
        std::shared_ptr<std::atomic<int>> _count = std::make_shared<std::atomic<int>>(0);
    };

    // Starts `work` on a new thread and waits for it at most `bound`. True
    // when it finished within the bound; false when it still runs, in which
    // case it finishes later on its own, and whatever it owns goes with it;
    // until then it counts in `group`.
    static bool finishesWithin(std::function<void()> work, std::chrono::milliseconds bound, const Group& group);

    // Teardowns of every owner that outlived their bound and still run.
    static int inBackground();

    // Gives the heap's free memory back to the system at the end of a
    // teardown. Safe from any number of teardowns at once.
    static void returnFreedMemory();
};

}  // namespace vision

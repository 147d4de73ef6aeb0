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

#include <chrono>
#include <functional>

class VisionTeardown {
public:
    // Starts `work` on a new thread and waits for it at most `bound`. True
    // when it finished within the bound; false when it still runs, in which
    // case it finishes later on its own, and whatever it owns goes with it.
    static bool finishesWithin(std::function<void()> work, std::chrono::milliseconds bound);

    // Teardowns that outlived their bound and still run.
    static int inBackground();

    // Gives the heap's free memory back to the system at the end of a
    // teardown. Safe from any number of teardowns at once.
    static void returnFreedMemory();
};

// Paces generated frames into the appsrc of every live stream of the module.
//
// One thread ticks at the frame rate and pushes the next frame into each
// stream that asked for data. A stream is one media of the server: one
// session's when each client gets its own, or the one media all clients of a
// path share (--shared). Each stream counts its own frames from 0, so a
// client sees consecutive frame numbers: within its session, or, shared, the
// same numbers as every other client, a client that joins late starting
// wherever the stream is. A stream whose queue is full skips the tick instead
// of queueing without bound; a skipped tick consumes no frame number, so
// numbers stay consecutive.
//
// The feeder is the module's camera: each tick is one capture, read once
// from the capture clock, and every stream's frame of that tick carries that
// instant, drawn into its pixels and as its buffer time. The media pipelines
// run on the same clock, so their sender reports map RTP time to it.
//
// All colour streams have one size at a time. When it changes, every running
// colour stream announces the new caps before its next frame, which has the
// new size; its numbers go on. A stream that starts later starts at the size
// of the moment, as a camera's new sessions do after its resolution changed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gst/app/gstappsrc.h>

#include "ColourFrames.h"

namespace modulesim {

enum class StreamKind { Color, Depth };

struct StreamShape {
    StreamKind kind;
    int width, height;   // colour: the size of the first colour stream, until setColourSize()
    long bufferBytes;    // depth: bytes of each buffer, which may differ from the caps on purpose;
                         // colour: set by the feeder
    size_t strideBytes;  // depth: bytes from one row to the next (padding filled with kDepthPaddingByte)
};

class FrameFeeder {
public:
    // `captureClock` is the clock of the capture instants and of every media
    // pipeline (the feeder keeps a reference).
    FrameFeeder(int fps, long frameLimit, GstClock* captureClock);
    ~FrameFeeder();
    FrameFeeder(const FrameFeeder&) = delete;
    FrameFeeder& operator=(const FrameFeeder&) = delete;

    void start();
    void stop();  // joins the thread and releases every stream

    // Takes a reference on appsrc; returns a key for remove().
    unsigned add(GstAppSrc* appsrc, const StreamShape& shape);
    void remove(unsigned key);

    // Stalled: the streams stay connected but receive nothing.
    void toggleStall();
    // Every stream that has not ended sends end of stream; returns how many did.
    int endAll();
    // False when the pictures of that size cannot be made.
    bool setColourSize(int width, int height);

private:
    struct Stream;
    using Pictures = std::shared_ptr<const ColourFrames>;

    void run();
    void tick();
    void useCurrentPictures(Stream& stream);
    void pushFrame(Stream& stream, GstClockTime captured);
    static void onNeedData(GstAppSrc*, guint, gpointer user);

    const int _fps;
    const long _frame_limit;
    GstClock* const _capture_clock;  // one reference
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::atomic<bool> _stalled{false};
    std::map<unsigned, Stream*> _streams;
    unsigned _next_key = 1;
    Pictures _pictures;  // of the colour size of the moment; shared by every colour stream
    std::thread _thread;
};

}  // namespace modulesim

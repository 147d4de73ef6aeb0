#include "FrameFeeder.h"

#include <chrono>
#include <memory>

#include "ColourFrames.h"
#include "Pattern.h"

namespace modulesim {

struct FrameFeeder::Stream {
    GstAppSrc* appsrc = nullptr;  // one reference, dropped in remove()/stop()
    StreamShape shape{};
    uint32_t frame = 0;
    bool ended = false;
    std::shared_ptr<std::atomic<bool>> playing;  // set once the source first asks for data
    std::shared_ptr<const ColourFrames> colour;  // pictures of a colour stream, of the size it streams
};

namespace {

// The appsrc owns one copy of this pointer through its callbacks and drops it
// when it is finalised, so the flag outlives every callback that can touch it.
void releasePlayingFlag(gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); }

void announceColourCaps(GstAppSrc* appsrc, const ColourFrames& pictures, int fps) {
    GstCaps* caps = gst_caps_from_string(ColourFrames::capsText(pictures.width(), pictures.height(), fps).c_str());
    gst_app_src_set_caps(appsrc, caps);
    gst_caps_unref(caps);
}

// The capture instant as the running time of the stream's pipeline, which
// runs on the capture clock: what the payloader turns into RTP time and the
// sender reports map back.
GstClockTime bufferTimeOf(GstElement* source, GstClockTime captured) {
    const GstClockTime base = gst_element_get_base_time(source);
    if (!GST_CLOCK_TIME_IS_VALID(base) || captured < base) return GST_CLOCK_TIME_NONE;
    return captured - base;
}

}  // namespace

FrameFeeder::FrameFeeder(int fps, long frameLimit, GstClock* captureClock)
    : _fps(fps), _frame_limit(frameLimit), _capture_clock(GST_CLOCK(gst_object_ref(captureClock))) {}

FrameFeeder::~FrameFeeder() {
    stop();
    gst_object_unref(_capture_clock);
}

void FrameFeeder::start() {
    _thread = std::thread([this] { run(); });
}

void FrameFeeder::stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& entry : _streams) {
        gst_object_unref(entry.second->appsrc);
        delete entry.second;
    }
    _streams.clear();
}

void FrameFeeder::onNeedData(GstAppSrc*, guint, gpointer user) {
    (*static_cast<std::shared_ptr<std::atomic<bool>>*>(user))->store(true);
}

unsigned FrameFeeder::add(GstAppSrc* appsrc, const StreamShape& shape) {
    auto* stream = new Stream;
    stream->appsrc = GST_APP_SRC(gst_object_ref(appsrc));
    stream->shape = shape;
    stream->playing = std::make_shared<std::atomic<bool>>(false);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &FrameFeeder::onNeedData;
    gst_app_src_set_callbacks(appsrc, &callbacks, new std::shared_ptr<std::atomic<bool>>(stream->playing),
                              &releasePlayingFlag);

    std::unique_lock<std::mutex> lock(_mutex);
    if (shape.kind == StreamKind::Color) {
        if (!_pictures) {
            // The first colour stream: its pictures are made once, outside the lock.
            lock.unlock();
            auto first = std::make_shared<const ColourFrames>(shape.width, shape.height);
            lock.lock();
            if (!_pictures) _pictures = std::move(first);
        }
        useCurrentPictures(*stream);
    }
    const unsigned key = _next_key++;
    _streams[key] = stream;
    return key;
}

// Called with _mutex held.
void FrameFeeder::useCurrentPictures(Stream& stream) {
    stream.colour = _pictures;
    stream.shape.width = _pictures->width();
    stream.shape.height = _pictures->height();
    stream.shape.bufferBytes = long(_pictures->frameBytes());
    if (!_pictures->ok()) {
        stream.ended = true;
        return;
    }
    announceColourCaps(stream.appsrc, *_pictures, _fps);
}

void FrameFeeder::remove(unsigned key) {
    Stream* stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _streams.find(key);
        if (it == _streams.end()) return;
        stream = it->second;
        _streams.erase(it);
    }
    gst_object_unref(stream->appsrc);
    delete stream;
}

void FrameFeeder::toggleStall() { _stalled = !_stalled; }

int FrameFeeder::endAll() {
    std::lock_guard<std::mutex> lock(_mutex);
    int ended = 0;
    for (auto& entry : _streams) {
        Stream& stream = *entry.second;
        if (stream.ended) continue;
        gst_app_src_end_of_stream(stream.appsrc);
        stream.ended = true;
        ++ended;
    }
    return ended;
}

bool FrameFeeder::setColourSize(int width, int height) {
    auto pictures = std::make_shared<const ColourFrames>(width, height);
    if (!pictures->ok()) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    _pictures = std::move(pictures);  // each colour stream takes them at its next tick
    return true;
}

void FrameFeeder::run() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / _fps));
    auto next = clock::now() + period;
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        if (_wake.wait_until(lock, next, [this] { return _stopping; })) break;
        tick();
        next += period;
        // After the process was stopped (SIGSTOP) or starved, resume at the
        // rate instead of pushing the missed ticks in one burst.
        const auto now = clock::now();
        if (now > next + period) next = now + period;
    }
}

// Called with _mutex held.
void FrameFeeder::tick() {
    if (_stalled) return;
    const GstClockTime captured = gst_clock_get_time(_capture_clock);
    for (auto& entry : _streams) {
        Stream& stream = *entry.second;
        if (stream.ended || !stream.playing->load()) continue;
        if (stream.colour && stream.colour != _pictures) useCurrentPictures(stream);
        // A source that has not taken the last two frames is not keeping up
        // (or not playing); skip this tick rather than queue without bound.
        if (gst_app_src_get_current_level_bytes(stream.appsrc) >= 2 * guint64(stream.shape.bufferBytes)) continue;
        pushFrame(stream, captured);
    }
}

void FrameFeeder::pushFrame(Stream& stream, GstClockTime captured) {
    if (_frame_limit >= 0 && long(stream.frame) >= _frame_limit) {
        gst_app_src_end_of_stream(stream.appsrc);
        stream.ended = true;
        return;
    }
    const StreamShape& shape = stream.shape;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size_t(shape.bufferBytes), nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return;
    }
    const uint64_t capturedUs = captured / GST_USECOND;
    if (shape.kind == StreamKind::Color) {
        stream.colour->render(map.data, stream.frame, capturedUs);
    } else {
        fillDepthRows(map.data, map.size, shape.width, shape.strideBytes, stream.frame);
        writeDepthCaptureTime(map.data, map.size, shape.width, capturedUs);
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = bufferTimeOf(GST_ELEMENT(stream.appsrc), captured);
    GST_BUFFER_OFFSET(buffer) = stream.frame;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(GST_SECOND, 1, _fps);
    ++stream.frame;
    gst_app_src_push_buffer(stream.appsrc, buffer);  // takes the buffer
}

}  // namespace modulesim

// zentrav-module-sim: a stand-in for the Zentrav vision module on a loopback
// address. Serves rtsp://ADDR/color (H.264) and rtsp://ADDR/depth (raw
// GRAY16_LE in GStreamer's RTP payload) with generated, checkable content.
// Options, signals and exit codes: ServerOptions.h and --help.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>

#include "ColourFrames.h"
#include "Credentials.h"
#include "FrameFeeder.h"
#include "KeyFrameMedia.h"
#include "MediaFactory.h"
#include "Retransmission.h"
#include "ServerOptions.h"
#include "UdpPath.h"

using modulesim::kProgram;
using modulesim::ServerOptions;

namespace {

// Losses follow the packets' sequence numbers (UdpPath.h), so that they
// repeat from run to run; otherwise the payloader starts at random, as RTP
// senders do.
std::string sequenceStart(const ServerOptions& o) { return o.lossPercent > 0 ? " seqnum-offset=0" : ""; }

std::string colorLaunch(const ServerOptions& o) {
    // Two encoder threads: more only add wake-ups on a small machine. A client
    // that joins between key frames asks for one (RTCP PLI or FIR); the
    // session passes the request upstream to the encoder as a force-key-unit
    // event, so it need not wait for the interval.
    // Pictures in 4:4:4 need a profile that carries it; left to itself the
    // encoder would try the payloader's constrained baseline first.
    const bool fullChroma = modulesim::ColourFrames::formatFor(o.colorWidth, o.colorHeight) == GST_VIDEO_FORMAT_Y444;
    return "( appsrc name=src is-live=true format=time caps=" +
           modulesim::ColourFrames::capsText(o.colorWidth, o.colorHeight, o.fps) +
           " ! x264enc name=enc tune=zerolatency speed-preset=ultrafast bframes=0 threads=2 key-int-max=" +
           std::to_string(o.keyFrameInterval()) + (fullChroma ? " ! video/x-h264,profile=high-4:4:4" : "") +
           " ! rtph264pay name=pay0 pt=96 config-interval=-1" + sequenceStart(o) + " )";
}

std::string depthLaunch(const ServerOptions& o) {
    return "( appsrc name=src is-live=true format=time caps=video/x-raw,format=GRAY16_LE,width=" +
           std::to_string(o.depthWidth) + ",height=" + std::to_string(o.depthHeight) +
           ",framerate=" + std::to_string(o.fps) + "/1 ! rtpgstpay name=pay0 pt=96 config-interval=1" +
           sequenceStart(o) + " )";
}

// Bytes from one depth row to the next: packed, or what GStreamer lays out
// for raw video of this size (rows rounded up to whole 4-byte words).
size_t depthStride(const ServerOptions& o) {
    if (o.depthLayout == modulesim::DepthLayout::Tight) return size_t(o.depthWidth) * 2;
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY16_LE, guint(o.depthWidth), guint(o.depthHeight));
    return size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
}

struct StreamBinding {
    std::shared_ptr<modulesim::FrameFeeder> feeder;
    modulesim::StreamShape shape;
    const ServerOptions* options;
};

// A media's stream in the feeder. The server releases a media in a thread of
// its own, possibly while the module is ending: each key keeps the feeder.
struct FeedKey {
    FeedKey(std::shared_ptr<modulesim::FrameFeeder> f, unsigned k) : feeder(std::move(f)), key(k) { ++live; }
    ~FeedKey() { --live; }
    FeedKey(const FeedKey&) = delete;
    FeedKey& operator=(const FeedKey&) = delete;

    std::shared_ptr<modulesim::FrameFeeder> feeder;
    unsigned key;
    static std::atomic<int> live;
};

std::atomic<int> FeedKey::live{0};

void releaseFeed(gpointer data) {
    auto* feed = static_cast<FeedKey*>(data);
    feed->feeder->remove(feed->key);
    delete feed;
}

void onUnprepared(GstRTSPMedia* media, gpointer) {
    // Dropping the data runs releaseFeed; finalising the media would do it too.
    g_object_set_data(G_OBJECT(media), "modulesim-feed", nullptr);
}

modulesim::UdpPath udpPathOf(const ServerOptions& o, modulesim::StreamKind kind) {
    modulesim::UdpPath path;
    path.rtpLossShare = o.lossPercent / 100.0;
    path.dropAll = o.dropUdp;
    path.seed = o.lossSeed;
    path.stream = kind == modulesim::StreamKind::Color ? 1 : 2;
    return path;
}

void configureFaults(GstRTSPMedia* media, const ServerOptions& o, modulesim::StreamKind kind) {
    const modulesim::UdpPath path = udpPathOf(o, kind);
    if (path.losesPackets()) modulesim::applyUdpPath(media, path);
    if (!o.ignoreKeyFrameRequests && o.lostKeyFrameRequests == 0) return;
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(bin), "enc");
    gst_object_unref(bin);
    if (encoder == nullptr) return;  // the depth stream has none
    modulesim::ignoreKeyFrameRequests(encoder, o.ignoreKeyFrameRequests ? -1 : o.lostKeyFrameRequests);
    gst_object_unref(encoder);
}

void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer user) {
    auto* binding = static_cast<StreamBinding*>(user);
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "src");
    gst_object_unref(bin);
    if (src == nullptr) {
        std::fprintf(stderr, "%s: media without its source element\n", kProgram);
        return;
    }
    const unsigned key = binding->feeder->add(GST_APP_SRC(src), binding->shape);
    gst_object_unref(src);
    g_object_set_data_full(G_OBJECT(media), "modulesim-feed", new FeedKey(binding->feeder, key), &releaseFeed);
    g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), nullptr);
    configureFaults(media, *binding->options, binding->shape.kind);
    modulesim::keepPacketsForResending(media);
}

// A shared factory builds one media for all clients of the path: a client
// that joins later gets the frames the first one gets, from the same encoder.
GstRTSPMediaFactory* mount(GstRTSPMountPoints* mounts, const char* path, const std::string& launch,
                           StreamBinding* binding, GstClock* captureClock) {
    const ServerOptions& o = *binding->options;
    GstRTSPMediaFactory* factory = modulesim::newMediaFactory();
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_clock(factory, captureClock);
    gst_rtsp_media_factory_set_shared(factory, o.shared ? TRUE : FALSE);
    if (o.tcpOnly) gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    gst_rtsp_media_factory_set_media_gtype(factory, modulesim::keyFrameMediaType());
    modulesim::admitAuthenticatedClients(factory, o);
    modulesim::offerRetransmission(factory, o.retransmissionMs);
    g_signal_connect(factory, "media-configure", G_CALLBACK(onMediaConfigure), binding);
    gst_rtsp_mount_points_add_factory(mounts, path, GST_RTSP_MEDIA_FACTORY(g_object_ref(factory)));
    return factory;
}

// The module while it serves, as the faults it shows on demand need it.
struct Module {
    const ServerOptions& options;
    modulesim::FrameFeeder& feeder;
    GstRTSPServer* server;
    std::vector<GstRTSPMediaFactory*> factories;  // one reference each
    bool secondColourSize = false;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

gboolean onQuit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

gboolean onStallToggle(gpointer feeder) {
    static_cast<modulesim::FrameFeeder*>(feeder)->toggleStall();
    return G_SOURCE_CONTINUE;
}

GstRTSPFilterResult dropClient(GstRTSPServer*, GstRTSPClient*, gpointer count) {
    ++*static_cast<int*>(count);
    return GST_RTSP_FILTER_REMOVE;
}

GstRTSPFilterResult dropSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer count) {
    ++*static_cast<int*>(count);
    return GST_RTSP_FILTER_REMOVE;
}

// Closes every connection and ends every session with its media; counts both.
void closeEverySession(GstRTSPServer* server, int& clients, int& sessions) {
    gst_rtsp_server_client_filter(server, dropClient, &clients);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
    gst_rtsp_session_pool_filter(pool, dropSession, &sessions);
    g_object_unref(pool);
}

// As a camera that restarts its stream: every connection closes, every
// session with its media goes, and the next client starts afresh.
void dropSessions(Module& module) {
    int clients = 0, sessions = 0;
    closeEverySession(module.server, clients, sessions);
    for (GstRTSPMediaFactory* factory : module.factories) modulesim::renewSharedMedia(factory);
    say(std::string(modulesim::kSaidSessionsDropped) + " (" + std::to_string(clients) + " connections, " +
        std::to_string(sessions) + " sessions)");
}

// The server's threads release the media of the closed sessions; the module
// ends once they did (or after a while), not while they still work on them.
void waitForMediaRelease() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (FeedKey::live.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void endStreams(Module& module) {
    const int ended = module.feeder.endAll();
    for (GstRTSPMediaFactory* factory : module.factories) modulesim::renewSharedMedia(factory);
    say(std::string(modulesim::kSaidStreamsEnded) + " (" + std::to_string(ended) + " streams)");
}

void switchColourSize(Module& module) {
    const ServerOptions& o = module.options;
    const bool second = !module.secondColourSize;
    const int w = second ? o.secondColorWidth : o.colorWidth, h = second ? o.secondColorHeight : o.colorHeight;
    if (!module.feeder.setColourSize(w, h)) {
        std::fprintf(stderr, "%s: cannot make colour pictures of %dx%d\n", kProgram, w, h);
        return;
    }
    module.secondColourSize = second;
    say(std::string(modulesim::kSaidColourSize) + std::to_string(w) + "x" + std::to_string(h));
}

gboolean onDropSessions(gpointer module) {
    dropSessions(*static_cast<Module*>(module));
    return G_SOURCE_CONTINUE;
}

gboolean onEndStreams(gpointer module) {
    endStreams(*static_cast<Module*>(module));
    return G_SOURCE_CONTINUE;
}

gboolean onSwitchColourSize(gpointer module) {
    switchColourSize(*static_cast<Module*>(module));
    return G_SOURCE_CONTINUE;
}

gboolean onDropSessionsOnce(gpointer module) {
    dropSessions(*static_cast<Module*>(module));
    return G_SOURCE_REMOVE;
}

gboolean onSwitchColourSizeOnce(gpointer module) {
    switchColourSize(*static_cast<Module*>(module));
    return G_SOURCE_REMOVE;
}

// Sources of the main loop, removed in one go when the module ends, also
// those that already removed themselves.
class LoopSources {
public:
    ~LoopSources() {
        for (GSource* source : _sources) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
    void onSignal(int number, GSourceFunc handler, gpointer data) {
        add(g_unix_signal_source_new(number), handler, data);
    }
    void after(double seconds, GSourceFunc handler, gpointer data) {
        if (seconds >= 0) add(g_timeout_source_new(guint(seconds * 1000.0 + 0.5)), handler, data);
    }

private:
    void add(GSource* source, GSourceFunc handler, gpointer data) {
        g_source_set_callback(source, handler, data, nullptr);
        g_source_attach(source, nullptr);
        _sources.push_back(source);
    }

    std::vector<GSource*> _sources;
};

bool requirePlugins() {
    for (const char* name : {"appsrc", "x264enc", "rtph264pay", "rtpgstpay"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory == nullptr) {
            std::fprintf(stderr, "%s: GStreamer element '%s' is missing\n", kProgram, name);
            return false;
        }
        gst_object_unref(factory);
    }
    return true;
}

std::string hostPart(const ServerOptions& o) {
    return o.port == 554 ? o.address : o.address + ":" + std::to_string(o.port);
}

std::string selfPath() {
    gchar* path = g_file_read_link("/proc/self/exe", nullptr);
    const std::string text = path != nullptr ? path : kProgram;
    g_free(path);
    return text;
}

// Says why the server cannot listen and what to do about it; returns the
// exit code that tells a launcher whether another address may work.
int reportListenFailure(const ServerOptions& o, const GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d: %s.", kProgram, o.address.c_str(), o.port,
                     g_strerror(EACCES));
        if (o.port < 1024)
            std::fprintf(stderr,
                         " Ports below 1024 need root or the capability cap_net_bind_service; grant it once with: "
                         "sudo setcap cap_net_bind_service=+ep %s",
                         selfPath().c_str());
        std::fprintf(stderr, "\n");
        return modulesim::kExitNoRightToListen;
    }
    std::fprintf(stderr, "%s: cannot listen on %s port %d: %s\n", kProgram, o.address.c_str(), o.port,
                 error != nullptr ? error->message : "unknown error");
    return modulesim::kExitAddressInUse;
}

// The module's one clock: the wall clock, as a camera synchronised by NTP or
// PTP keeps it. Frames are stamped from it, and the sender reports carry it.
GstClock* newCaptureClock() {
    GstClock* clock = GST_CLOCK(
        g_object_new(GST_TYPE_SYSTEM_CLOCK, "name", "capture-clock", "clock-type", GST_CLOCK_TYPE_REALTIME, nullptr));
    return GST_CLOCK(gst_object_ref_sink(clock));
}

int serve(const ServerOptions& o) {
    GstClock* captureClock = newCaptureClock();
    auto feederHolder = std::make_shared<modulesim::FrameFeeder>(o.fps, o.frames, captureClock);
    modulesim::FrameFeeder& feeder = *feederHolder;
    const size_t stride = depthStride(o);
    const long depthBytes = o.depthBytes >= 0 ? o.depthBytes : long(stride) * o.depthHeight;
    StreamBinding colour{feederHolder, {modulesim::StreamKind::Color, o.colorWidth, o.colorHeight, 0, 0}, &o};
    StreamBinding depth{
        feederHolder, {modulesim::StreamKind::Depth, o.depthWidth, o.depthHeight, depthBytes, stride}, &o};

    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, o.address.c_str());
    gst_rtsp_server_set_service(server, std::to_string(o.port).c_str());
    modulesim::requireCredentials(server, o);
    Module module{o, feeder, server, {}};
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    module.factories.push_back(mount(mounts, "/color", colorLaunch(o), &colour, captureClock));
    module.factories.push_back(mount(mounts, "/depth", depthLaunch(o), &depth, captureClock));
    gst_object_unref(captureClock);  // the feeder and the factories hold their own
    g_object_unref(mounts);

    GError* error = nullptr;
    GSource* source = gst_rtsp_server_create_source(server, nullptr, &error);
    if (source == nullptr) {
        const int code = reportListenFailure(o, error);
        g_clear_error(&error);
        for (GstRTSPMediaFactory* factory : module.factories) g_object_unref(factory);
        g_object_unref(server);
        return code;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_source_attach(source, nullptr);
    {
        LoopSources sources;
        sources.onSignal(SIGTERM, onQuit, loop);
        sources.onSignal(SIGINT, onQuit, loop);
        sources.onSignal(SIGUSR1, onStallToggle, &feeder);
        sources.onSignal(SIGUSR2, onDropSessions, &module);
        sources.onSignal(SIGHUP, onEndStreams, &module);
        sources.onSignal(SIGWINCH, onSwitchColourSize, &module);
        sources.after(o.dropSessionsAfter, onDropSessionsOnce, &module);
        sources.after(o.colorSizeChangeAfter, onSwitchColourSizeOnce, &module);
        feeder.start();

        const std::string host = hostPart(o);
        std::printf("%s: serving rtsp://%s/color (%dx%d H.264) and rtsp://%s/depth (%dx%d GRAY16_LE) at %d fps\n",
                    kProgram, host.c_str(), o.colorWidth, o.colorHeight, host.c_str(), o.depthWidth, o.depthHeight,
                    o.fps);
        std::fflush(stdout);
        g_main_loop_run(loop);

        feeder.stop();
        int clients = 0, sessions = 0;
        closeEverySession(server, clients, sessions);
        waitForMediaRelease();
    }
    g_source_destroy(source);
    g_source_unref(source);
    g_main_loop_unref(loop);
    for (GstRTSPMediaFactory* factory : module.factories) g_object_unref(factory);
    g_object_unref(server);
    return modulesim::kExitClean;
}

}  // namespace

int main(int argc, char** argv) {
    const ServerOptions options = modulesim::parseServerOptions(argc, argv);
    gst_init(nullptr, nullptr);
    if (!requirePlugins()) return modulesim::kExitFailure;
    return serve(options);
}

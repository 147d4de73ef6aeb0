// zentrav-module-sim: a stand-in for the Zentrav vision module on a loopback
// address. Serves rtsp://ADDR/color (H.264) and rtsp://ADDR/depth (raw
// GRAY16_LE in GStreamer's RTP payload) with generated, checkable content.
//
// Exit codes: 0 after SIGTERM/SIGINT, 1 on an internal failure, 2 on bad
// arguments (including an address outside 127.0.0.0/8), 3 when the server
// cannot listen (address in use).
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib-unix.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "ColourFrames.h"
#include "FrameFeeder.h"

namespace {

constexpr const char* kProgram = "zentrav-module-sim";

struct Options {
    std::string address;
    int port = 554;
    int fps = 30;
    int colorWidth = 1920, colorHeight = 1080;
    int depthWidth = 480, depthHeight = 270;
    long depthBytes = -1;  // -1: the size the caps announce
    long frames = -1;      // -1: unlimited
};

[[noreturn]] void usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: %s --address 127.0.0.N [--port P] [--fps N] [--color-size WxH] [--depth-size WxH]\n"
                 "          [--depth-bytes N] [--frames N]\n"
                 "  --depth-bytes N  every depth buffer has N bytes while the caps keep the depth size\n"
                 "  --frames N       end each stream after N frames\n"
                 "  signals: SIGTERM/SIGINT exit, SIGUSR1 toggles a stall (connected, no frames)\n",
                 kProgram);
    std::exit(code);
}

[[noreturn]] void badArgument(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::exit(2);
}

long parseNumber(const std::string& option, const std::string& text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max)
        badArgument(option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", not '" + text + "'");
    return value;
}

void parseSize(const std::string& option, const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos) badArgument(option + " needs WIDTHxHEIGHT, not '" + text + "'");
    w = int(parseNumber(option + " width", text.substr(0, x), 16, 8192));
    h = int(parseNumber(option + " height", text.substr(x + 1), 16, 8192));
}

void checkLoopback(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        badArgument("--address needs a dotted-quad IPv4 address, not '" + address + "'");
    if ((ntohl(parsed.s_addr) >> 24) != 127)
        badArgument("refusing address '" + address +
                    "': the simulated module serves only loopback addresses (127.0.0.0/8)");
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") usage(0);
        if (i + 1 >= argc) badArgument("unknown option or missing value: '" + arg + "'");
        const std::string value = argv[++i];
        if (arg == "--address")
            o.address = value;
        else if (arg == "--port")
            o.port = int(parseNumber(arg, value, 1, 65535));
        else if (arg == "--fps")
            o.fps = int(parseNumber(arg, value, 1, 240));
        else if (arg == "--color-size")
            parseSize(arg, value, o.colorWidth, o.colorHeight);
        else if (arg == "--depth-size")
            parseSize(arg, value, o.depthWidth, o.depthHeight);
        else if (arg == "--depth-bytes")
            o.depthBytes = parseNumber(arg, value, 1, 256L * 1024 * 1024);
        else if (arg == "--frames")
            o.frames = parseNumber(arg, value, 0, 1L << 40);
        else
            badArgument("unknown option '" + arg + "'");
    }
    if (o.address.empty()) badArgument("--address 127.0.0.N is required");
    checkLoopback(o.address);
    if (o.colorWidth % 2 != 0 || o.colorHeight % 2 != 0)
        badArgument("--color-size needs an even width and height (H.264 uses 4:2:0)");
    return o;
}

std::string colorLaunch(const Options& o) {
    // Two encoder threads: more only add wake-ups on a small machine. A key
    // frame every second lets a client that joins late decode soon.
    return "( appsrc name=src is-live=true format=time do-timestamp=true caps=" +
           modulesim::ColourFrames::capsText(o.colorWidth, o.colorHeight, o.fps) +
           " ! x264enc tune=zerolatency speed-preset=ultrafast bframes=0 threads=2 key-int-max=" +
           std::to_string(o.fps) + " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

std::string depthLaunch(const Options& o) {
    return "( appsrc name=src is-live=true format=time do-timestamp=true caps=video/x-raw,format=GRAY16_LE,width=" +
           std::to_string(o.depthWidth) + ",height=" + std::to_string(o.depthHeight) +
           ",framerate=" + std::to_string(o.fps) + "/1 ! rtpgstpay name=pay0 pt=96 config-interval=1 )";
}

struct StreamBinding {
    modulesim::FrameFeeder* feeder;
    modulesim::StreamShape shape;
};

struct FeedKey {
    modulesim::FrameFeeder* feeder;
    unsigned key;
};

void releaseFeed(gpointer data) {
    auto* feed = static_cast<FeedKey*>(data);
    feed->feeder->remove(feed->key);
    delete feed;
}

void onUnprepared(GstRTSPMedia* media, gpointer) {
    // Dropping the data runs releaseFeed; finalising the media would do it too.
    g_object_set_data(G_OBJECT(media), "modulesim-feed", nullptr);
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
    g_object_set_data_full(G_OBJECT(media), "modulesim-feed", new FeedKey{binding->feeder, key}, &releaseFeed);
    g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), nullptr);
}

void mount(GstRTSPMountPoints* mounts, const char* path, const std::string& launch, StreamBinding* binding) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(onMediaConfigure), binding);
    gst_rtsp_mount_points_add_factory(mounts, path, factory);  // takes the factory
}

gboolean onQuit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

gboolean onStallToggle(gpointer feeder) {
    static_cast<modulesim::FrameFeeder*>(feeder)->toggleStall();
    return G_SOURCE_CONTINUE;
}

GstRTSPFilterResult dropClient(GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }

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

std::string hostPart(const Options& o) { return o.port == 554 ? o.address : o.address + ":" + std::to_string(o.port); }

int serve(const Options& o) {
    modulesim::FrameFeeder feeder(o.fps, o.frames);
    const long depthBytes = o.depthBytes >= 0 ? o.depthBytes : long(o.depthWidth) * o.depthHeight * 2;
    StreamBinding colour{&feeder, {modulesim::StreamKind::Color, o.colorWidth, o.colorHeight, 0}};
    StreamBinding depth{&feeder, {modulesim::StreamKind::Depth, o.depthWidth, o.depthHeight, depthBytes}};

    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, o.address.c_str());
    gst_rtsp_server_set_service(server, std::to_string(o.port).c_str());
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    mount(mounts, "/color", colorLaunch(o), &colour);
    mount(mounts, "/depth", depthLaunch(o), &depth);
    g_object_unref(mounts);

    GError* error = nullptr;
    GSource* source = gst_rtsp_server_create_source(server, nullptr, &error);
    if (source == nullptr) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d: %s\n", kProgram, o.address.c_str(), o.port,
                     error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        g_object_unref(server);
        return 3;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_source_attach(source, nullptr);
    const guint termId = g_unix_signal_add(SIGTERM, onQuit, loop);
    const guint intId = g_unix_signal_add(SIGINT, onQuit, loop);
    const guint usr1Id = g_unix_signal_add(SIGUSR1, onStallToggle, &feeder);
    feeder.start();

    const std::string host = hostPart(o);
    std::printf("%s: serving rtsp://%s/color (%dx%d H.264) and rtsp://%s/depth (%dx%d GRAY16_LE) at %d fps\n", kProgram,
                host.c_str(), o.colorWidth, o.colorHeight, host.c_str(), o.depthWidth, o.depthHeight, o.fps);
    std::fflush(stdout);
    g_main_loop_run(loop);

    feeder.stop();
    gst_rtsp_server_client_filter(server, dropClient, nullptr);
    g_source_remove(termId);
    g_source_remove(intId);
    g_source_remove(usr1Id);
    g_source_destroy(source);
    g_source_unref(source);
    g_main_loop_unref(loop);
    g_object_unref(server);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    gst_init(nullptr, nullptr);
    if (!requirePlugins()) return 1;
    return serve(options);
}

/*
 * Gives a benchmark consumer its clocks, its pipeline text, checks on the frames it receives and
 * the lines it prints. A run starts with bench_run_begin, loops while bench_run_going holds and
 * hands each frame to bench_report_frame, which alone updates the shared bench_run. The frame
 * checks build on one another: bench_frame_whole first needs a number from bench_frame_number.
 * Arrival times passed in must come from CLOCK_MONOTONIC, because they are compared with
 * bench_monotonic_seconds.
 */
#include "bench_report.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "Pattern.h"
#include "VisionDevices.h"

namespace {

// What the plug-in's frame loop sets on its appsink besides the caps.
constexpr int APPSINK_MAX_BUFFERS = 5;
constexpr double FIRST_FRAME_LIMIT_S = 30.0;
// Serves both as the due time of the first periodic RSS line and as the step to the next.
constexpr double RSS_INTERVAL_S = 10.0;

// Whole seconds and microseconds are summed apart, so no carry is needed: 1.7 s user and 0.6 s
// system give 1 + 1300000 / 1e6 = 2.3.
double cpuOf(const timeval& user, const timeval& system) {
    return double(user.tv_sec + system.tv_sec) + double(user.tv_usec + system.tv_usec) / 1e6;
}

}  // namespace

extern "C" {

int bench_stream_from_name(const char* name) {
    if (std::strcmp(name, "color") == 0) return BENCH_COLOR;
    if (std::strcmp(name, "depth") == 0) return BENCH_DEPTH;
    return 0;
}

double bench_monotonic_seconds(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double bench_cpu_seconds(void) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuOf(usage.ru_utime, usage.ru_stime);
}

long bench_rss_kb(void) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // Lines other than VmRSS convert nothing and leave kb at -1, which is also the result when
        // the file has no such line.
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb;
}

int bench_pipeline(int stream, const char* address, int format_filter, char* out, size_t size) {
    const vision::DeviceDescription* device = vision::findDevice(stream);
    if (device == nullptr) return 0;
    char description[512];
    // The device's template is itself the format string, and the address is the one argument it
    // can consume.
    const int made = std::snprintf(description, sizeof description, device->pipelineTemplate, address);
    if (made < 0 || size_t(made) >= sizeof description) return 0;
    char filter[64] = "";
    if (format_filter) std::snprintf(filter, sizeof filter, " ! video/x-raw,format=%s", device->appsinkFormat);
    // Named "appsink": OpenCV looks for its sink by that name.
    const int written =
        std::snprintf(out, size, "%s%s ! appsink name=appsink caps=video/x-raw,format=%s max-buffers=%d drop=true",
                      description, filter, device->appsinkFormat, APPSINK_MAX_BUFFERS);
    // snprintf returns the length it wanted without the terminator, so with size 100 a text of 99
    // fits and one of 100 counts as cut.
    return written > 0 && size_t(written) < size;
}

int bench_frame_number(int stream, const uint8_t* image, int width, int height, size_t stride, uint32_t* number) {
    if (image == nullptr || width <= 0 || height <= 0) return 0;
    if (stream == BENCH_DEPTH) {
        // The first sample gives the number; the first after the capture time must agree with it.
        const uint16_t frame = modulesim::depthFrameFromPixel(modulesim::readLe16(image), 0, 0);
        const int next = modulesim::kDepthTimeSamples + 1;
        // Samples are two bytes wide, hence the doubled offset. An image too narrow to hold this
        // sample skips the comparison and is accepted on its first sample alone.
        if (width > next && modulesim::readLe16(image + 2 * next) != modulesim::depthValue(next, 0, frame)) return 0;
        *number = frame;
        return 1;
    }
    return modulesim::decodeColorFrameNumber(image, width, height, int(stride), *number) ? 1 : 0;
}

// Wide enough for the encoder's blur inside a tile, far below the distance
// between tile colours; every fourth pixel each way finds any damaged slice.
constexpr int WHOLE_TOLERANCE = 40;
constexpr int WHOLE_STEP = 4;

int bench_frame_whole(int stream, const uint8_t* image, int width, int height, size_t stride) {
    uint32_t number = 0;
    if (!bench_frame_number(stream, image, width, height, stride, &number)) return 0;
    if (stream == BENCH_DEPTH) return 1;
    const modulesim::ColorCheck check = modulesim::checkColorRegions(image, stride, width, height, 0, 0, width, height,
                                                                     WHOLE_TOLERANCE, WHOLE_STEP);
    // An image in which no pixel was compared is not whole, even though nothing failed.
    return check.checked > 0 && check.failed == 0 ? 1 : 0;
}

double bench_capture_instant(int stream, const uint8_t* image, int width, int height, size_t stride) {
    if (image == nullptr || width <= 0 || height <= 0) return -1.0;
    uint64_t capturedUs = 0;
    const bool read = stream == BENCH_DEPTH
                          ? modulesim::readDepthCaptureTime(image, width, capturedUs)
                          : modulesim::decodeColorCaptureTime(image, width, height, int(stride), capturedUs);
    if (!read) return -1.0;
    timespec wall{}, monotonic{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    // Seconds and nanoseconds are subtracted as integers before the conversion, which keeps
    // precision, and the nanosecond part may be negative: wall 1000.2 and monotonic 400.7 give 600
    // - 0.5 = 599.5, so a capture at wall 1000.1 becomes 400.6. The offset is taken at the call,
    // so a wall clock set since the capture shifts the result.
    const double wallAhead = double(wall.tv_sec - monotonic.tv_sec) + double(wall.tv_nsec - monotonic.tv_nsec) / 1e9;
    return double(capturedUs) / 1e6 - wallAhead;
}

struct bench_run bench_run_begin(double seconds) {
    // The values are positional and must follow the field order of bench_run.
    return bench_run{bench_monotonic_seconds(), seconds, 0, 0.0, RSS_INTERVAL_S};
}

int bench_run_going(const struct bench_run* run) {
    const double now = bench_monotonic_seconds();
    if (run->frames == 0) return now - run->started < FIRST_FRAME_LIMIT_S;
    // The run's length counts from the first arrival, so a slow open does not shorten it: begun at
    // 100 with 60 seconds, first frame at 112, it ends at 172.
    return now - run->first_arrival < run->seconds;
}

// Must run before anything is printed, as setvbuf requires. Into a pipe stdout would otherwise be
// fully buffered, and a reader waiting for a line would get it late.
void bench_report_start(void) { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

void bench_report_open(double at) { std::printf("open %.6f\n", at); }

void bench_report_frame(struct bench_run* run, int readable, uint32_t number, double arrival, double captured) {
    std::printf("frame %ld %.6f %.6f %.6f\n", readable ? long(number) : -1L, arrival, bench_cpu_seconds(), captured);
    if (run->frames++ == 0) {
        run->first_arrival = arrival;
        bench_report_rss("first");
    } else if (arrival - run->first_arrival >= run->next_rss_due) {
        char label[32];
        std::snprintf(label, sizeof label, "after-%.0fs", run->next_rss_due);
        bench_report_rss(label);
        run->next_rss_due += RSS_INTERVAL_S;
    }
}

void bench_report_whole(int whole) { std::printf("whole %d\n", whole ? 1 : 0); }

void bench_report_rss(const char* label) { std::printf("rss %s %ld\n", label, bench_rss_kb()); }

void bench_report_figure(const char* name, double value) { std::printf("figure %s %.6f\n", name, value); }

}  // extern "C"

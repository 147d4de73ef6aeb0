// vision-bench-opencv: OpenCV's VideoCapture with its GStreamer back end on
// the floor's pipeline (the plug-in's description and appsink settings), so
// vision-bench can put a widely used consumer beside the plug-in.
//
// OpenCV puts caps of its own on the appsink: for colour it takes BGR, which
// videoconvert makes at the same cost as RGB; for depth its caps would refuse
// the depayloader's GRAY16_LE unless a caps filter upstream says GRAY16_LE
// first, so the depth pipeline carries one (a filter that only passes
// buffers through).
//
//   vision-bench-opencv --address A --device color|depth --seconds S
#include <cstdio>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#include <string>

#include "ConsumerOptions.h"
#include "bench_report.h"

namespace {

int streamFrames(const bench::ConsumerOptions& options) {
    char description[1024];
    if (!bench_pipeline(options.stream, options.address.c_str(), options.stream == BENCH_DEPTH, description,
                        sizeof description))
        return 1;
    bench_report_open(bench_monotonic_seconds());
    cv::VideoCapture capture(description, cv::CAP_GSTREAMER);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "vision-bench-opencv: cannot open \"%s\"\n", description);
        return 1;
    }
    cv::Mat frame;
    bench_run run = bench_run_begin(options.seconds);
    while (bench_run_going(&run)) {
        if (!capture.read(frame)) break;
        const double arrival = bench_monotonic_seconds();
        std::uint32_t number = 0;
        const int readable =
            bench_frame_number(options.stream, frame.data, frame.cols, frame.rows, frame.step, &number);
        bench_report_frame(&run, readable, number, arrival,
                           bench_capture_instant(options.stream, frame.data, frame.cols, frame.rows, frame.step));
    }
    bench_report_rss("end");
    return run.frames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bench::ConsumerOptions options;
    if (!bench::parseConsumerOptions(argc, argv, 1, options) || options.stream == 0) {
        std::fprintf(stderr, "usage: %s --address 127.0.0.N --device color|depth [--seconds S]\n", argv[0]);
        return 2;
    }
    bench_report_start();
    // Its warnings that a live stream has no duration say nothing here.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    return streamFrames(options);
}

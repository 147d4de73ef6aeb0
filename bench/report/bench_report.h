/* What every consumer of the benchmark (the floor, the plug-in through the
 * stand-in host, OpenCV) shares: the clocks, the pipeline descriptions, the
 * frame-number readers and the lines it reports to vision-bench.
 *
 * A consumer writes one line per event to its standard output:
 *   model NAME              the plug-in's thread model (plug-in consumer only)
 *   open T                  the open begins (T: CLOCK_MONOTONIC seconds)
 *   frame N T CPU C         a frame arrived: its number (-1: unreadable), its
 *                           arrival time, the process's CPU seconds so far
 *                           and the instant the module captured it, read
 *                           from the frame and put on CLOCK_MONOTONIC (-1:
 *                           unreadable)
 *   rss LABEL KB            resident set size at a named point: "first"
 *                           (after the first frame), "after-10s", ..., "end"
 *   figure NAME VALUE       any other figure (trigger times, idle CPU, ...)
 * Plain C, so that the floor stays a C program. */
#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The two streams, by the plug-in's device ids. */
enum bench_stream { BENCH_COLOR = 1, BENCH_DEPTH = 2 };

/* BENCH_COLOR for "color", BENCH_DEPTH for "depth", 0 otherwise. */
int bench_stream_from_name(const char* name);

double bench_monotonic_seconds(void);
/* User and system CPU of the whole process, all threads. */
double bench_cpu_seconds(void);
/* VmRSS in kB, or -1 when it cannot be read. */
long bench_rss_kb(void);

/* The plug-in's own pipeline description of the stream for this address,
 * ended by an appsink with the plug-in's settings (its caps, 5 buffers,
 * oldest dropped). With `format_filter` the appsink's caps also stand as a
 * caps filter before it, for a consumer that replaces the appsink's caps.
 * 0 when it does not fit into `size` bytes. */
int bench_pipeline(int stream, const char* address, int format_filter, char* out, size_t size);

/* The frame number the module drew into an image of the stream (rows
 * `stride` bytes apart); 0 when it cannot be read. */
int bench_frame_number(int stream, const uint8_t* image, int width, int height, size_t stride, uint32_t* number);

/* 1 when an image of the stream shows what the module drew into it: for
 * colour, every tile colour within a tolerance that compression keeps (a
 * picture decoded from incomplete data, or concealed from an older one,
 * fails it); for depth, a readable frame number. */
int bench_frame_whole(int stream, const uint8_t* image, int width, int height, size_t stride);

/* The instant the module captured a frame of the stream (drawn into the
 * image, on the module's wall clock, which is this machine's), on
 * CLOCK_MONOTONIC seconds; -1 when it cannot be read. */
double bench_capture_instant(int stream, const uint8_t* image, int width, int height, size_t stride);

/* A consumer's run: it takes frames from its first for `seconds`, or gives
 * up when no frame came within 30 s of `started`. */
struct bench_run {
    double started;
    double seconds;
    long frames;
    double first_arrival;
    double next_rss_due; /* seconds after the first frame */
};
struct bench_run bench_run_begin(double seconds);
int bench_run_going(const struct bench_run* run);

/* Reports lines as described above; stdout is made line-buffered by
 * bench_report_start. A frame's report also gives the RSS after the first
 * frame and every 10 s after it. */
void bench_report_start(void);
void bench_report_open(double at);
void bench_report_frame(struct bench_run* run, int readable, uint32_t number, double arrival, double captured);
/* "whole 0|1" for the frame just reported (bench_frame_whole). */
void bench_report_whole(int whole);
void bench_report_rss(const char* label);
void bench_report_figure(const char* name, double value);

#ifdef __cplusplus
}
#endif

#endif

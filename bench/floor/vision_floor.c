/* vision-bench-floor: the least a program can do to get the module's frames
 * through the plug-in's own pipeline description and appsink settings. It
 * parses the description, pulls each sample, copies it once into a buffer
 * made at the first frame, and reports the frame's number and arrival time.
 * vision-bench compares the plug-in with it.
 *
 *   vision-bench-floor --address 127.0.0.N --device color|depth --seconds S [--sync no]
 *
 * Runs S seconds from its first frame. With --sync no the appsink hands each
 * sample on as it comes instead of at its time on the pipeline's clock. */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_report.h"

#define PULL_TIMEOUT_NS (100 * GST_MSECOND)

struct floor_options {
    const char* address;
    int stream;
    double seconds;
    int check_whole; /* --whole yes: each frame's content checked too ("whole" lines) */
    int sync;        /* --sync no: the appsink does not wait for the clock */
};

/* The one buffer every frame is copied into, made at the first frame. */
struct floor_copy {
    guint8* data;
    gsize capacity;
};

static int parse_options(int argc, char** argv, struct floor_options* options) {
    int i;
    options->address = NULL;
    options->stream = 0;
    options->seconds = 10.0;
    options->check_whole = 0;
    options->sync = 1;
    for (i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--address") == 0) {
            options->address = argv[i + 1];
        } else if (strcmp(argv[i], "--device") == 0) {
            options->stream = bench_stream_from_name(argv[i + 1]);
        } else if (strcmp(argv[i], "--seconds") == 0) {
            options->seconds = atof(argv[i + 1]);
        } else if (strcmp(argv[i], "--whole") == 0) {
            options->check_whole = strcmp(argv[i + 1], "yes") == 0;
        } else if (strcmp(argv[i], "--sync") == 0) {
            options->sync = strcmp(argv[i + 1], "no") != 0;
        } else {
            return 0;
        }
    }
    return i == argc && options->address != NULL && strncmp(options->address, "127.", 4) == 0 && options->stream != 0 &&
           options->seconds > 0.0;
}

/* Rows as the sample's caps give them; the copy is what gets read. */
static void report_frame(const struct floor_options* options, struct bench_run* run, GstSample* sample, gsize size,
                         const guint8* copy, double arrival) {
    GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    guint32 number = 0;
    int readable;
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
    readable = height > 0 && bench_frame_number(options->stream, copy, width, height, size / (gsize)height, &number);
    bench_report_frame(
        run, readable, number, arrival,
        height > 0 ? bench_capture_instant(options->stream, copy, width, height, size / (gsize)height) : -1.0);
    if (options->check_whole)
        bench_report_whole(readable && bench_frame_whole(options->stream, copy, width, height, size / (gsize)height));
}

/* One sample: mapped, copied once, reported. */
static void take_sample(const struct floor_options* options, struct bench_run* run, GstSample* sample,
                        struct floor_copy* copy) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    double arrival;
    if (buffer == NULL || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    if (map.size > copy->capacity) {
        g_free(copy->data);
        copy->data = g_malloc(map.size);
        copy->capacity = map.size;
    }
    memcpy(copy->data, map.data, map.size);
    arrival = bench_monotonic_seconds();
    gst_buffer_unmap(buffer, &map);
    report_frame(options, run, sample, map.size, copy->data, arrival);
}

static void pull_frames(const struct floor_options* options, GstAppSink* sink) {
    struct floor_copy copy = {NULL, 0};
    struct bench_run run = bench_run_begin(options->seconds);
    while (bench_run_going(&run)) {
        GstSample* sample = gst_app_sink_try_pull_sample(sink, PULL_TIMEOUT_NS);
        if (sample == NULL) {
            if (gst_app_sink_is_eos(sink)) break;
            continue;
        }
        take_sample(options, &run, sample, &copy);
        gst_sample_unref(sample);
    }
    bench_report_rss("end");
    g_free(copy.data);
}

static int run(const struct floor_options* options) {
    char description[1024];
    GError* error = NULL;
    GstElement* pipeline;
    GstElement* sink;
    bench_report_open(bench_monotonic_seconds());
    if (!bench_pipeline(options->stream, options->address, 0, description, sizeof description)) return 1;
    pipeline = gst_parse_launch(description, &error);
    if (pipeline == NULL) {
        fprintf(stderr, "vision-bench-floor: %s\n", error != NULL ? error->message : "cannot parse the pipeline");
        g_clear_error(&error);
        return 1;
    }
    g_clear_error(&error);
    gst_object_ref_sink(pipeline); /* the parser's reference is floating */
    sink = gst_bin_get_by_name(GST_BIN(pipeline), "appsink");
    if (!options->sync) g_object_set(sink, "sync", FALSE, NULL);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    pull_frames(options, GST_APP_SINK(sink));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return 0;
}

int main(int argc, char** argv) {
    struct floor_options options;
    if (!parse_options(argc, argv, &options)) {
        fprintf(stderr, "usage: %s --address 127.0.0.N --device color|depth [--seconds S] [--whole yes] [--sync no]\n",
                argv[0]);
        return 2;
    }
    bench_report_start();
    gst_init(NULL, NULL);
    return run(&options);
}

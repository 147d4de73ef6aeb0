// GStreamer started once for a test program, before its first test, for
// tests that build pipelines of their own (plain RTSP clients of the module,
// probes of what GStreamer says about a URL). A file that does so includes
// this header; the one environment serves every file of the program.
//
// Only for programs whose tests do not check how the plug-in itself starts
// GStreamer: the unit tests of its start-up need a process where nothing
// has, and the unit tests beside them start it per suite (GStreamerSuite.h).
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace testsupport {

class GStreamerEnvironment : public testing::Environment {
public:
    void SetUp() override { gst_init(nullptr, nullptr); }
};

// An inline variable: registered once however many files include this.
inline testing::Environment* const kGStreamerEnvironment =
    testing::AddGlobalTestEnvironment(new GStreamerEnvironment);

}  // namespace testsupport

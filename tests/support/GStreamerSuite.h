// GStreamer started before the first test of a suite, for unit tests that
// work on GStreamer objects of their own. Their program also holds the tests
// of how the plug-in starts GStreamer, which need a process where nothing
// has (ctest runs each test in a process of its own, and some run the
// program again as a child), so the start belongs to the suites that need
// it, not to the program as in GStreamerEnvironment.h.
//
//   class PipelineLifeTest : public testsupport::GStreamerSuite<> {};
//   class FrameReaderTest : public testsupport::GStreamerSuite<testing::TestWithParam<ReadCase>> {};
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace testsupport {

template <class Base = testing::Test>
class GStreamerSuite : public Base {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

}  // namespace testsupport

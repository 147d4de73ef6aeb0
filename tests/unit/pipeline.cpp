// A device's pipeline on its own, with no host and no network: how each
// description is joined to the appsink, what each failure reports, and that
// every pipeline, whatever state it reached, is gone once it is closed or its
// open failed. A UDP port that the description's udpsrc binds shows the
// last: it is free again only when the pipeline has really been torn down.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "GStreamerSuite.h"
#include "VisionConstants.h"
#include "VisionPipeline.h"

namespace {

using Kind = vision::VisionPipeline::Report::Kind;
constexpr const char* kDevice = "Test Device";

// A port on 127.0.0.1 that nothing holds now.
int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// True when a socket of our own can bind the port, i.e. no udpsrc holds it.
bool portIsFree(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

std::string holdingPort(int port) {
    return "udpsrc address=127.0.0.1 reuse=false port=" + std::to_string(port) +
           " caps=application/x-rtp ! fakesink async=false";
}

std::vector<std::string> lines(const vision::VisionPipeline::Reports& reports) {
    std::vector<std::string> out;
    for (const auto& report : reports)
        out.push_back(std::string(report.kind == Kind::Error ? "error" : "warning") + " [" + report.identifier +
                      "] " + report.text);
    return out;
}

struct OpenCase {
    const char* name;
    // "%PORT%" becomes a free UDP port that the pipeline may bind.
    std::string description;
    const char* format;
    bool plays;
    // Reports that must lead the list, in order (a failed open may add what
    // GStreamer said on its bus after them).
    std::vector<std::string> leadingReports;
    int width, height;  // negotiated, when it plays
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

std::string withPort(std::string text, int port) {
    const std::string mark = "%PORT%";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), holdingPort(port));
    return text;
}

const std::string kOpenId = vision::OPEN_DEVICE_ID;

const OpenCase kCases[] = {
    {"ParsedPipelinePlays",
     "videotestsrc is-live=true ! video/x-raw,format=RGB,width=64,height=48 ! videoconvert %PORT%",
     "RGB",
     true,
     {},
     64,
     48},
    {"SingleElementIsWrappedAndPlays", "videotestsrc is-live=true", "RGB", true, {}, 320, 240},
    {"ParseError", "nosuchelement", "RGB", false, {"error [" + kOpenId + "] no element \"nosuchelement\""}, 0, 0},
    {"LastElementCannotLink",
     "audiotestsrc is-live=true ! audioconvert name=last %PORT%",
     "RGB",
     false,
     {"error [" + kOpenId + "] gstreamer: cannot link outelement(\"last\") -> sink"},
     0,
     0},
    {"SingleElementCannotLink",
     "audiotestsrc is-live=true",
     "GRAY16_LE",
     false,
     {"error [" + kOpenId + "] gstreamer: cannot link launchpipe -> sink"},
     0,
     0},
    {"PauseFails",
     "filesrc location=/nonexistent/vision-test ! rawvideoparse format=rgb width=4 height=4 %PORT%",
     "RGB",
     false,
     {"error [" + kOpenId + "] gstreamer: failed to PAUSE stream, check the gstreamer configuration"},
     0,
     0},
    {"NothingComesInTime",
     "appsrc is-live=true caps=video/x-raw,format=RGB,width=4,height=4,framerate=30/1 %PORT%",
     "RGB",
     false,
     {"warning [" + kOpenId + "] gstreamer: failed to start stream (timeout) for Test Device"},
     0,
     0},
};

class PipelineOpenTest : public testsupport::GStreamerSuite<testing::TestWithParam<OpenCase>> {};

TEST_P(PipelineOpenTest, OpensOrReportsAndLeavesNothingBehind) {
    const OpenCase& c = GetParam();
    const int port = freeUdpPort();
    const std::string description = withPort(c.description, port);
    const bool bindsPort = c.description.find("%PORT%") != std::string::npos;
    vision::VisionPipeline pipeline(kDevice, 1);
    vision::VisionPipeline::Reports reports;

    const bool opened = pipeline.open(description.c_str(), c.format, reports);
    ASSERT_EQ(opened, c.plays) << testing::PrintToString(lines(reports));
    EXPECT_EQ(pipeline.isOpen(), c.plays);
    const std::vector<std::string> told = lines(reports);
    ASSERT_GE(told.size(), c.leadingReports.size()) << testing::PrintToString(told);
    EXPECT_EQ(std::vector<std::string>(told.begin(), told.begin() + c.leadingReports.size()), c.leadingReports);

    if (c.plays) {
        EXPECT_TRUE(told.empty()) << testing::PrintToString(told);
        int width = 0, height = 0;
        pipeline.negotiatedSize(width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        pipeline.limitQueue(5);
        EXPECT_TRUE(pipeline.pullSample(5 * GST_SECOND)) << "a playing pipeline delivers samples";
        if (bindsPort) {
            EXPECT_FALSE(portIsFree(port)) << "the check cannot see the pipeline";
        }
        vision::VisionPipeline::Reports closing;
        pipeline.close(closing);
        EXPECT_TRUE(closing.empty()) << testing::PrintToString(lines(closing));
        EXPECT_FALSE(pipeline.isOpen());
    }
    EXPECT_TRUE(portIsFree(port)) << "the pipeline still holds its port";
    EXPECT_FALSE(pipeline.pullSample(0)) << "nothing to pull from once closed";
}

INSTANTIATE_TEST_SUITE_P(Descriptions, PipelineOpenTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

class PipelineLifeTest : public testsupport::GStreamerSuite<> {};

// Opening an open pipeline replaces it; the destructor tears down what is
// still open; closing twice or closing nothing is harmless.
TEST_F(PipelineLifeTest, EveryWayOutReleasesThePipeline) {
    const int first = freeUdpPort();
    const int second = freeUdpPort();
    const std::string live = "videotestsrc is-live=true ! video/x-raw,format=RGB,width=8,height=8 ! videoconvert ";
    vision::VisionPipeline::Reports reports;
    {
        vision::VisionPipeline pipeline(kDevice, 1);
        pipeline.close(reports);
        ASSERT_TRUE(pipeline.open((live + holdingPort(first)).c_str(), "RGB", reports));
        ASSERT_TRUE(pipeline.open((live + holdingPort(second)).c_str(), "RGB", reports));
        EXPECT_TRUE(portIsFree(first)) << "the replaced pipeline was not torn down";
        EXPECT_FALSE(portIsFree(second));
    }
    EXPECT_TRUE(portIsFree(second)) << "the destructor left the pipeline";
    EXPECT_TRUE(reports.empty()) << testing::PrintToString(lines(reports));
}

// An ended stream is seen as ended, and an error on the bus is handed over
// once in GStreamer's own words.
TEST_F(PipelineLifeTest, EndOfStreamAndErrorsAreSeen) {
    vision::VisionPipeline pipeline(kDevice, 1);
    vision::VisionPipeline::Reports reports;
    ASSERT_TRUE(pipeline.open("videotestsrc is-live=true num-buffers=3 ! video/x-raw,format=RGB,width=8,height=8 ! "
                              "videoconvert",
                              "RGB", reports));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pipeline.pullSample(5 * GST_SECOND));
    EXPECT_FALSE(pipeline.pullSample(5 * GST_SECOND));
    EXPECT_TRUE(pipeline.isEndOfStream());
    EXPECT_EQ(pipeline.takeStreamError(), "");

    ASSERT_TRUE(pipeline.open("videotestsrc is-live=true ! video/x-raw,format=RGB,width=8,height=8 ! videoconvert ! "
                              "identity error-after=2",
                              "RGB", reports));
    EXPECT_FALSE(pipeline.isEndOfStream());
    std::string error;
    for (int i = 0; i < 100 && error.empty(); ++i) {
        pipeline.pullSample(50 * GST_MSECOND);
        error = pipeline.takeStreamError();
    }
    EXPECT_NE(error.find("as requested"), std::string::npos) << error;
    EXPECT_EQ(pipeline.takeStreamError(), "") << "the same error told twice";
}

// A stream that ended while samples still queue, unpulled (an acquisition
// that has all its frames, a stop): the close does not wait for them.
TEST_F(PipelineLifeTest, AnEndedStreamWithQueuedSamplesClosesAtOnce) {
    vision::VisionPipeline pipeline(kDevice, 1);
    vision::VisionPipeline::Reports reports;
    ASSERT_TRUE(pipeline.open("videotestsrc is-live=true num-buffers=4 ! video/x-raw,format=RGB,width=8,height=8,"
                              "framerate=30/1 ! videoconvert",
                              "RGB", reports));
    pipeline.limitQueue(5);
    // Four frames at 30 a second, then the end: all of it within a third of a
    // second, and nothing outside the appsink shows when.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto closed = std::async(std::launch::async, [&] { pipeline.close(reports); });
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the close waits for a pull";
    if (closed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) std::abort();  // nothing could clean up
}

}  // namespace

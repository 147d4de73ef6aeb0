// Host messages: identifier and printf-formatted text recorded, whether an
// error was against an adaptor, the default printing and a replaced sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_helpers.h"
#include "imaqkit.h"
#include "standin/Diagnostics.h"

namespace {

// Warnings and errors are raised as an adaptor would raise them, then checked in two places: the
// recorded list and the sink, which either prints to stderr or is a function the test supplies.
// Recording does not depend on the sink. The dummy adaptor only serves as the object an error is
// raised against, so its answers are fixed.
struct Dummy : imaqkit::IAdaptor {
    Dummy() : imaqkit::IAdaptor(nullptr) {}
    int getMaxWidth() const override { return 1; }
    int getMaxHeight() const override { return 1; }
    imaqkit::frametypes::FRAMETYPE getFrameType() const override { return imaqkit::frametypes::MONO16; }
    int getNumberOfBands() const override { return 1; }
    const char* getDriverDescription() const override { return ""; }
    const char* getDriverVersion() const override { return ""; }
    bool openDevice() override { return true; }
    bool closeDevice() override { return true; }
    bool startCapture() override { return true; }
    bool stopCapture() override { return true; }
};

TEST(HostMessages, RecordIdentifierFormattedTextAndAdaptor) {
    QuietMessages quiet;
    Dummy* adaptor = new Dummy();
    const std::string longText(5000, 'x');  // longer than any fixed buffer would hold
    // Mixes argument sizes and an escaped percent sign, so a wrongly read argument would spoil the
    // text after it.
    imaqkit::adaptorWarn("w:one", "[%s]: %zu of %lu, %d%%", "Dev", std::size_t(7), 9ul, 50);
    imaqkit::adaptorError(adaptor, "e:two", "%s", longText.c_str());
    imaqkit::adaptorError(nullptr, "e:three", "plain");
    // The adaptor is gone before the messages are read, so a record has to hold its own facts and
    // not rely on the object.
    delete adaptor;

    std::vector<standin::Message> got = quiet.all();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, standin::MessageKind::Warning);
    EXPECT_EQ(got[0].id, "w:one");
    EXPECT_EQ(got[0].text, "[Dev]: 7 of 9, 50%");
    EXPECT_FALSE(got[0].againstAdaptor);
    EXPECT_EQ(got[1].kind, standin::MessageKind::Error);
    EXPECT_EQ(got[1].text, longText);
    EXPECT_TRUE(got[1].againstAdaptor);
    EXPECT_EQ(got[2].id, "e:three");
    EXPECT_FALSE(got[2].againstAdaptor);

    standin::clearMessages();
    EXPECT_TRUE(standin::messages().empty());
}

TEST(HostMessages, DefaultSinkPrintsAsAHostDoesAndASinkReplacesIt) {
    QuietMessages quiet;
    // The default sink has to be back in place before the capture, or there might be nothing on
    // stderr to compare.
    standin::restoreDefaultMessageSink();
    testing::internal::CaptureStderr();
    imaqkit::adaptorWarn("w:id", "careful %d", 1);
    imaqkit::adaptorError(nullptr, "e:id", "broken");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: careful 1 (w:id)\nError: broken (e:id)\n");

    std::vector<std::string> seen;
    standin::setMessageSink([&](const standin::Message& message) { seen.push_back(message.id + "|" + message.text); });
    // Reading the captured text ended the first capture, so a second one is needed to show that
    // nothing is printed now.
    testing::internal::CaptureStderr();
    imaqkit::adaptorWarn("w:sink", "to the sink");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seen, std::vector<std::string>{"w:sink|to the sink"});
    // Two messages went to the default sink and one to the replacement.
    EXPECT_EQ(standin::messages().size(), 3u);  // recorded whatever the sink
}

}  // namespace

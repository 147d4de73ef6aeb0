// Helpers for tests that drive the vision adaptor through the stand-in host:
// message and journal capture, knob scopes, access to the adaptor object and
// its format records, and running this test program again in a child process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VisionAdaptor.h"
#include "VisionDeviceFormat.h"
#include "standin/Diagnostics.h"
#include "standin/Host.h"

namespace testsupport {

// One line per message, "error(adaptor) [id] text", "error [id] text" or
// "warning [id] text", so that a whole sequence compares in one expectation
// and prints readably when it fails.
std::string summarize(const standin::Message& message);
std::vector<std::string> summarize(const std::vector<standin::Message>& messages);
std::string errorLine(const std::string& id, const std::string& text, bool againstAdaptor);
std::string warningLine(const std::string& id, const std::string& text);

// Records the host's messages of one test without printing them; restores
// the default printing when it goes.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<std::string> lines() const;  // since construction or clear()
    void clear();
};

// Sets knobs for its lifetime; all knobs are reset when it goes. The host
// kind in force is kept throughout (see HostKinds.h).
class KnobScope {
public:
    explicit KnobScope(const standin::Knobs& knobs);
    ~KnobScope();
    KnobScope(const KnobScope&) = delete;
    KnobScope& operator=(const KnobScope&) = delete;
};

// Journal on and empty for its lifetime.
class JournalScope {
public:
    JournalScope();
    ~JournalScope();
    JournalScope(const JournalScope&) = delete;
    JournalScope& operator=(const JournalScope&) = delete;

    std::vector<std::string> calls() const;
    void clear();
};

std::size_t countOf(const std::vector<std::string>& calls, const std::string& call);
// Calls that begin with `prefix`, in order.
std::vector<std::string> callsStartingWith(const std::vector<std::string>& calls, const std::string& prefix);
// Success when `expected` occur in `calls` in this order (other calls may lie between).
testing::AssertionResult appearInOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected);

// The plug-in's code as linked into this test program, for a stand-in host
// (standin::Host host(testsupport::linkedPlugin())): the adaptor objects it
// makes are this program's own, so tests can look inside them.
const standin::AdaptorLibrary& linkedPlugin();

// The vision adaptor behind an acquisition object; null when it is not one.
vision::VisionAdaptor* visionAdaptor(standin::VideoInput& videoInput);
// The record that the catalogue attached to a device's format; null when the
// format is unknown or carries no VisionDeviceFormat.
vision::VisionDeviceFormat* visionFormat(standin::Host& host, int deviceId, const char* formatName);

// Adaptor data of another class, to check that the adaptor does not take
// any attached object for its own.
class ForeignAdaptorData : public imaqkit::IMAQInterface {
public:
    int width = 4096;
    int height = 4096;
};

// Host and message capture for one test; the messages that loading the
// adaptor gave are kept in `loadMessages` and then cleared.
class AdaptorTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    MessageCapture capture;
    std::unique_ptr<standin::Host> host;
    std::vector<std::string> loadMessages;
};

// A fresh directory under /tmp, removed with its contents when it goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// Runs this test program again with `--gtest_filter=<filter>`, disabled
// tests included, with the environment changed as `env` says (a value
// unsets the variable when empty optional). Returns the exit status (-1 when
// the child did not exit normally) and its combined output.
struct ChildResult {
    int exitStatus = -1;
    std::string output;
};
ChildResult runThisProgram(const std::string& filter, const std::map<std::string, std::optional<std::string>>& env);

std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

}  // namespace testsupport

// Small helpers of the host tests: bounded waits for calls that must not
// block, a scope that records host messages without printing them, and a
// fixture with a host on the tiny adaptor.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_tiny_adaptor.h"
#include "standin/Diagnostics.h"
#include "standin/Host.h"

namespace {

// Runs `work` on a thread of its own and answers whether it finished within
// `limit`. A call that hangs is abandoned (its thread detached), so the test
// fails instead of hanging.
inline bool finishesWithin(std::function<void()> work, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([work = std::move(work), done] {
        work();
        done->set_value();
    });
    if (finished.wait_for(limit) == std::future_status::ready) {
        worker.join();
        return true;
    }
    worker.detach();
    return false;
}

class QuietMessages {
public:
    QuietMessages() {
        standin::setMessageSink(standin::MessageSink());
        standin::clearMessages();
    }
    ~QuietMessages() {
        standin::restoreDefaultMessageSink();
        standin::clearMessages();
        standin::resetKnobs();
    }
    std::vector<standin::Message> all() const { return standin::messages(); }
    std::vector<std::string> ids() const {
        std::vector<std::string> list;
        for (const auto& message : standin::messages()) list.push_back(message.id);
        return list;
    }
};

// A host on a freshly configured tiny adaptor, its messages kept quiet. The
// acquisition object is the test's to make; it goes before the host does.
class TinyHostTest : public testing::Test {
protected:
    void SetUp() override {
        tiny::config() = tiny::Config();
        tiny::resetRecord();
        host = std::make_unique<standin::Host>(tiny::library());
    }
    void TearDown() override {
        video.reset();
        host.reset();
    }

    QuietMessages quiet;
    std::unique_ptr<standin::Host> host;
    std::unique_ptr<standin::VideoInput> video;
};

}  // namespace

// vision-hostile-host: the plug-in in the stand-in host, as a user's session
// with a module would drive it: open the device on the module's address,
// start an acquisition on a manual trigger, which waits a quarter of the
// time (the plug-in takes the stream's pictures and drops them meanwhile),
// trigger it and acquire for the rest, stop, close. It says on stdout which
// call it is in ("call open", ..., "call end"), so that whoever runs it can
// tell a call that does not return from a process that died.
//
//   vision-hostile-host --address 127.0.0.N --device color|depth [--acquire-ms 2000]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "imaqkit/AdaptorManager.h"
#include "standin/Host.h"

namespace {

void call(const char* name) {
    std::printf("call %s\n", name);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr, "usage: vision-hostile-host --address 127.0.0.N --device color|depth [--acquire-ms MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address, device;
    int acquireMs = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--address") address = argv[i + 1];
        else if (option == "--device") device = argv[i + 1];
        else if (option == "--acquire-ms") acquireMs = std::atoi(argv[i + 1]);
        else return usage();
    }
    if (address.rfind("127.", 0) != 0 || (device != "color" && device != "depth")) return usage();

    standin::Host host(VISION_ADAPTOR_PATH);
    auto input = host.createVideoInput(device == "color" ? 1 : 2);
    if (!input->setProperty("Ipv4Address", address)) return 3;
    input->setFramesPerTrigger(imaqkit::FRAMES_PER_TRIGGER_UNLIMITED);
    input->setTriggerMode(standin::TriggerMode::Manual);
    call("open");
    const bool opened = input->open();
    call("start");
    if (opened && input->start()) {
        const int waitMs = acquireMs / 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        input->trigger();
        std::this_thread::sleep_for(std::chrono::milliseconds(acquireMs - waitMs));
    }
    std::printf("frames %llu\n", static_cast<unsigned long long>(input->framesAcquired()));
    call("stop");
    input->stop();
    call("close");
    input->close();
    call("end");
    input.reset();
    return 0;
}

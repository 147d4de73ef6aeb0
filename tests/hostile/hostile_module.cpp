// vision-hostile-module: a hostile module on its own, for people: serves a
// seed's script or a script file until interrupted, or writes the script
// out.
//
//   vision-hostile-module --seed N [--address 127.0.0.N] [--write FILE]
//   vision-hostile-module --script FILE [--address 127.0.0.N]
//   vision-hostile-module --plain color|depth [--write FILE]
//                         a module that behaves, the start of a hand-made case
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "HostileScript.h"
#include "HostileServer.h"

int main(int argc, char** argv) {
    std::string seed, scriptPath, plain, address, write;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seed") seed = argv[i + 1];
        else if (option == "--script") scriptPath = argv[i + 1];
        else if (option == "--address") address = argv[i + 1];
        else if (option == "--write") write = argv[i + 1];
        else if (option == "--plain") plain = argv[i + 1];
    }
    const int sources = int(!seed.empty()) + int(!scriptPath.empty()) + int(!plain.empty());
    if (sources != 1 || (!address.empty() && address.rfind("127.", 0) != 0)) {
        std::fprintf(stderr, "usage: vision-hostile-module --seed N | --script FILE | --plain color|depth "
                             "[--address 127.0.0.N] [--write FILE]\n");
        return 2;
    }
    try {
        const hostile::Script script =
            !plain.empty()        ? hostile::wellBehaved(plain, VISION_HOSTILE_SEEDS_DIR, 8)
            : !scriptPath.empty() ? hostile::Script::load(scriptPath)
                                  : hostile::generate(std::strtoull(seed.c_str(), nullptr, 10), VISION_HOSTILE_SEEDS_DIR);
        if (!write.empty()) {
            script.save(write);
            return 0;
        }
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // for the server's threads too
        hostile::Server server(script, address);
        std::printf("hostile module serving %s\n", server.url().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        std::printf("%d connections, %d requests\n", server.connections(), server.requests());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vision-hostile-module: %s\n", error.what());
        return 1;
    }
    return 0;
}

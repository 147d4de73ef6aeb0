// The simulated module as a child process of the benchmark: started, waited
// for until it says it serves, paused and resumed with SIGSTOP / SIGCONT,
// ended with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class ModuleProcess {
public:
    // Throws std::runtime_error when the module does not serve within 20 s.
    ModuleProcess(const std::string& program, const std::vector<std::string>& args);
    ~ModuleProcess();
    ModuleProcess(const ModuleProcess&) = delete;
    ModuleProcess& operator=(const ModuleProcess&) = delete;

    void pause();
    void resume();
    void stop();

private:
    void waitUntilServing();
    void signal(int number);

    pid_t _pid = -1;
    int _output = -1;
    bool _paused = false;
};

}  // namespace bench

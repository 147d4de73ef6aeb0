// One consumer of the benchmark (the floor, the plug-in driver, OpenCV) as a
// child process: started at once, its report lines gathered while it runs,
// and waited for. Each consumer is a process of its own so that its CPU
// time and memory are its own. The child dies with the thread that started
// it (parent-death signal): start consumers from the main thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class ConsumerProcess {
public:
    // Called from a thread of its own with each line of output as it comes.
    using LineWatcher = std::function<void(const std::string& line)>;

    // Throws std::runtime_error when the program cannot be started.
    ConsumerProcess(std::string label, const std::string& program, const std::vector<std::string>& args,
                    LineWatcher watcher = {});
    ~ConsumerProcess();  // kills a child still running
    ConsumerProcess(const ConsumerProcess&) = delete;
    ConsumerProcess& operator=(const ConsumerProcess&) = delete;

    const std::string& label() const { return _label; }
    // Waits until the child has written a line that starts with `prefix`;
    // false when it ended or `limitSeconds` passed first.
    bool waitForLine(const std::string& prefix, double limitSeconds);
    // Waits until the child ends, killing it after `limitSeconds`; returns
    // its standard output. `exitedCleanly` tells whether it exited with 0.
    std::string finish(double limitSeconds, bool& exitedCleanly);

private:
    void gather(int fd);

    std::string _label;
    LineWatcher _watcher;
    pid_t _pid = -1;
    std::mutex _mutex;
    std::condition_variable _grown;
    std::string _output;  // guarded by _mutex while the reader runs
    bool _ended = false;
    std::thread _reader;
};

}  // namespace bench

// zentrav-acquire: acquire frames from a vision module through the plug-in
// and the stand-in host, and write them as PNG files with an index.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AdaptorPath.h"
#include "CommandLine.h"
#include "Console.h"
#include "ExitCodes.h"
#include "FrameFiles.h"
#include "Options.h"
#include "OutputFolder.h"
#include "Pairing.h"
#include "PropertyNames.h"
#include "Rate.h"
#include "Region.h"
#include "RtspCheck.h"
#include "StreamEvents.h"
#include "ToolEnvironment.h"
#include "UdpSockets.h"
#include "WholeFile.h"
#include "standin/Host.h"

namespace {

using Clock = std::chrono::steady_clock;
using tools::Console;

// ------------------------------------------------------------- interruption

// SIGINT or SIGTERM ends a run between two files: the file being written is
// finished, the index and pairs of what was kept are written, and the tool
// exits with the signal's status. The handler only records the signal.
std::atomic<int> interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

// A second signal ends the tool at once, as a user who presses Ctrl-C again
// expects; a file being written then stays under its hidden temporary name.
extern "C" void onInterrupt(int signal) {
    if (interruptSignal.exchange(signal) != 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return interruptSignal.load() != 0; }

std::string signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

// The shell's status of a program ended by the signal.
int interruptedStatus(int status) {
    const int signal = interruptSignal.load();
    return signal != 0 ? 128 + signal : status;
}

// Frames taken from the plug-in and not yet written are held up to this
// many bytes (at least two frames) when the run is timed: at large sizes the
// writer cannot keep up, and the oldest are dropped rather than kept.
constexpr std::size_t BACKLOG_BYTES = 128u << 20;
constexpr std::size_t TURN_BYTES = 32u << 20;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The precision comes from the argument through %.*f: fixed(12.345, 1) gives "12.3". snprintf cuts
// a longer text at 31 characters instead of writing past the buffer.
std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The cast drops what is below a millisecond: 2.5 s gives 2500 ms, 0.0004 s gives 0.
std::chrono::milliseconds timeoutOf(const tools::AcquireOptions& options) {
    return std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000.0));
}

// Hands back the status it was given, so that a caller can tell the reason and leave in one
// statement.
int refuse(Console& console, int status, const std::string& text) {
    console.line("error: " + text);
    return status;
}

// The host's messages, from the calling thread and the plug-in's threads.
// Messages about the stream are counted; while an open is under way they
// are held back, so that a failed open is told first in the tool's words.
class Messages {
public:
    explicit Messages(Console& console) : _console(console) {}

    // One lock covers the counting, the holding and the printing, so messages from several threads
    // keep one order and release() cannot fall between the test of _holding and the push. The
    // console is called with the lock held: it must not call back into this object, since the
    // mutex is not recursive.
    void handle(const standin::Message& message) {
        std::lock_guard<std::mutex> lock(_mutex);
        _history.note(message);
        noteCaptureTimes(message.text);
        // Counted whether the message is held or printed. applyProperties compares the count
        // before and after a setting.
        if (message.kind == standin::MessageKind::Error) ++_errors;
        if (_holding) {
            _held.push_back(message);
        } else {
            _console.message(message);
        }
    }
    void hold() {
        std::lock_guard<std::mutex> lock(_mutex);
        _holding = true;
    }
    // Ends the holding and hands over the held messages in the order they came. They are not
    // printed here: the caller decides where they go, and messages that come later are printed
    // directly.
    std::vector<standin::Message> release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _holding = false;
        return std::move(_held);
    }
    int errors() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _errors;
    }
    // Whether `device` said that its frames carry capture instants from now on.
    bool captureTimesStarted(const std::string& device) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return std::find(_capturing.begin(), _capturing.end(), device) != _capturing.end();
    }
    // A copy made under the lock, so the caller can read it while plug-in threads go on adding
    // messages.
    tools::StreamHistory history() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _history;
    }

private:
    // The plug-in's words, "[Device]: From now on frames are stamped with the
    // time the module ... captured them.", said before the first such frame.
    void noteCaptureTimes(const std::string& text) {
        // Called from handle() with _mutex already held, so it must not lock again.
        if (text.find("From now on frames are stamped with the time the module") == std::string::npos) return;
        const std::size_t open = text.find('[');
        const std::size_t close = text.find(']');
        // The name is what stands between the brackets: for "[Cam]: From now on" open is 0, close
        // is 4 and substr(1, 3) gives "Cam". It has to equal the device name that
        // captureTimesStarted is asked for.
        if (open == 0 && close != std::string::npos) _capturing.push_back(text.substr(1, close - 1));
    }

    Console& _console;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex _mutex;
    bool _holding = false;
    std::vector<standin::Message> _held;
    int _errors = 0;
    tools::StreamHistory _history;
    std::vector<std::string> _capturing;
};

// Everything a run learns on its way, for the files and the summary.
struct Run {
    tools::RunDescription description;
    tools::RunIndex index;
    tools::Roi region;
    int imageWidth = 0;
    int imageHeight = 0;
    double wallMinusHost = 0.0;
    int written = 0;
    double firstStamp = 0.0;
    double lastStamp = 0.0;
    int width = 0;
    int height = 0;
    std::vector<std::string> files;
    std::vector<tools::StampedFrame> stamped;
    std::uint64_t acquired = 0;  // delivered by the plug-in, written or not
    std::string transport;       // "Transport" as the open left it
    int udpSockets = -1;         // held by the process while the stream played; -1: not known
    // A frame or its index entry could not be written. wantsMore then ends the collecting.
    bool failed = false;
    // Set only when the asked seconds have run out, which tells a full timed run from one that
    // stopped or fell silent early.
    bool lastedItsTime = false;
};

// Written or not, once the run ends: "dropped" are frames the run got and
// did not write (not in time, or after an interruption).
std::uint64_t droppedFrames(const Run& run, std::uint64_t passedOver = 0) {
    const std::uint64_t accounted = static_cast<std::uint64_t>(run.written) + passedOver;
    return run.acquired > accounted ? run.acquired - accounted : 0;
}

// ------------------------------------------------------------ before the open

tools::FolderCheck checkFolder(const tools::AcquireOptions& options, Console& console, int& status) {
    const std::string key = tools::deviceKey(options.device);
    const tools::FolderCheck check = tools::checkOutputFolder(options.outDir, key);
    status = tools::EXIT_OK;
    if (!check.ok) {
        status = refuse(console, tools::EXIT_OUTPUT_FOLDER, check.error);
    } else if (!check.earlierRun.empty() && !options.overwrite) {
        status = refuse(console, tools::EXIT_OUTPUT_FOLDER,
                        options.outDir + " holds " + std::to_string(check.earlierRun.size()) + " files of an earlier " +
                            key + " run (" + check.earlierRun.front() + " ... " + check.earlierRun.back() +
                            "); give --overwrite to replace them, or another --out");
    }
    // Returned on a refusal too, so callers go by status. prepareFolder uses the check later, once
    // the module has answered.
    return check;
}

// Asks the module over RTSP before the plug-in is loaded, so that an unreachable module is told
// with its cause and a next step, and with an exit status of its own, not as a failed open.
int checkModule(const tools::AcquireOptions& options, Console& console) {
    const tools::RtspAnswer answer = tools::checkRtsp(options.address, tools::deviceKey(options.device),
                                                      tools::deviceEncoding(options.device), timeoutOf(options));
    if (answer.reach == tools::Reach::Ok) return tools::EXIT_OK;
    // The check asks without credentials; with some given, the plug-in's own
    // open tries them and says whether the module took them.
    if (answer.reach == tools::Reach::Credentials && options.setsProperty("UserName")) return tools::EXIT_OK;
    console.line(std::string("error: cannot open ") + tools::deviceName(options.device) + ": " + answer.url + ": " +
                 answer.cause);
    console.line("  " + tools::nextStep(answer.reach, options.address));
    return tools::exitStatusFor(answer.reach);
}

// The name has to match exactly. Callers take a negative result as "not listed".
int findDevice(const standin::Host& host, const char* name) {
    for (const auto& device : host.devices()) {
        if (device.name == name) return device.id;
    }
    return -1;
}

// A mistyped property name is a mistake of the command line, told before
// the folder or the module is looked at: whatever else is wrong, the run
// could not have done what was asked.
int checkPropertyNames(const standin::VideoInput& input, const tools::AcquireOptions& options, Console& console) {
    const std::vector<std::string> names = input.propertyNames();
    for (const auto& property : options.properties) {
        if (!tools::hasPropertyName(names, property.first))
            return refuse(console, tools::EXIT_USAGE,
                          "--property " + property.first + "=...: " + tools::unknownPropertyText(property.first, names));
    }
    return tools::EXIT_OK;
}

// A property the plug-in refuses is a mistake of the command line. A refused
// address would leave the device on its factory address, which is never to
// be opened: an address that did not take ends the run before the open.
int applyProperties(standin::VideoInput& input, const tools::AcquireOptions& options, Messages& messages,
                    Console& console) {
    for (const auto& [name, value] : options.properties) {
        // A refusal can show in two ways: setProperty returns false, or an error message comes in
        // while it runs. The count taken before the call catches the second, which is why the
        // messages have to be routed before any property is set.
        const int errorsBefore = messages.errors();
        if (!input.setProperty(name, value) || messages.errors() != errorsBefore)
            return refuse(console, tools::EXIT_USAGE,
                          name == "Password" ? std::string("the password is refused (see above)")
                                             : "--property " + name + "=" + value + " is refused (see above)");
    }
    // The tool ends after the run: a connection kept open would serve no one.
    if (!options.setsProperty("CloseConnectionOnStop")) input.setProperty("CloseConnectionOnStop", "Enabled");
    // Pairs are made by stamp: only the module's capture instants put both
    // streams on one clock, free of each stream's own delay.
    if (options.both && !options.setsProperty("FrameTimestamp")) input.setProperty("FrameTimestamp", "Capture");
    // Read back after all settings and compared as text, so what counts is the address the plug-in
    // now holds, not what setProperty returned.
    if (input.getProperty("Ipv4Address") != options.address)
        return refuse(console, tools::EXIT_FAILED, "the plug-in did not take the address " + options.address);
    return tools::EXIT_OK;
}

// ------------------------------------------------------------------ the open

bool anySays(const std::vector<standin::Message>& messages, std::initializer_list<const char*> words) {
    return std::any_of(messages.begin(), messages.end(), [&words](const standin::Message& m) {
        return std::any_of(words.begin(), words.end(),
                           [&m](const char* w) { return m.text.find(w) != std::string::npos; });
    });
}

bool asksForUdp(const tools::AcquireOptions& options) {
    for (const auto& [name, value] : options.properties) {
        if (name == "Transport") return value == "UDP";
    }
    return false;
}

// What the failed open comes down to, from the plug-in's words.
struct OpenFault {
    tools::Reach reach;
    std::string cause;
    std::string nextStep;
};

OpenFault openFault(const tools::AcquireOptions& options, const std::vector<standin::Message>& said) {
    if (anySays(said, {"refused the user name and password", "asks for a user name and password",
                       "asks for the password by Basic authentication"})) {
        const bool given = options.setsProperty("UserName");
        return {tools::Reach::Credentials,
                given ? "the module refused the user name or password" : "the module asks for credentials",
                given ? "Check the user name of --property UserName=NAME and the password (--password-file FILE "
                        "or ZENTRAV_PASSWORD)."
                      : tools::nextStep(tools::Reach::Credentials, options.address)};
    }
    const bool timedOut = anySays(said, {"(timeout)", "none of its packets came"});
    if (asksForUdp(options))
        return {timedOut ? tools::Reach::Silent : tools::Reach::NotAStream,
                timedOut ? "no frame came over UDP" : "the stream cannot be had over UDP",
                tools::udpTransportHint()};
    if (timedOut)
        return {tools::Reach::Silent, "the module answers, but sent no frame before the plug-in's wait ran out",
                tools::nextStep(tools::Reach::Silent, options.address)};
    return {tools::Reach::NotAStream, "the plug-in cannot play the stream",
            tools::nextStep(tools::Reach::NotAStream, options.address)};
}

// The module answered the tool's check, so what is left is a stream that
// does not start, one the plug-in cannot read, or credentials refused.
int openFailure(const tools::AcquireOptions& options, const std::string& url, const std::vector<standin::Message>& said,
                Console& console) {
    const OpenFault fault = openFault(options, said);
    console.line(std::string("error: cannot open ") + tools::deviceName(options.device) + ": " + url + ": " +
                 fault.cause);
    if (!said.empty()) console.line("  " + fault.nextStep);
    for (const auto& message : said) console.line("  the plug-in said: " + message.text);
    return said.empty() ? tools::EXIT_FAILED : tools::exitStatusFor(fault.reach);
}

// Takes "640x480": the character between the numbers has to be x and both numbers positive. "640 x
// 480" fails, because %c takes the space and the second %d then meets the x. On failure width and
// height may already have been changed.
bool parseSize(const std::string& text, int& width, int& height) {
    char x = 0;
    return std::sscanf(text.c_str(), "%d%c%d", &width, &x, &height) == 3 && x == 'x' && width > 0 && height > 0;
}

int openDevice(standin::VideoInput& input, const tools::AcquireOptions& options, Run& run, Messages& messages,
               Console& console) {
    const bool toolCloses = !options.setsProperty("CloseConnectionOnStop");
    console.line("opening " + run.description.device + " at " + run.description.url +
                 (toolCloses ? " (CloseConnectionOnStop Enabled, the tool's default)" : ""));
    messages.hold();
    const bool opened = input.open();
    const std::vector<standin::Message> said = messages.release();
    if (!opened) return openFailure(options, run.description.url, said, console);
    for (const auto& message : said) console.message(message);
    run.transport = input.getProperty("Transport");
    const std::string resolution = input.getProperty("Resolution");
    if (!parseSize(resolution, run.imageWidth, run.imageHeight))
        return refuse(console, tools::EXIT_FAILED, "the plug-in reports the resolution \"" + resolution + "\"");
    if (options.hasRoi) input.setROI(options.roi.x, options.roi.y, options.roi.width, options.roi.height);
    tools::Roi asked;
    input.getROI(asked.x, asked.y, asked.width, asked.height);
    const tools::RegionReport region = tools::regionAsCut(asked, run.imageWidth, run.imageHeight);
    run.region = region.cut;
    console.line("open, resolution " + resolution + ", region of interest " + tools::regionText(region.cut) +
                 " (as the plug-in cuts it)");
    if (region.outside) console.line("warning: " + region.warning);
    if (options.device == tools::Device::Depth)
        console.line("depth preview: values " + std::to_string(options.previewRange.nearest) + " (red) to " +
                     std::to_string(options.previewRange.farthest) +
                     " (blue) in every frame, legend bar below; --depth-range MIN:MAX to choose");
    return tools::EXIT_OK;
}

// ---------------------------------------------------------------- the frames

bool wantsMore(const tools::AcquireOptions& options, const Run& run) {
    // A timed run has no count to reach, so here only a write failure ends it; the clock is
    // watched by the collecting loops.
    return !run.failed && (options.bySeconds() || run.written < options.frames);
}

// The time asked is up, or the run was interrupted: no further file is begun.
bool mustStop(const tools::AcquireOptions& options, Run& run, Clock::time_point start) {
    if (options.bySeconds() && secondsSince(start) >= options.seconds) run.lastedItsTime = true;
    return run.lastedItsTime || interrupted();
}

bool writeFrame(const standin::Frame& frame, const tools::AcquireOptions& options, Run& run, Console& console) {
    tools::FrameRecord record;
    record.number = run.written + 1;
    record.timeStamp = frame.time;
    record.timeUtc = tools::utcText(frame.time, run.wallMinusHost);
    record.region = {run.region.x, run.region.y, frame.width, frame.height};
    record.imageWidth = run.imageWidth;
    record.imageHeight = run.imageHeight;
    std::vector<std::string> written;
    std::string error;
    if (!tools::writeFrameFiles(frame, options.outDir, run.description, record, written, error)) {
        console.line("error: cannot write frame " + std::to_string(record.number) + ": " + error);
        run.failed = true;
        return false;
    }
    if (run.written == 0) run.firstStamp = frame.time;
    run.lastStamp = frame.time;
    run.stamped.push_back({record.number, frame.time});
    run.width = frame.width;
    run.height = frame.height;
    run.files.insert(run.files.end(), written.begin(), written.end());
    ++run.written;
    // A save that fails is told, and made good where it can be, at the end.
    if (!run.index.add(record, written, error)) {
        run.failed = true;
        return false;
    }
    return true;
}

void writeFrames(std::vector<standin::Frame>& frames, const tools::AcquireOptions& options, Run& run, Console& console,
                 Clock::time_point start) {
    for (const auto& frame : frames) {
        if (!wantsMore(options, run) || mustStop(options, run, start)) return;
        if (!writeFrame(frame, options, run, console)) return;
    }
}

// One line such as "KEY: 12/50 frames written, 14 acquired, 1.3 s". The acquired count is the
// input's own and may be ahead of the written one.
std::string progressText(const tools::AcquireOptions& options, const Run& run, standin::VideoInput& input,
                         double elapsed) {
    // Without a count of their own (colour frames of a paired run), frames are only counted.
    const bool counted = !options.bySeconds() && options.frames != std::numeric_limits<int>::max();
    const std::string asked = counted ? "/" + std::to_string(options.frames) : "";
    return run.description.key + ": " + std::to_string(run.written) + asked + " frames written, " +
           std::to_string(input.framesAcquired()) + " acquired, " + fixed(elapsed, 1) + " s";
}

// Frames taken from the plug-in as they come, waiting to be written. Taking
// them often keeps the plug-in's own queue short; in a timed run the backlog
// is bounded, so memory stays bounded whatever the frame size.
class Backlog {
public:
    Backlog(standin::VideoInput& input, bool bounded) : _input(input), _bounded(bounded) {}
    ~Backlog() { _input.recycleFrames(std::move(_spent)); }

    // Takes what the plug-in delivered; says whether any frame came.
    bool take() {
        std::vector<standin::Frame> frames = _input.takeFrames();
        const bool arrived = !frames.empty();
        for (auto& frame : frames) {
            _bytes += frame.data.size();
            _frames.push_back(std::move(frame));
        }
        while (_bounded && _frames.size() > 2 && _bytes > BACKLOG_BYTES) spend();
        _input.recycleFrames(std::move(_spent));
        return arrived;
    }
    bool empty() const { return _frames.empty(); }
    const standin::Frame& front() const { return _frames.front(); }
    void pop() {
        spend();
        _input.recycleFrames(std::move(_spent));
    }

private:
    void spend() {
        _bytes -= _frames.front().data.size();
        _spent.push_back(std::move(_frames.front()));
        _frames.pop_front();
    }

    standin::VideoInput& _input;
    bool _bounded;
    std::deque<standin::Frame> _frames;
    std::vector<standin::Frame> _spent;
    std::size_t _bytes = 0;
};

// Collects and writes frames until all have come (or the time is up), the
// acquisition stopped by itself, no frame arrived for the time-out, or the
// run was interrupted. Frames are taken again between any two writes.
void collect(standin::VideoInput& input, const tools::AcquireOptions& options, Run& run, Console& console,
             Clock::time_point start) {
    const auto timeout = std::chrono::duration<double>(options.timeoutSeconds);
    auto lastArrival = Clock::now();
    Backlog backlog(input, options.bySeconds());
    while (wantsMore(options, run) && !mustStop(options, run, start)) {
        if (backlog.empty()) input.waitForFrames(1, std::chrono::milliseconds(200));
        const bool arrived = backlog.take();
        if (!backlog.empty()) {
            writeFrame(backlog.front(), options, run, console);
            backlog.pop();
        }
        console.progress(progressText(options, run, input, secondsSince(start)));
        if (arrived) {
            lastArrival = Clock::now();
        } else if (backlog.empty() && !input.isRunning() && input.framesAvailable() == 0) {
            console.line("the acquisition stopped after " + std::to_string(run.written) + " frames");
            return;
        } else if (backlog.empty() && Clock::now() - lastArrival > timeout) {
            console.line("no frame for " + fixed(options.timeoutSeconds, 1) + " s; giving up after " +
                         std::to_string(run.written) + " frames");
            return;
        }
    }
}

// Acquired, written and dropped, where they can differ: a timed run, an
// interrupted one, or one that lost frames on the way.
void printCounts(const Run& run, const tools::AcquireOptions& options, std::uint64_t passedOver) {
    const std::uint64_t dropped = droppedFrames(run, passedOver);
    // A counted run that got its frames has nothing to add: colour frames
    // beyond the last pair are not wanted.
    if (!options.bySeconds() && !interrupted() && !run.failed) return;
    std::string text = run.description.key + " frames: " + std::to_string(run.acquired) + " acquired, " +
                       std::to_string(run.written) + " written, " + std::to_string(dropped) + " dropped";
    if (dropped > 0)
        text += interrupted() ? " (not written before the interruption)"
                : run.failed  ? " (not written: the run ended on the error above)"
                              : " (not written in time)";
    if (passedOver > 0) text += ", " + std::to_string(passedOver) + " passed over before capture stamps";
    std::printf("%s\n", text.c_str());
}

void printSummary(const Run& run, const tools::AcquireOptions& options, const Messages& messages, double elapsed,
                  std::uint64_t passedOver = 0) {
    if (interrupted())
        std::printf("interrupted by %s: the %d frames written are kept, the index lists them\n",
                    signalName(interruptSignal.load()).c_str(), run.written);
    const std::string delivered = options.bySeconds()
                                      ? std::to_string(run.written) + " frames delivered from " +
                                            run.description.device + " in the " + fixed(options.seconds, 1) + " s asked"
                                      : std::to_string(run.written) + " of " + std::to_string(options.frames) +
                                            " frames delivered from " + run.description.device;
    double rate = 0.0;
    const std::string rateText = tools::framesPerSecond(run.written, run.firstStamp, run.lastStamp, rate)
                                     ? ", " + fixed(rate, 1) + " frames per second"
                                     : "";
    const std::string size =
        run.written > 0 ? ", " + std::to_string(run.width) + " x " + std::to_string(run.height) : "";
    std::printf("%s%s%s, elapsed %s s\n", delivered.c_str(), rateText.c_str(), size.c_str(), fixed(elapsed, 2).c_str());
    printCounts(run, options, passedOver);
    if (run.written > 0)
        std::printf("transport: %s\n",
                    tools::transportTold(run.transport, run.udpSockets, options.both ? 2 : 1).c_str());
    const std::string stream = messages.history().summary();
    if (!stream.empty()) std::printf("stream: %s\n", stream.c_str());
    if (!run.files.empty()) {
        std::printf("%zu files in %s, %s to %s; index %s\n", run.files.size(), options.outDir.c_str(),
                    run.files.front().c_str(), run.files.back().c_str(), run.index.path().c_str());
    }
}

bool succeeded(const Run& run, const tools::AcquireOptions& options) {
    if (run.failed || interrupted()) return false;
    return options.bySeconds() ? run.lastedItsTime && run.written > 0 : run.written == options.frames;
}

// Opens the index before the input is started, so a folder that cannot be written ends the run
// before anything is acquired.
int startAcquisition(standin::VideoInput& input, const tools::AcquireOptions& options, Run& run, Console& console) {
    std::string error;
    if (!run.index.open(options.outDir, run.description.key, error))
        return refuse(console, tools::EXIT_OUTPUT_FOLDER, "cannot write the index: " + error);
    input.setTriggerMode(standin::TriggerMode::Immediate);
    // Paired runs pass over the first frames, until both devices stamp with capture times.
    const bool unlimited = options.bySeconds() || options.both;
    // With a count the acquisition can end by itself after that many frames. Otherwise the
    // collecting loop decides when to stop.
    input.setFramesPerTrigger(unlimited ? imaqkit::FRAMES_PER_TRIGGER_UNLIMITED : options.frames);
    input.setFrameGrabInterval(1);
    // Frame stamps are seconds on the steady clock, whose zero is arbitrary. With the wall clock
    // at 1000000.0 and the steady clock at 500.0 the difference is 999500.0, and a frame stamped
    // 502.5 is written as 1000002.5.
    run.wallMinusHost = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                        std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    if (!input.start())
        return refuse(console, tools::EXIT_FAILED, "cannot start an acquisition on " + run.description.device);
    return tools::EXIT_OK;
}

// A frame the index cannot list is taken out of the folder too: on a full
// file system the newest frames make room for the index of the others.
void forgetLastFrame(Run& run, const tools::AcquireOptions& options, Console& console) {
    const std::vector<std::string> files = run.index.dropLast();
    std::string removed;
    for (const std::string& name : files) {
        ::unlink((options.outDir + "/" + name).c_str());
        run.files.erase(std::remove(run.files.begin(), run.files.end(), name), run.files.end());
        removed += (removed.empty() ? "" : " and ") + name;
    }
    console.line("  removed " + removed + " to make room for the index");
    --run.written;
    run.stamped.pop_back();
    if (!run.stamped.empty()) run.lastStamp = run.stamped.back().stamp;
}

void saveIndex(Run& run, const tools::AcquireOptions& options, Console& console) {
    std::string error;
    int reason = 0;
    bool told = false;
    while (run.index.unsaved() && !run.index.save(error, &reason)) {
        if (!told) console.line("error: cannot write the index: " + error);
        told = true;
        run.failed = true;
        if (!tools::isLackOfRoom(reason) || run.written == 0) return;
        forgetLastFrame(run, options, console);
    }
}

// Stops, and writes the index of what was kept: the run's last file.
void stopAcquisition(standin::VideoInput& input, Run& run, const tools::AcquireOptions& options, Console& console) {
    if (input.isRunning()) input.stop();
    input.waitUntilStopped(std::chrono::seconds(5));
    run.acquired = input.framesAcquired();
    saveIndex(run, options, console);
}

int acquire(standin::VideoInput& input, const tools::AcquireOptions& options, Run& run, const Messages& messages,
            Console& console) {
    const auto start = Clock::now();
    const int started = startAcquisition(input, options, run, console);
    if (started != tools::EXIT_OK) return started;
    collect(input, options, run, console, start);
    run.udpSockets = tools::udpSocketsOfThisProcess();
    stopAcquisition(input, run, options, console);
    const double elapsed = secondsSince(start);
    console.endProgress();
    printSummary(run, options, messages, elapsed);
    return succeeded(run, options) ? tools::EXIT_OK : tools::EXIT_FAILED;
}

// ------------------------------------------------------------------- the run

tools::RunDescription describeRun(const tools::AcquireOptions& options, const std::string& program) {
    tools::RunDescription description;
    description.software = program + " " + tools::toolsVersion();
    description.device = tools::deviceName(options.device);
    description.address = options.address;
    description.key = tools::deviceKey(options.device);
    description.url = tools::rtspUrl(options.address, description.key);
    description.previewRange = options.previewRange;
    return description;
}

// Only once the module answered: a run that cannot start leaves the folder as it was.
int prepareFolder(const tools::AcquireOptions& options, const tools::FolderCheck& folder, Console& console) {
    std::string error;
    if (folder.missing && !tools::makeOutputFolder(options.outDir, error))
        return refuse(console, tools::EXIT_OUTPUT_FOLDER, error);
    // Files of an earlier run at this point mean that --overwrite was given: checkFolder has
    // refused the run otherwise.
    if (folder.earlierRun.empty()) return tools::EXIT_OK;
    if (!tools::removeFiles(options.outDir, folder.earlierRun, error))
        return refuse(console, tools::EXIT_OUTPUT_FOLDER, error);
    console.line("deleted " + std::to_string(folder.earlierRun.size()) + " files of an earlier " +
                 tools::deviceKey(options.device) + " run in " + options.outDir + " (--overwrite)");
    return tools::EXIT_OK;
}

// Each step needs the one before it and is left out after a failure. The close depends on isOpen()
// and not on status, as openDevice can also fail after the input was opened.
int runWithDevice(standin::VideoInput& input, const tools::AcquireOptions& options, Run& run, Messages& messages,
                  Console& console) {
    int status = applyProperties(input, options, messages, console);
    if (status == tools::EXIT_OK) status = openDevice(input, options, run, messages, console);
    if (status == tools::EXIT_OK) status = acquire(input, options, run, messages, console);
    if (input.isOpen()) input.close();
    return status;
}

int checkBeforeTheOpen(const standin::VideoInput& input, const tools::AcquireOptions& options, Console& console) {
    int status = checkPropertyNames(input, options, console);
    if (status != tools::EXIT_OK) return status;
    const tools::FolderCheck folder = checkFolder(options, console, status);
    if (status == tools::EXIT_OK) status = checkModule(options, console);
    if (status == tools::EXIT_OK) status = prepareFolder(options, folder, console);
    return status;
}

int run(const tools::AcquireOptions& options, const std::string& program, Console& console) {
    Messages messages(console);
    tools::MessageRoute route([&messages](const standin::Message& message) { messages.handle(message); });
    standin::Host host(options.adaptorPath);
    const int deviceId = findDevice(host, tools::deviceName(options.device));
    if (deviceId < 0)
        return refuse(console, tools::EXIT_FAILED,
                      std::string("the plug-in lists no ") + tools::deviceName(options.device));
    Run run;
    run.description = describeRun(options, program);
    auto input = host.createVideoInput(deviceId);
    int status = checkBeforeTheOpen(*input, options, console);
    if (status == tools::EXIT_OK) status = runWithDevice(*input, options, run, messages, console);
    input.reset();
    return status;
}

// ------------------------------------------------- colour and depth together

struct Side {
    // A copy per side, because acquireBoth changes the frame count of the colour side.
    tools::AcquireOptions options;
    Run run;
    std::unique_ptr<standin::VideoInput> input;
    bool stampsCapture = false;  // FrameTimestamp is Capture: early frames carry delivery stamps
    int passedOver = 0;          // frames delivered before both sides carried capture stamps
    // The start value lies below any real stamp, so nothing is passed over by it until collectBoth
    // sets it for the depth side.
    double notBefore = -1e300;   // frames stamped earlier are passed over too
    // Nothing more is collected from this side. The other one may go on.
    bool done = false;
};

// The device is all that differs: count, seconds, folder and region hold for both sides.
tools::AcquireOptions sideOptions(const tools::AcquireOptions& options, tools::Device device) {
    tools::AcquireOptions side = options;
    side.device = device;
    return side;
}

// Writes what one side has delivered, or passes it over while `keep` is
// false; says whether any frame came.
// A timed paired run writes at most TURN_BYTES of one turn's frames (at
// least one), the newest: the rest are dropped (and counted as frames not
// written). Frames that come while a turn writes wait in the plug-in, so a
// short turn is what keeps them few.
void boundBatch(std::vector<standin::Frame>& kept, std::vector<standin::Frame>& dropped) {
    std::size_t bytes = 0;
    std::size_t first = kept.size();
    while (first > 0 && (first == kept.size() || bytes + kept[first - 1].data.size() <= TURN_BYTES)) {
        bytes += kept[first - 1].data.size();
        --first;
    }
    for (std::size_t i = 0; i < first; ++i) dropped.push_back(std::move(kept[i]));
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first));
}

bool collectOnce(Side& side, bool keep, Console& console, const std::function<bool()>& finished,
                 Clock::time_point start) {
    side.input->waitForFrames(1, std::chrono::milliseconds(20));
    std::vector<standin::Frame> frames = side.input->takeFrames();
    const bool arrived = !frames.empty();
    std::vector<standin::Frame> kept;
    std::vector<standin::Frame> passed;
    for (auto& frame : frames) (keep && frame.time >= side.notBefore ? kept : passed).push_back(std::move(frame));
    side.passedOver += static_cast<int>(passed.size());
    if (side.options.bySeconds()) boundBatch(kept, passed);
    writeFrames(kept, side.options, side.run, console, start);
    for (auto& frame : passed) kept.push_back(std::move(frame));
    side.input->recycleFrames(std::move(kept));
    if (!wantsMore(side.options, side.run) || finished() || side.run.lastedItsTime || interrupted()) {
        side.done = true;
        if (side.input->isRunning()) side.input->stop();
    } else if (!arrived && !side.input->isRunning() && side.input->framesAvailable() == 0) {
        console.line(side.run.description.key + ": the acquisition stopped after " + std::to_string(side.run.written) +
                     " frames");
        side.done = true;
    }
    return arrived;
}

// Half the colour frames' median interval: stamps of one instant lie closer.
double halfFrameInterval(const std::vector<tools::StampedFrame>& frames) {
    // Two frames are needed for one interval. Before that the tolerance is 0.
    if (frames.size() < 2) return 0.0;
    std::vector<double> intervals;
    for (std::size_t i = 1; i < frames.size(); ++i) intervals.push_back(frames[i].stamp - frames[i - 1].stamp);
    // Only the middle element has to be in place, so no full sort. Stamps 0.0, 0.1, 0.2 and 0.5
    // give the intervals 0.1, 0.1 and 0.3, the middle one is 0.1 and the result 0.05: one dropped
    // frame does not widen the tolerance as a mean would.
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    return intervals[intervals.size() / 2] / 2.0;
}

// The depth frames count the pairs; colour frames go on until the last depth
// frame's partner has come.
bool depthIsCovered(const Side& color, const Side& depth, int framesAsked) {
    const double tolerance = halfFrameInterval(color.run.stamped);
    // With colour frames 0.1 s apart the tolerance is 0.05: for a last depth stamp of 5.00 a
    // colour frame at 4.96 is enough. The test for an empty depth list guards both back() calls,
    // since collectBoth keeps depth frames only after two colour frames were written.
    return color.run.written >= framesAsked && depth.done && !depth.run.stamped.empty() &&
           color.run.stamped.back().stamp >= depth.run.stamped.back().stamp - tolerance;
}

bool captureStampsOnBoth(const std::vector<Side>& sides, const Messages& messages) {
    // A side that does not use capture stamps has nothing to wait for and counts as ready. With
    // neither using them the answer is true from the first turn.
    return std::all_of(sides.begin(), sides.end(), [&messages](const Side& side) {
        return !side.stampsCapture || messages.captureTimesStarted(side.run.description.device);
    });
}

void tellKeeping(const std::vector<Side>& sides, Console& console) {
    if (std::none_of(sides.begin(), sides.end(), [](const Side& side) { return side.stampsCapture; })) return;
    // The counts rely on the order that runBoth gives: sides[0] is colour, sides[1] is depth.
    console.line("capture stamps on both devices: frames are written from now on (" +
                 std::to_string(sides[0].passedOver) + " colour and " + std::to_string(sides[1].passedOver) +
                 " depth frames stamped at delivery before them are not)");
}

// Both streams in turn, so that neither waits on the other for long. A
// plug-in says so before its first frame with a capture stamp, so frames
// taken after a turn that began with both said carry capture stamps.
void collectBoth(std::vector<Side>& sides, const tools::AcquireOptions& options, const Messages& messages,
                 Console& console, Clock::time_point start) {
    const auto timeout = std::chrono::duration<double>(options.timeoutSeconds);
    auto lastArrival = Clock::now();
    const auto busy = [&sides] {
        return std::any_of(sides.begin(), sides.end(), [](const Side& s) { return !s.done; });
    };
    bool saidBeforeLastTurn = false;
    bool keeping = false;
    while (busy()) {
        if (interrupted()) return;
        if (options.bySeconds() && secondsSince(start) >= options.seconds) {
            for (Side& side : sides) side.run.lastedItsTime = true;
            return;
        }
        if (!keeping && saidBeforeLastTurn) tellKeeping(sides, console);
        keeping = keeping || saidBeforeLastTurn;
        if (!keeping && secondsSince(start) > options.timeoutSeconds) {
            console.line("no capture stamps on both devices within " + fixed(options.timeoutSeconds, 1) +
                         " s; giving up (--property FrameTimestamp=Delivery pairs by delivery)");
            return;
        }
        saidBeforeLastTurn = captureStampsOnBoth(sides, messages);
        bool arrived = false;
        std::string progress;
        Side& color = sides[0];
        Side& depth = sides[1];
        const auto colourFinished = [&] { return depthIsCovered(color, depth, options.frames); };
        if (!color.done) arrived = collectOnce(color, keeping, console, colourFinished, start);
        // A depth frame stamped before the first colour frame has no partner of its instant.
        const bool colourBegun = color.run.stamped.size() >= 2;
        if (colourBegun) depth.notBefore = color.run.stamped.front().stamp - halfFrameInterval(color.run.stamped);
        if (!depth.done)
            arrived = collectOnce(
                          depth, keeping && colourBegun, console, [] { return false; }, start) ||
                      arrived;
        for (Side& side : sides) {
            progress +=
                (progress.empty() ? "" : "; ") + progressText(side.options, side.run, *side.input, secondsSince(start));
        }
        console.progress(progress);
        if (arrived) {
            lastArrival = Clock::now();
        } else if (Clock::now() - lastArrival > timeout) {
            console.line("no frame for " + fixed(options.timeoutSeconds, 1) + " s; giving up");
            return;
        }
    }
}

int writePairing(const std::vector<Side>& sides, const tools::AcquireOptions& options, Console& console) {
    // Depth goes first: the pairs are counted by the depth frames.
    const std::vector<tools::FramePair> pairs = tools::pairByStamp(sides[1].run.stamped, sides[0].run.stamped);
    std::string path;
    std::string error;
    if (!tools::writePairs(options.outDir, pairs, path, error))
        return refuse(console, tools::EXIT_OUTPUT_FOLDER, "cannot write the pairs: " + error);
    // The property is read from the inputs, so this has to run before runBoth releases them.
    std::printf("pairs: %s (FrameTimestamp %s / %s); %s\n", tools::pairSummary(pairs).c_str(),
                sides[0].input->getProperty("FrameTimestamp").c_str(),
                sides[1].input->getProperty("FrameTimestamp").c_str(), path.c_str());
    // No pair at all fails the run, although the pairs file was written.
    return pairs.empty() ? tools::EXIT_FAILED : tools::EXIT_OK;
}

int acquireBoth(std::vector<Side>& sides, const tools::AcquireOptions& options, const Messages& messages,
                Console& console) {
    const auto start = Clock::now();
    int status = tools::EXIT_OK;
    for (Side& side : sides) {
        if (status == tools::EXIT_OK) status = startAcquisition(*side.input, side.options, side.run, console);
    }
    // Colour frames are counted by the depth frames they pair with.
    sides[0].options.frames = std::numeric_limits<int>::max();
    if (status == tools::EXIT_OK) collectBoth(sides, options, messages, console, start);
    sides[0].options.frames = std::max(options.frames, sides[0].run.written);
    const int udpSockets = tools::udpSocketsOfThisProcess();
    for (Side& side : sides) {
        side.run.udpSockets = udpSockets;
        stopAcquisition(*side.input, side.run, side.options, console);
    }
    if (status != tools::EXIT_OK) return status;
    const double elapsed = secondsSince(start);
    console.endProgress();
    bool all = true;
    for (const Side& side : sides) {
        printSummary(side.run, side.options, messages, elapsed, static_cast<std::uint64_t>(side.passedOver));
        all = succeeded(side.run, side.options) && all;
    }
    status = writePairing(sides, options, console);
    return all ? status : tools::EXIT_FAILED;
}

// Sets up and opens one side completely before the next. On a failure the sides already open stay
// open, and runBoth closes them.
int openBoth(std::vector<Side>& sides, Messages& messages, Console& console) {
    for (Side& side : sides) {
        int status = applyProperties(*side.input, side.options, messages, console);
        if (status == tools::EXIT_OK) status = openDevice(*side.input, side.options, side.run, messages, console);
        if (status != tools::EXIT_OK) return status;
        // Read back from the input and not from the options, because the user may have chosen
        // another value than the tool's default.
        side.stampsCapture = side.input->getProperty("FrameTimestamp") == "Capture";
    }
    return tools::EXIT_OK;
}

// Both devices pass the folder and module checks before either folder is prepared, so a depth
// module that does not answer leaves the earlier colour files in place.
int checkBoth(const std::vector<tools::AcquireOptions>& each, Console& console) {
    std::vector<tools::FolderCheck> folders;
    for (const auto& options : each) {
        int status = tools::EXIT_OK;
        folders.push_back(checkFolder(options, console, status));
        if (status == tools::EXIT_OK) status = checkModule(options, console);
        if (status != tools::EXIT_OK) return status;
    }
    // One check was stored per entry of each, in the same order, so the index fits both lists.
    for (std::size_t i = 0; i < each.size(); ++i) {
        const int status = prepareFolder(each[i], folders[i], console);
        if (status != tools::EXIT_OK) return status;
    }
    return tools::EXIT_OK;
}

int runBoth(const tools::AcquireOptions& options, const std::string& program, Console& console) {
    const std::vector<tools::AcquireOptions> each = {sideOptions(options, tools::Device::Color),
                                                     sideOptions(options, tools::Device::Depth)};
    int status = tools::EXIT_OK;
    Messages messages(console);
    tools::MessageRoute route([&messages](const standin::Message& message) { messages.handle(message); });
    standin::Host host(options.adaptorPath);
    // Declared after the host: the inputs go before it does.
    std::vector<Side> sides(each.size());
    for (std::size_t i = 0; i < each.size() && status == tools::EXIT_OK; ++i) {
        const int deviceId = findDevice(host, tools::deviceName(each[i].device));
        if (deviceId < 0) {
            status = refuse(console, tools::EXIT_FAILED,
                            std::string("the plug-in lists no ") + tools::deviceName(each[i].device));
            break;
        }
        sides[i].options = each[i];
        sides[i].run.description = describeRun(each[i], program);
        sides[i].input = host.createVideoInput(deviceId);
        status = checkPropertyNames(*sides[i].input, each[i], console);
    }
    if (status == tools::EXIT_OK) status = checkBoth(each, console);
    if (status == tools::EXIT_OK) status = openBoth(sides, messages, console);
    if (status == tools::EXIT_OK) status = acquireBoth(sides, options, messages, console);
    for (Side& side : sides) {
        if (side.input && side.input->isOpen()) side.input->close();
        side.input.reset();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = tools::programName(argv[0]);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::optional<std::string> environmentPassword = tools::takeEnvironmentPassword();
    const tools::ParsedOptions parsed =
        tools::parseAcquireOptions(args, tools::defaultAdaptorPath(), environmentPassword);
    if (!parsed.ok) return tools::refuseCommandLine(program, parsed.error, tools::acquireUsageLine(program));
    if (parsed.options.help) {
        std::printf("%s", tools::acquireHelp(program).c_str());
        return tools::EXIT_OK;
    }
    for (const std::string& warning : parsed.options.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    tools::prepareLibraries(parsed.options.secrets());
    if (parsed.options.version) {
        bool loaded = false;
        std::printf("%s", tools::versionText(program, parsed.options.adaptorPath, loaded).c_str());
        return loaded ? tools::EXIT_OK : tools::EXIT_FAILED;
    }
    Console console(stderr);
    catchInterrupts();
    int status = tools::EXIT_FAILED;
    try {
        status =
            parsed.options.both ? runBoth(parsed.options, program, console) : run(parsed.options, program, console);
    } catch (const std::exception& failure) {
        console.line(std::string("error: ") + failure.what());
    }
    return interruptedStatus(status);
}

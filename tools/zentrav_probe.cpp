// zentrav-probe: what a user needs to know about a module before acquiring
// from it. Connects to both of its streams as the plug-in does (its RTSP
// source, its pipelines, its appsink caps) and tells for each whether it is
// reachable or why not, and what comes: codec, size, frame rate, key-frame
// interval, the transport that worked, whether credentials are asked for.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AdaptorPath.h"
#include "CredentialLog.h"
#include "CommandLine.h"
#include "ExitCodes.h"
#include "Options.h"
#include "Rate.h"
#include "RtspCheck.h"
#include "StreamSample.h"
#include "ToolEnvironment.h"
#include "VisionDevices.h"

namespace {

struct ProbeOptions {
    std::string address;
    bool color = true;
    bool depth = true;
    double seconds = 3.0;
    double timeoutSeconds = 5.0;
    // Credentials, taken as zentrav-acquire takes them.
    std::string userName;
    std::optional<std::string> password;
    bool basicAllowed = false;  // --property BasicAuthentication=Allowed
    std::string transport = "Automatic";  // --property Transport=...: the plug-in's ways, tried as it tries them
    std::vector<std::string> warnings;

    tools::StreamCredentials credentials() const { return {userName, password.value_or("")}; }
};

// Rounds to the given number of decimals: 29.97 with one decimal gives "30.0".
std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void row(const char* name, const std::string& text) { std::printf("  %-12s %s\n", name, text.c_str()); }

// Converts to whole milliseconds and drops the rest: 2.5 seconds become 2500 ms. The same limit is
// used for the RTSP check and for each of the two transports, so one stream can take several times
// this long.
std::chrono::milliseconds timeoutOf(const ProbeOptions& options) {
    return std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000.0));
}

// The colour stream has device id 1 and the depth stream id 2. The result of findDevice is
// dereferenced unchecked, so both ids have to exist among the plug-in's device descriptions.
const vision::DeviceDescription& deviceOf(tools::Device device) {
    return *vision::findDevice(device == tools::Device::Color ? 1 : 2);
}

// The gap between key frames that came most often (the longer of two as
// frequent): key frames also come early when a client asks for one, as the
// plug-in's depayloader does when it joins or loses a packet.
long usualGap(const std::vector<long>& gaps) {
    std::map<long, int> counts;
    for (long gap : gaps) ++counts[gap];
    long usual = 0;
    int most = 0;
    for (const auto& [gap, count] : counts) {
        // The map runs from the shortest gap to the longest, so "at least as many" lets the longer
        // one win a tie. Gaps 30, 12, 30, 12, 5 count as 5 once, 12 twice, 30 twice, and 30 is
        // returned. No gaps at all would give 0.
        if (count >= most) {
            usual = gap;
            most = count;
        }
    }
    return usual;
}

// Picks the wording by how much was seen: no key frame, one without a gap to measure, equal gaps,
// or mixed gaps. Gaps of 30, 12 and 30 between four key frames read "every 30 frames as a rule (4
// seen, gaps of 12 to 30 frames...".
std::string keyFrameText(const tools::StreamSample& sample) {
    const std::string seen = std::to_string(sample.keyFrames) + " seen";
    if (sample.keyFrames == 0) return "none seen in " + std::to_string(sample.depayedFrames) + " frames";
    // This has to come before the search below: on an empty list minmax_element returns end
    // iterators, which must not be dereferenced.
    if (sample.keyFrameGaps.empty())
        return "1 seen in " + std::to_string(sample.depayedFrames) + " frames (give --seconds for a longer look)";
    const auto [shortest, longest] = std::minmax_element(sample.keyFrameGaps.begin(), sample.keyFrameGaps.end());
    const std::string every = "every " + std::to_string(usualGap(sample.keyFrameGaps)) + " frames";
    if (*shortest == *longest) return every + " (" + seen + ")";
    return every + " as a rule (" + seen + ", gaps of " + std::to_string(*shortest) + " to " +
           std::to_string(*longest) + " frames: a key frame also comes when a client asks for one)";
}

void printStream(const tools::StreamSample& sample, tools::Device device) {
    row("size", std::to_string(sample.width) + " x " + std::to_string(sample.height) + " " + sample.format +
                    ", as the plug-in receives it");
    double rate = 0.0;
    std::string rateText = tools::framesPerSecond(sample.frames, sample.firstStamp, sample.lastStamp, rate)
                               ? fixed(rate, 1) + " frames per second"
                               : "not measured";
    rateText +=
        " (" + std::to_string(sample.frames) + " frames in " + fixed(sample.lastStamp - sample.firstStamp, 1) + " s";
    if (sample.declaredRateNum > 0)
        rateText += "; the stream says " + std::to_string(sample.declaredRateNum) + "/" +
                    std::to_string(sample.declaredRateDen);
    row("frame rate", rateText + ")");
    row("key frames", device == tools::Device::Color ? keyFrameText(sample) : "every frame (raw samples)");
    row("first frame", fixed(sample.firstFrameAfter, 2) + " s after the stream was asked for");
}

// Why UDP failed tells the user what the plug-in does: a module that has
// no UDP says so at once and Automatic takes TCP straight away, while a path
// that drops UDP costs the plug-in a second of waiting for packets first.
// Either way "Transport" "UDP" gets no frame.
std::string tcpTransportText(const std::string& udpFailure) {
    const std::string step = "; set \"Transport\" to Automatic or TCP, not UDP";
    if (!udpFailure.empty())
        return "TCP: the module does not stream over UDP (" + udpFailure +
               "), and the plug-in (Transport Automatic) takes TCP at once" + step;
    return "TCP: no frame came over UDP, as through a firewall that blocks it, and the plug-in (Transport "
           "Automatic) moves to TCP after 1 s without a UDP packet" + step;
}

// A stream that started and then went quiet (a dropped session, a stall)
// is no working stream, though its first frames looked right. Frames of a
// healthy module come 33 ms apart; the bound leaves a busy machine room.
constexpr double QUIET_STREAM_SECONDS = 2.0;

bool stoppedMidWatch(const tools::StreamSample& sample, const ProbeOptions& options) {
    const double quiet = sample.endStamp - sample.lastStamp;
    if (sample.frames == 0 || quiet <= QUIET_STREAM_SECONDS) return false;
    row("stopped", "no frame came for the last " + fixed(quiet, 1) + " s of the " + fixed(options.seconds, 1) +
                       " s watched: the stream started, then stopped");
    return true;
}

// Frames over UDP, as the plug-in's RTSP source tries first; else over TCP,
// where it goes when UDP is refused or brings nothing.
tools::Reach sampleBothWays(const ProbeOptions& options, tools::Device device) {
    const vision::DeviceDescription& description = deviceOf(device);
    tools::Transport used = options.transport == "TCP" ? tools::Transport::Tcp : tools::Transport::Udp;
    tools::StreamSample sample = tools::sampleStream(description, options.address, used, options.seconds,
                                                     timeoutOf(options), options.credentials());
    std::string udpFailure = sample.error;
    if (sample.frames == 0 && !sample.refusedCredentials && options.transport == "Automatic") {
        used = tools::Transport::Tcp;
        sample = tools::sampleStream(description, options.address, tools::Transport::Tcp, options.seconds,
                                     timeoutOf(options), options.credentials());
    }
    if (sample.refusedCredentials) {
        row("credentials", "refused: the module did not take the user name and password given (" + sample.error + ")");
        return tools::Reach::Credentials;
    }
    if (sample.frames == 0) {
        const std::string ways = options.transport == "Automatic" ? "UDP or over TCP" : options.transport;
        const std::string why = sample.error.empty()
                                    ? "no frame came within " + fixed(options.timeoutSeconds, 1) + " s over " + ways
                                    : sample.error;
        row("transport", "none worked: " + why);
        return sample.error.empty() ? tools::Reach::Silent : tools::Reach::NotAStream;
    }
    if (options.transport != "Automatic")
        row("transport", options.transport + " (Transport " + options.transport + ", as the plug-in then uses)");
    else
        row("transport", used == tools::Transport::Udp ? "UDP (what the plug-in uses)" : tcpTransportText(udpFailure));
    printStream(sample, device);
    return stoppedMidWatch(sample, options) ? tools::Reach::Silent : tools::Reach::Ok;
}

std::string nextStepOf(tools::Reach reach, const ProbeOptions& options) {
    if (options.transport == "UDP" && (reach == tools::Reach::Silent || reach == tools::Reach::NotAStream))
        return tools::udpTransportHint();
    if (reach == tools::Reach::Credentials && !options.userName.empty())
        return "Check the user name of --property UserName=NAME and the password (--password-file FILE or "
               "ZENTRAV_PASSWORD).";
    return tools::nextStep(reach, options.address);
}

tools::Reach probePath(const ProbeOptions& options, tools::Device device) {
    const tools::RtspAnswer answer =
        tools::checkRtsp(options.address, tools::deviceKey(device), tools::deviceEncoding(device), timeoutOf(options));
    std::printf("%s\n", answer.url.c_str());
    // The check asks without credentials; given some, the stream is asked
    // for with them, as the plug-in asks.
    const bool tryCredentials = answer.reach == tools::Reach::Credentials && !options.userName.empty() &&
                                (!answer.basicOnly || options.basicAllowed);
    if (tryCredentials) {
        row("reachable", "yes, RTSP answers on port 554");
        row("credentials", std::string("asked for") + (answer.basicOnly ? " by Basic authentication" : "") +
                               "; trying those given (UserName " + options.userName + ")");
        const tools::Reach streamed = sampleBothWays(options, device);
        if (streamed != tools::Reach::Ok) row("next", nextStepOf(streamed, options));
        return streamed;
    }
    if (answer.reach != tools::Reach::Ok) {
        row("reachable", std::string("no, ") + tools::reachName(answer.reach) + ": " + answer.cause);
        row("credentials", answer.askedForCredentials ? "asked for" : "not asked for");
        row("next", tools::nextStep(answer.reach, options.address));
        return answer.reach;
    }
    row("reachable", "yes, RTSP answers on port 554");
    row("credentials", "not asked for");
    row("codec", answer.encoding + (device == tools::Device::Color ? " (H.264)" : " (GStreamer's raw payload)") +
                     ", RTP clock " + std::to_string(answer.clockRate) + " Hz");
    const tools::Reach streamed = sampleBothWays(options, device);
    if (streamed != tools::Reach::Ok) row("next", nextStepOf(streamed, options));
    return streamed;
}

// These two results concern the address rather than one stream, so the other stream would fail in
// the same way, perhaps after another full time-out. Silent, credential and format failures can
// differ per stream and do not count here.
bool addressFailed(tools::Reach reach) { return reach == tools::Reach::Refused || reach == tools::Reach::Unreachable; }

int probe(const ProbeOptions& options) {
    std::printf("module at %s, connected to as the plug-in connects\n", options.address.c_str());
    tools::Reach first = tools::Reach::Ok;
    std::vector<tools::Device> devices;
    if (options.color) devices.push_back(tools::Device::Color);
    if (options.depth) devices.push_back(tools::Device::Depth);
    for (tools::Device device : devices) {
        // The first device is never skipped, as first still holds Ok then. A skipped stream is
        // listed with its URL but leaves the result alone.
        if (addressFailed(first)) {
            std::printf("%s\n", tools::rtspUrl(options.address, tools::deviceKey(device)).c_str());
            row("reachable", "not tried: the address itself failed");
            continue;
        }
        const tools::Reach reach = probePath(options, device);
        // Only the first failure is kept, and a later success does not clear it: colour Silent and
        // depth NotAStream end as Silent, while colour Ok and depth Silent also end as Silent.
        if (first == tools::Reach::Ok) first = reach;
    }
    std::printf("result: %s\n", tools::reachName(first));
    return tools::exitStatusFor(first);
}

std::string usageLine(const std::string& program) {
    return "Usage: " + program +
           " ADDRESS [--device color|depth|both] [--seconds S] [--timeout S]\n"
           "       [--property UserName=NAME] [--password-file FILE]\n";
}

std::string help(const std::string& program) {
    return usageLine(program) +
           "Check a Zentrav vision module before acquiring from it: connect to its colour\n"
           "and depth streams as the plug-in does, and tell for each whether it is\n"
           "reachable or why not, its codec, size, frame rate, key-frame interval, the\n"
           "transport that worked and whether credentials are asked for.\n"
           "\n"
           "Options:\n"
           "  ADDRESS                the module's IPv4 address (or --address ADDRESS)\n"
           "  --device color|depth|both\n"
           "                         which streams to check (default both)\n"
           "  --seconds S            how long to watch each stream once frames come\n"
           "                         (default 3)\n"
           "  --timeout S            longest wait for an answer or a first frame (default 5)\n"
           "  --property UserName=NAME\n"
           "                         the user name of a module that asks for credentials;\n"
           "                         also --property BasicAuthentication=Allowed, which lets\n"
           "                         the password go by Basic authentication (readable on\n"
           "                         the path) to a module that asks that way alone; and\n"
           "                         --property Transport=Automatic|UDP|TCP, the way to try\n"
           "                         (default Automatic: UDP, then TCP)\n"
           "  --password-file FILE   the module's password: the file's first line; without\n"
           "                         it, the environment variable ZENTRAV_PASSWORD\n"
           "  -h, --help             show this help and exit\n"
           "  --version              show the versions of the tool, the plug-in and GStreamer\n"
           "\n"
           "Exit status: 0 every stream checked works; 2 a wrong command line; 4 connection\n"
           "refused; 5 unreachable; 6 connected but silent (no answer, or no frame); 7\n"
           "credentials asked for or refused; 8 not a stream the plug-in reads. With more\n"
           "than one stream, the first that fails sets the status.\n";
}

// Like the other handlers, returns an empty string on success and otherwise the error to show. The
// value is checked before options is touched, so a refused word changes nothing.
std::string takeDevices(const std::string& value, ProbeOptions& options) {
    if (value != "color" && value != "depth" && value != "both")
        return "--device takes color, depth or both, not '" + value + "'";
    // Each stream is switched off only by the other's name: "depth" clears color, "color" clears
    // depth, and "both" clears neither.
    options.color = value != "depth";
    options.depth = value != "color";
    return "";
}

// The probe sets no device property: of those, it takes what it needs to
// reach a protected module, and the transport, so that a user checks the
// way the acquisition will take.
std::string takeProperty(const std::string& text, ProbeOptions& options) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return "--property takes NAME=VALUE, not '" + text + "'";
    const std::string name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    if (name == "UserName") {
        options.userName = value;
        return "";
    }
    if (name == "BasicAuthentication" && (value == "Allowed" || value == "Refused")) {
        options.basicAllowed = value == "Allowed";
        return "";
    }
    if (name == "BasicAuthentication")
        return "--property BasicAuthentication takes Allowed or Refused, not '" + value + "'";
    if (name == "Transport" && (value == "Automatic" || value == "UDP" || value == "TCP")) {
        options.transport = value;
        return "";
    }
    if (name == "Transport") return "--property Transport takes Automatic, UDP or TCP, not '" + value + "'";
    if (name == "Password")
        return "the password is not taken on the command line, which every user of the machine can read: give "
               "--password-file FILE (its first line) or set ZENTRAV_PASSWORD";
    return "the probe takes --property UserName=NAME, BasicAuthentication=Allowed|Refused and "
           "Transport=Automatic|UDP|TCP, not '" + name +
           "' (zentrav-acquire sets the other device properties)";
}

// Serves both --address and the bare argument, so the two spellings share one rule: the same
// address may be repeated, a different one is refused. The comparison is by text.
std::string takeAddress(const std::string& value, ProbeOptions& options) {
    if (!tools::isIpv4Address(value)) return "'" + value + "' is not an IPv4 address (such as 127.0.0.2)";
    if (!options.address.empty() && options.address != value)
        return "two addresses given, " + options.address + " and " + value;
    options.address = value;
    return "";
}

tools::CommandLine parse(const std::vector<std::string>& args, ProbeOptions& options) {
    const std::vector<tools::OptionRule> rules = {
        {"--address", true, [&options](const std::string& v) { return takeAddress(v, options); }},
        {"--device", true, [&options](const std::string& v) { return takeDevices(v, options); }},
        {"--property", true, [&options](const std::string& v) { return takeProperty(v, options); }},
        {"--password-file", true,
         [&options](const std::string& v) {
             std::string password;
             const std::string error = tools::readPasswordFile(v, password, options.warnings);
             if (error.empty()) options.password = password;
             return error;
         }},
        {"--seconds", true,
         [&options](const std::string& v) {
             return tools::parseSeconds(v, options.seconds) ? "" : "--seconds takes a number above 0, not '" + v + "'";
         }},
        {"--timeout", true,
         [&options](const std::string& v) {
             return tools::parseSeconds(v, options.timeoutSeconds)
                        ? ""
                        : "--timeout takes a number above 0, not '" + v + "'";
         }},
    };
    tools::CommandLine line = tools::parseCommandLine(args, rules);
    if (!line.ok || line.help || line.version) return line;
    for (const std::string& word : line.positional) {
        line.error = takeAddress(word, options);
        if (!line.error.empty()) {
            line.ok = false;
            return line;
        }
    }
    if (options.address.empty()) {
        line.ok = false;
        line.error = "the module's address must be given";
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = tools::programName(argv[0]);
    // Taken out of the environment, so that no child inherits it.
    const std::optional<std::string> environmentPassword = tools::takeEnvironmentPassword();
    ProbeOptions options;
    const tools::CommandLine line = parse(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!line.ok) return tools::refuseCommandLine(program, line.error, usageLine(program));
    if (line.help) {
        std::printf("%s", help(program).c_str());
        return tools::EXIT_OK;
    }
    if (!options.password) options.password = environmentPassword;
    for (const std::string& warning : options.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    tools::prepareLibraries(tools::secretFormsOf(options.userName, options.password.value_or("")));
    if (line.version) {
        bool loaded = false;
        std::printf("%s", tools::versionText(program, tools::defaultAdaptorPath(), loaded).c_str());
        return loaded ? tools::EXIT_OK : tools::EXIT_FAILED;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return probe(options);
}

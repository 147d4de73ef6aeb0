// zentrav-catalog: what the plug-in offers, as a host shows it. Loads the
// plug-in through the stand-in host; no connection to a module is made.
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptorPath.h"
#include "CommandLine.h"
#include "Console.h"
#include "ExitCodes.h"
#include "ToolEnvironment.h"
#include "standin/Host.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Pads to eight digits, so 255 prints as 0x000000FF; that is ten characters and the terminator,
// which the 16-byte buffer holds for a 32-bit value.
std::string hex(unsigned int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The size is the adaptor's answer for the format; a format without adaptor
// data has none that means anything.
void printFormat(standin::Host& host, int deviceId, const standin::FormatSummary& format) {
    // The line is left open here; both paths below end it, one with the reason for having no size,
    // the other with the geometry.
    std::printf("  Format %d: %s", format.id, quoted(format.name).c_str());
    if (format.adaptorData == nullptr) {
        std::printf("  (no size: the format carries no device format record)\n");
        return;
    }
    // The host is asked by the format's name, not by the id printed above, so the name has to be
    // passed on exactly as the host listed it.
    const standin::FormatGeometry geometry = host.formatGeometry(deviceId, format.name);
    std::printf("  %d x %d x %d  frame type %s\n", geometry.width, geometry.height, geometry.bands,
                hex(geometry.frameType).c_str());
}

// An enumeration becomes one line of name and number pairs, such as {"off" = 0, "on" = 1}; one
// without values gives {}. A text property has no list to show, so it returns before enumValues is
// looked at.
std::string values(const standin::PropertyDescription& property) {
    if (property.kind == standin::PropertyDescription::Kind::Text) return "any text";
    std::ostringstream out;
    out << "{";
    for (std::size_t i = 0; i < property.enumValues.size(); ++i) {
        if (i != 0) out << ", ";
        out << quoted(property.enumValues[i].first) << " = " << property.enumValues[i].second;
    }
    out << "}";
    return out.str();
}

// "initial" is the value the property is defined with; "reads" is what it
// gives on a new acquisition object, through the plug-in's readout where it
// has one (the resolution holds the catalogue's size until an open).
void printProperty(const standin::PropertyDescription& property, standin::VideoInput& input) {
    const bool text = property.kind == standin::PropertyDescription::Kind::Text;
    // An empty mode means the property can be changed at any time, and is printed as "never" so
    // that the column is not left blank.
    const std::string readOnly = property.readOnlyMode.empty() ? "never" : property.readOnlyMode;
    // The widths only pad: a quoted name longer than 30 characters pushes the rest of its line to
    // the right and is not cut. The temporary strings behind each c_str() live until the printf
    // call has returned.
    std::printf("    %-30s %-11s values %s, initial %s, reads %s, read-only %s\n", quoted(property.name).c_str(),
                text ? "text" : "enumeration", values(property).c_str(), quoted(property.initialValue).c_str(),
                quoted(input.getProperty(property.name)).c_str(), readOnly.c_str());
}

void printDevice(standin::Host& host, const standin::DeviceSummary& device) {
    std::printf("\nDevice %d: %s\n", device.id, quoted(device.name).c_str());
    for (const auto& format : device.formats) printFormat(host, device.id, format);
    for (const auto& source : host.deviceSources(device.id)) {
        std::printf("  Source %d: %s\n", source.id, quoted(source.name).c_str());
    }
    std::printf("  Properties:\n");
    // One new object serves all properties of the device. Nothing is set on it between the reads,
    // so each "reads" value is that of an untouched object.
    auto input = host.createVideoInput(device.id);
    for (const auto& property : host.deviceProperties(device.id)) printProperty(property, *input);
}

// The identity texts come from an adaptor object; making one connects to nothing.
void printDriver(standin::Host& host, const std::vector<standin::DeviceSummary>& devices) {
    // Without devices there is no id to make an object from, and front() on an empty vector is
    // undefined, so the Driver line is left out.
    if (devices.empty()) return;
    // Only the first device is used; the line stands once above the listing, not under each
    // device.
    auto input = host.createVideoInput(devices.front().id);
    std::printf("Driver:  %s, version %s\n", input->adaptor()->getDriverDescription(),
                input->adaptor()->getDriverVersion());
}

std::string usageLine(const std::string& program) { return "Usage: " + program + " [--adaptor PATH]\n"; }

std::string help(const std::string& program) {
    return usageLine(program) +
           "List what the plug-in offers, as a host shows it: the devices with their\n"
           "formats (size and bands), the video source, and the device properties with\n"
           "their kind, values, initial value, what they read on a new acquisition object\n"
           "and when they are read-only. No connection to a module is made (zentrav-probe\n"
           "checks a module).\n"
           "\n"
           "Options:\n"
           "  --adaptor PATH         plug-in to load (default: the one installed with this\n"
           "                         program, else the one its build made)\n"
           "  -h, --help             show this help and exit\n"
           "  --version              show the versions of the tool, the plug-in and GStreamer\n"
           "\n"
           "Exit status: 0 listed; 1 the plug-in cannot be loaded; 2 a wrong command line.\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = tools::programName(argv[0]);
    std::string adaptorPath = tools::defaultAdaptorPath();
    const std::vector<tools::OptionRule> rules = {
        {"--adaptor", true,
         [&adaptorPath](const std::string& v) {
             adaptorPath = v;
             return std::string();
         }},
    };
    const tools::CommandLine line = tools::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), rules);
    if (!line.ok) return tools::refuseCommandLine(program, line.error, usageLine(program));
    if (line.help) {
        std::printf("%s", help(program).c_str());
        return tools::EXIT_OK;
    }
    if (!line.positional.empty())
        return tools::refuseCommandLine(program, "unexpected argument '" + line.positional.front() + "'",
                                        usageLine(program));
    tools::takeEnvironmentPassword();  // loading the plug-in may start GStreamer's plug-in scanner
    tools::prepareLibraries();
    if (line.version) {
        bool loaded = false;
        std::printf("%s", tools::versionText(program, adaptorPath, loaded).c_str());
        return loaded ? tools::EXIT_OK : tools::EXIT_FAILED;
    }
    // The plug-in's start-up messages are shown; they do not stop the listing.
    tools::Console console(stderr);
    tools::MessageRoute route(console);
    try {
        standin::Host host(adaptorPath);
        const auto devices = host.devices();
        std::printf("Adaptor: %s\n", adaptorPath.c_str());
        printDriver(host, devices);
        for (const auto& device : devices) printDevice(host, device);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), failure.what());
        return tools::EXIT_FAILED;
    }
    return tools::EXIT_OK;
}

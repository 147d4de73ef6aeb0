// zentrav-catalog: what the plug-in offers, as a host shows it. Loads the
// plug-in through the stand-in host; no connection to a module is made.
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "AdaptorPath.h"
#include "Console.h"
#include "standin/Host.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string hex(unsigned int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The size is the adaptor's answer for the format; a format without adaptor
// data has none that means anything.
void printFormat(standin::Host& host, int deviceId, const standin::FormatSummary& format) {
    std::printf("  Format %d: %s", format.id, quoted(format.name).c_str());
    if (format.adaptorData == nullptr) {
        std::printf("  (no size: the format carries no device format record)\n");
        return;
    }
    const standin::FormatGeometry geometry = host.formatGeometry(deviceId, format.name);
    std::printf("  %d x %d x %d  frame type %s\n", geometry.width, geometry.height, geometry.bands,
                hex(geometry.frameType).c_str());
}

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

void printProperty(const standin::PropertyDescription& property) {
    const bool text = property.kind == standin::PropertyDescription::Kind::Text;
    const std::string readOnly = property.readOnlyMode.empty() ? "never" : property.readOnlyMode;
    std::printf("    %-30s %-11s values %s, initial %s, read-only %s\n", quoted(property.name).c_str(),
                text ? "text" : "enumeration", values(property).c_str(), quoted(property.initialValue).c_str(),
                readOnly.c_str());
}

void printDevice(standin::Host& host, const standin::DeviceSummary& device) {
    std::printf("\nDevice %d: %s\n", device.id, quoted(device.name).c_str());
    for (const auto& format : device.formats) printFormat(host, device.id, format);
    for (const auto& source : host.deviceSources(device.id)) {
        std::printf("  Source %d: %s\n", source.id, quoted(source.name).c_str());
    }
    std::printf("  Properties:\n");
    for (const auto& property : host.deviceProperties(device.id)) printProperty(property);
}

// The identity texts come from an adaptor object; making one connects to nothing.
void printDriver(standin::Host& host, const std::vector<standin::DeviceSummary>& devices) {
    if (devices.empty()) return;
    auto input = host.createVideoInput(devices.front().id);
    std::printf("Driver:  %s, version %s\n", input->adaptor()->getDriverDescription(),
                input->adaptor()->getDriverVersion());
}

int usage(const char* program, int status) {
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: %s [--adaptor PATH]\n"
                 "Lists the devices, formats, sources and properties of the plug-in.\n",
                 program);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string adaptorPath = tools::defaultAdaptorPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return usage(argv[0], 0);
        if (arg == "--adaptor" && i + 1 < argc) {
            adaptorPath = argv[++i];
        } else if (arg.rfind("--adaptor=", 0) == 0) {
            adaptorPath = arg.substr(std::string("--adaptor=").size());
        } else {
            std::fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], arg.c_str());
            return usage(argv[0], 2);
        }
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
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
    return 0;
}

// zentrav-catalog shows what the plug-in's catalogue holds, as a host would.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) result.push_back(line);
    return result;
}

// Index of the first line at or after `from` that contains every one of
// `parts`; -1 when there is none.
int findLine(const std::vector<std::string>& all, std::size_t from, const std::vector<std::string>& parts) {
    // A `from` past the end gives -1 without reading anything. That covers a caller that passes on
    // an earlier -1, which becomes a huge value as std::size_t. The line at `from` itself is
    // included in the search.
    for (std::size_t i = from; i < all.size(); ++i) {
        bool every = true;
        for (const auto& part : parts) every = every && all[i].find(part) != std::string::npos;
        if (every) return static_cast<int>(i);
    }
    return -1;
}

TEST(CatalogTool, ListsBothDevicesWithFormatSourceAndPropertiesInOrder) {
    const ProgramRun run = runProgram(ZENTRAV_CATALOG_PATH, {}, 60);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto all = lines(run.out);
    const std::vector<std::vector<std::string>> perDevice = {
        {"Source 1: \"input1\""},
        {"Properties:"},
        {"\"Ipv4Address\"", "text", "read-only whileRunning"},
        {"\"CloseConnectionOnStop\"", "enumeration", "{\"Disabled\" = 0, \"Enabled\" = 1}", "initial \"Disabled\"",
         "read-only whileRunning"},
        {"\"Resolution\"", "text", "initial \"\"", "read-only always"},
        {"\"ResetROIOnResolutionChange\"", "enumeration", "{\"Enabled\" = 1, \"Disabled\" = 0}", "initial \"Enabled\"",
         "read-only whileRunning"},
        {"\"FrameTimestamp\"", "enumeration", "{\"Delivery\" = 0, \"Capture\" = 1}", "initial \"Delivery\"",
         "read-only whileRunning"},
        {"\"BasicAuthentication\"", "enumeration", "{\"Refused\" = 0, \"Allowed\" = 1}", "initial \"Refused\"",
         "read-only whileRunning"},
    };
    const std::vector<std::vector<std::string>> devices = {
        {"Device 1: \"Color Device\""},
        {"Device 2: \"Depth Device\""},
    };
    const std::vector<std::vector<std::string>> formats = {
        {"Format 0: \"RGB24\"", "1920 x 1080 x 3", "0x01030000"},
        {"Format 0: \"MONO16\"", "480 x 270 x 1", "0x11010004"},
    };
    // Defined empty, the readout gives the catalogue's size until an open.
    const std::vector<std::vector<std::string>> resolutions = {
        {"\"Resolution\"", "initial \"\"", "reads \"1920x1080\""},
        {"\"Resolution\"", "initial \"\"", "reads \"480x270\""},
    };
    int at = findLine(all, 0, {"Driver:", "Zentrav Vision Driver"});
    EXPECT_GE(at, 0) << run.out;
    at = 0;
    for (std::size_t d = 0; d < devices.size(); ++d) {
        at = findLine(all, std::size_t(at), devices[d]);
        ASSERT_GE(at, 0) << devices[d][0] << " missing or out of order\n" << run.out;
        const int next = d + 1 < devices.size() ? findLine(all, std::size_t(at), devices[d + 1]) : int(all.size());
        const int readout = findLine(all, std::size_t(at), resolutions[d]);
        EXPECT_TRUE(readout >= 0 && readout < next) << resolutions[d][2] << "\n" << run.out;
        at = findLine(all, std::size_t(at), formats[d]);
        EXPECT_TRUE(at >= 0 && at < next) << formats[d][0] << "\n" << run.out;
        for (const auto& parts : perDevice) {
            at = findLine(all, std::size_t(at), parts);
            ASSERT_GE(at, 0) << parts[0] << " missing or out of order\n" << run.out;
            EXPECT_LT(at, next) << parts[0] << " is not listed with " << devices[d][0];
        }
    }
    EXPECT_EQ(findLine(all, 0, {"Device 3"}), -1) << run.out;
}

TEST(CatalogTool, PlugInThatCannotBeLoadedIsReported) {
    const ProgramRun run = runProgram(ZENTRAV_CATALOG_PATH, {"--adaptor", "/nonexistent/libnothing.so"}, 60);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("libnothing.so"), std::string::npos) << run.err;
    // The failure must show on the error stream alone, with no part of a device list on the
    // output.
    EXPECT_EQ(run.out.find("Device"), std::string::npos) << run.out;
}

}  // namespace

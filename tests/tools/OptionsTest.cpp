/*
 * Feeds argument lists to the parser of the acquisition tool and checks the options, or the error
 * text, that come back. The tests go through one helper that supplies a fixed default plug-in
 * path, except the last, which calls the region and number parsers directly. Accepted lines are
 * checked field by field, including the order of the property list, where the address has to come
 * first. Refused lines are kept in a table that pairs the arguments with a piece of the message
 * they must produce. No device or plug-in is needed, since the paths and addresses are only
 * compared as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace {

// The fixed default path differs from any path given in the tests, so a result shows whether the
// default or the command line supplied it.
tools::ParsedOptions parse(const std::vector<std::string>& args) {
    return tools::parseAcquireOptions(args, "/default/adaptor.so");
}

TEST(AcquireOptions, DefaultsNeverIncludeAnAddress) {
    const auto parsed = parse({});
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find("--address"), std::string::npos) << parsed.error;
}

TEST(AcquireOptions, FullCommandLine) {
    // Both spellings are mixed on purpose: the value as the next argument, as in "--frames 25",
    // and joined by an equals sign, as in "--timeout=2.5".
    const auto parsed =
        parse({"--address", "127.0.0.7", "--device=depth", "--frames", "25", "--roi", "10,20,300,40", "--property",
               "CloseConnectionOnStop=Enabled", "--out", "/tmp/x", "--timeout=2.5", "--adaptor", "/other.so"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const auto& o = parsed.options;
    EXPECT_EQ(o.address, "127.0.0.7");
    EXPECT_EQ(o.device, tools::Device::Depth);
    EXPECT_EQ(o.frames, 25);
    ASSERT_TRUE(o.hasRoi);
    EXPECT_EQ(o.roi.x, 10);
    EXPECT_EQ(o.roi.y, 20);
    EXPECT_EQ(o.roi.width, 300);
    EXPECT_EQ(o.roi.height, 40);
    EXPECT_EQ(o.outDir, "/tmp/x");
    EXPECT_DOUBLE_EQ(o.timeoutSeconds, 2.5);
    EXPECT_EQ(o.adaptorPath, "/other.so");
    // The address is set before anything else, so that no later step can
    // touch the device while it still has the factory address.
    const std::vector<std::pair<std::string, std::string>> expected = {{"Ipv4Address", "127.0.0.7"},
                                                                       {"CloseConnectionOnStop", "Enabled"}};
    EXPECT_EQ(o.properties, expected);
}

TEST(AcquireOptions, AddressThroughPropertyCountsAsGivenAndIsSetOnce) {
    const auto parsed =
        parse({"--property", "ResetROIOnResolutionChange=Disabled", "--property", "Ipv4Address=127.0.0.9"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // The address was given second but must come out first, and the other property moves behind
    // it.
    const std::vector<std::pair<std::string, std::string>> expected = {{"Ipv4Address", "127.0.0.9"},
                                                                       {"ResetROIOnResolutionChange", "Disabled"}};
    EXPECT_EQ(parsed.options.properties, expected);
    EXPECT_EQ(parsed.options.adaptorPath, "/default/adaptor.so");
    EXPECT_EQ(parsed.options.device, tools::Device::Color);
}

TEST(AcquireOptions, AddressGivenTwiceTheSameWayIsOneSetting) {
    const auto parsed = parse({"--address", "127.0.0.4", "--property", "Ipv4Address=127.0.0.4"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Equal addresses from the option and from the property merge into a single entry. Two
    // different ones are refused, as the table of refused lines checks in either order.
    EXPECT_EQ(parsed.options.properties,
              (std::vector<std::pair<std::string, std::string>>{{"Ipv4Address", "127.0.0.4"}}));
}

TEST(AcquireOptions, BothDevicesAndTheLastDeviceGivenCounts) {
    const auto both = parse({"--address", "127.0.0.2", "--device", "both"});
    ASSERT_TRUE(both.ok) << both.error;
    EXPECT_TRUE(both.options.both);
    // With "both", `device` still reads Color, the same as the default, so code using these
    // options has to look at `both` before it relies on `device`.
    EXPECT_EQ(both.options.device, tools::Device::Color);
    const auto depthAfter = parse({"--address", "127.0.0.2", "--device", "both", "--device", "depth"});
    ASSERT_TRUE(depthAfter.ok) << depthAfter.error;
    // A later single device must also clear the flag set by "both", otherwise the last choice
    // would not win.
    EXPECT_FALSE(depthAfter.options.both);
    EXPECT_EQ(depthAfter.options.device, tools::Device::Depth);
    EXPECT_FALSE(parse({"--address", "127.0.0.2"}).options.both);
}

TEST(AcquireOptions, SecondsOverwriteAndDepthRange) {
    const auto parsed =
        parse({"--address", "127.0.0.2", "--seconds", "2.5", "--overwrite", "--depth-range", "300:4000"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.options.bySeconds());
    EXPECT_DOUBLE_EQ(parsed.options.seconds, 2.5);
    EXPECT_TRUE(parsed.options.overwrite);
    EXPECT_EQ(parsed.options.previewRange.nearest, 300);
    EXPECT_EQ(parsed.options.previewRange.farthest, 4000);
    const auto defaults = parse({"--address", "127.0.0.2"});
    ASSERT_TRUE(defaults.ok);
    EXPECT_FALSE(defaults.options.bySeconds());
    EXPECT_FALSE(defaults.options.overwrite);
    // Without the option the preview spans every value a 16-bit sample can have, 0 to 65535.
    EXPECT_EQ(defaults.options.previewRange.nearest, 0);
    EXPECT_EQ(defaults.options.previewRange.farthest, 65535);
}

TEST(AcquireOptions, VersionAndHelpNeedNoAddressAndAreNoValues) {
    const auto version = parse({"--version"});
    EXPECT_TRUE(version.ok) << version.error;
    EXPECT_TRUE(version.options.version);
    const auto help = parse({"-h"});
    EXPECT_TRUE(help.ok) << help.error;
    EXPECT_TRUE(help.options.help);
}

TEST(AcquireOptions, PropertyValueMayContainEquals) {
    const auto parsed = parse({"--address", "127.0.0.3", "--property", "Some=a=b"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // The address takes index 0, so the property under test is at index 1. Its text is split at
    // the first equals sign only: "Some=a=b" gives the name "Some" and the value "a=b".
    ASSERT_EQ(parsed.options.properties.size(), 2u);
    EXPECT_EQ(parsed.options.properties[1].first, "Some");
    EXPECT_EQ(parsed.options.properties[1].second, "a=b");
}

TEST(AcquireOptions, HelpEndsParsingWhereItStands) {
    // Arguments are judged from left to right and the first decisive one ends the parse. A bad
    // count therefore wins when it stands before the help option and is never looked at when it
    // stands behind it.
    const auto parsed = parse({"--frames", "0", "--help"});
    EXPECT_FALSE(parsed.ok);  // the bad count comes first and is reported
    const auto help = parse({"--help", "--frames", "0"});
    EXPECT_TRUE(help.ok);
    EXPECT_TRUE(help.options.help);
}

// One refused command line. `mentions` is searched for as a substring, so the wording around it
// may change without breaking the test.
struct BadCase {
    std::vector<std::string> args;
    const char* mentions;  // part of the error text
};

TEST(AcquireOptions, RefusedCommandLines) {
    // The table walks along the edges of each rule. Counts must be whole, positive and fit an int,
    // so "12x" and 99999999999 both fail. A region needs exactly four numbers without spaces, none
    // negative, and a width above 0. A depth range needs its near end below its far end and
    // nothing above 65535, so 500:500 and 0:65536 are refused. The lines testing other options
    // carry a valid address where a missing one could be reported instead.
    const std::vector<BadCase> cases = {
        {{"--address"}, "needs a value"},
        {{"--address", ""}, "--address"},
        {{"--address", "127.0.0.2", "--device", "infrared"}, "infrared"},
        {{"--address", "127.0.0.2", "--frames", "0"}, "--frames"},
        {{"--address", "127.0.0.2", "--frames", "-3"}, "--frames"},
        {{"--address", "127.0.0.2", "--frames", "12x"}, "--frames"},
        {{"--address", "127.0.0.2", "--frames", "99999999999"}, "--frames"},
        {{"--address", "127.0.0.2", "--roi", "1,2,3"}, "--roi"},
        {{"--address", "127.0.0.2", "--roi", "1,2,3,4,"}, "--roi"},
        {{"--address", "127.0.0.2", "--roi", "-1,2,3,4"}, "--roi"},
        {{"--address", "127.0.0.2", "--roi", "0,0,0,4"}, "--roi"},
        {{"--address", "127.0.0.2", "--roi", "0,0,4, 4"}, "--roi"},
        {{"--address", "127.0.0.2", "--property", "NoValue"}, "NAME=VALUE"},
        {{"--address", "127.0.0.2", "--property", "=x"}, "NAME=VALUE"},
        {{"--address", "127.0.0.2", "--timeout", "0"}, "--timeout"},
        {{"--address", "127.0.0.2", "--timeout", "nan"}, "--timeout"},
        {{"--address", "127.0.0.2", "--out", ""}, "--out"},
        {{"--address", "127.0.0.2", "--colour", "x"}, "unknown option '--colour'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--address", "127.0.0.2", "stray"}, "unexpected argument"},
        {{"--address", "300.1.2.3"}, "IPv4 address"},
        {{"--address", "127.0.0"}, "IPv4 address"},
        {{"--property", "Ipv4Address=localhost"}, "IPv4 address"},
        {{"--address", "127.0.0.2", "--property", "Ipv4Address=127.0.0.3"}, "two addresses"},
        {{"--property", "Ipv4Address=127.0.0.3", "--address", "127.0.0.2"}, "two addresses"},
        {{"--address", "127.0.0.2", "--frames", "5", "--seconds", "2"}, "alternatives"},
        {{"--address", "127.0.0.2", "--seconds", "0"}, "--seconds"},
        {{"--address", "127.0.0.2", "--overwrite=yes"}, "takes no value"},
        {{"--address", "127.0.0.2", "--depth-range", "500"}, "--depth-range"},
        {{"--address", "127.0.0.2", "--depth-range", "500:500"}, "--depth-range"},
        {{"--address", "127.0.0.2", "--depth-range", "900:100"}, "--depth-range"},
        {{"--address", "127.0.0.2", "--depth-range", "0:65536"}, "--depth-range"},
    };
    for (const auto& c : cases) {
        // The brackets make empty arguments and stray spaces visible in a failure message, as in
        // "[--out] []".
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        const auto parsed = parse(c.args);
        EXPECT_FALSE(parsed.ok) << line;
        EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << line << "-> " << parsed.error;
    }
}

TEST(AcquireOptions, RoiAndNumbers) {
    tools::Roi roi;
    ASSERT_TRUE(tools::parseRoi("0,0,1920,1080", roi));
    EXPECT_EQ(roi.width, 1920);
    EXPECT_EQ(roi.height, 1080);
    int value = 7;
    // 2147483647 is the largest 32-bit int and must still be accepted. One more has to be refused
    // rather than wrap round to a negative number.
    EXPECT_TRUE(tools::parseInt("2147483647", 1, value));
    EXPECT_EQ(value, 2147483647);
    EXPECT_FALSE(tools::parseInt("2147483648", 1, value));
    EXPECT_EQ(value, 2147483647);  // a refused text leaves the value alone
    EXPECT_FALSE(tools::parseInt("", 0, value));
    // The C library's strtol would accept a leading plus sign, so a parser built on it alone would
    // not pass here.
    EXPECT_FALSE(tools::parseInt("+5", 0, value));
}

}  // namespace

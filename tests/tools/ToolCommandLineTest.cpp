// What every program's command line does with --help, --version and a
// mistake: help on standard output with status 0, the versions a user needs
// to report a problem, and "unknown option" with the usage status 2.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "ToolEnvironment.h"

namespace {

// One command-line program under test. The name is also what its --version output must begin with,
// so it has to be the name the program prints.
struct Program {
    const char* name;
    std::string path;
    bool hasVersion;  // the benchmark is no installed program and has none
};

// Each test goes through this list, so a program added here is held to the same conventions. The
// list is built once, at the first call.
const std::vector<Program>& programs() {
    static const std::vector<Program> all = {
        {"zentrav-catalog", ZENTRAV_CATALOG_PATH, true},
        {"zentrav-acquire", ZENTRAV_ACQUIRE_PATH, true},
        {"zentrav-probe", ZENTRAV_PROBE_PATH, true},
        {"vision-bench", VISION_BENCH_PATH, false},
    };
    return all;
}

TEST(ToolCommandLine, HelpGoesToStandardOutputWithStatusZero) {
    for (const Program& program : programs()) {
        const ProgramRun run = runProgram(program.path, {"--help"}, 60);
        EXPECT_EQ(run.exitStatus, 0) << program.name << "\n" << run.err;
        EXPECT_EQ(run.out.rfind("Usage: ", 0), 0u) << program.name << "\n" << run.out;
        EXPECT_NE(run.out.find("--help"), std::string::npos) << program.name;
        EXPECT_EQ(run.err, "") << program.name;
    }
    EXPECT_NE(runProgram(VISION_BENCH_PATH, {"-h"}, 60)
                  .out.find("--seconds S            length of each compared "
                            "window [60]"),
              std::string::npos)
        << "the benchmark's help shows its defaults";
}

TEST(ToolCommandLine, UnknownOptionIsNamedAndExitsWithTheUsageStatus) {
    for (const Program& program : programs()) {
        // The option is named without its value, and a --help after the mistake does not rescue
        // the command line: the error still wins and standard output stays empty.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--bogus"}, {"--bogus=1"}, {"--bogus", "--help"}}) {
            const ProgramRun run = runProgram(program.path, args, 60);
            EXPECT_EQ(run.exitStatus, 2) << program.name << " " << args.front() << "\n" << run.err;
            EXPECT_NE(run.err.find("unknown option '--bogus'"), std::string::npos) << program.name << "\n" << run.err;
            EXPECT_EQ(run.out, "") << program.name;
        }
    }
}

TEST(ToolCommandLine, VersionNamesTheToolThePluginAndGStreamer) {
    for (const Program& program : programs()) {
        if (!program.hasVersion) continue;
        const ProgramRun run = runProgram(program.path, {"--version"}, 60);
        EXPECT_EQ(run.exitStatus, 0) << program.name << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.rfind(std::string(program.name) + " " + tools::toolsVersion() + "\n", 0), 0u)
            << program.name << "\n"
            << run.out;
        EXPECT_NE(run.out.find(std::string("\nplug-in: Zentrav Vision Driver ") + tools::toolsVersion() + " ("),
                  std::string::npos)
            << program.name << "\n"
            << run.out;
        EXPECT_NE(run.out.find("\nGStreamer 1."), std::string::npos) << program.name << "\n" << run.out;
    }
    const ProgramRun missing = runProgram(ZENTRAV_CATALOG_PATH, {"--adaptor", "/nonexistent/libx.so", "--version"}, 60);
    EXPECT_EQ(missing.exitStatus, 1) << "a plug-in that cannot be loaded is reported";
    EXPECT_NE(missing.out.find("plug-in: cannot load it: "), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("libx.so"), std::string::npos) << missing.out;
}

// GStreamer starts its plug-in scanner as a child process whenever its
// registry needs building; here a stand-in that notes its environment and
// then runs the real one, on a registry of its own.
TEST(ToolCommandLine, ThePasswordInTheEnvironmentReachesNoChildProcess) {
    const std::string password = "Env-pw.7Qx!child";
    for (const Program& program : programs()) {
        if (!program.hasVersion) continue;
        SCOPED_TRACE(program.name);
        char pattern[] = "/tmp/tool-scanner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path dir = pattern;
        const std::string scanner = (dir / "scanner.sh").string();
        {
            std::ofstream script(scanner);
            script << "#!/bin/sh\nenv > \"" << (dir / "scanner-env").string() << ".$$\"\n"
                   << "exec '" << GST_PLUGIN_SCANNER_PATH << "' \"$@\"\n";
        }
        ASSERT_EQ(chmod(scanner.c_str(), 0700), 0);
        const ProgramRun run = runProgram(program.path, {"--version"}, 60,
                                          {{"ZENTRAV_PASSWORD", password},
                                           {"GST_REGISTRY", (dir / "registry.bin").string()},
                                           {"GST_PLUGIN_SCANNER", scanner}});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        int scanners = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("scanner-env.", 0) != 0) continue;
            ++scanners;
            std::ifstream file(entry.path());
            const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_NE(environment.find("GST_REGISTRY="), std::string::npos) << "not the scanner's environment";
            EXPECT_EQ(environment.find("ZENTRAV_PASSWORD"), std::string::npos) << environment;
            EXPECT_EQ(environment.find(password), std::string::npos) << environment;
        }
        EXPECT_GE(scanners, 1) << "GStreamer started no plug-in scanner, so this run shows nothing";
        std::filesystem::remove_all(dir);
    }
}

}  // namespace

// The simulated vision module as a child process of a test (the launcher's
// ModuleLauncher, under the tests' name), and the other network fixtures of
// the stream tests: a loopback address where nothing listens and a listener
// that accepts RTSP connections but never answers (a ScriptedRtspServer).
//
// Tests run side by side, each its own process, so every fixture claims its
// own 127.0.0.N (modulesim::AddressClaim: no other process that claims takes
// it meanwhile) and moves on to another N when the address is claimed or
// taken. A test that needs an address gets it from one of these fixtures,
// never as a literal.
#pragma once

#include <string>
#include <vector>

#include "ModuleLauncher.h"
#include "ScriptedRtspServer.h"

namespace testsupport {

// ModuleSim sim;  or, with options set by name:
//   ModuleSimOptions options;  options.colorSize = "640x360";  ModuleSim sim(options);
// (moduleServing in StreamFixture.h sets the size of one device's stream).
// Returns once the module serves; throws std::runtime_error when it cannot.
using ModuleSim = modulesim::ModuleLauncher;
using ModuleSimOptions = modulesim::ModuleOptions;
using modulesim::DepthLayout;

// Runs the module with these arguments to its end (for argument errors) and
// returns its exit code, or -1 when it did not end within the time-out.
inline int runModuleSimToExit(const std::vector<std::string>& args, std::string& stderrText, int timeoutSeconds = 20) {
    return modulesim::runModuleToExit(args, stderrText, timeoutSeconds);
}

// 127.0.0.N where connecting to port 554 is refused, claimed until this
// program ends, so that no module of another test starts there meanwhile.
std::string unusedLoopbackAddress();

// Listens on 127.0.0.N:554, accepts connections and never sends a byte;
// closes everything on destruction.
class SilentRtspListener : public ScriptedRtspServer {
public:
    SilentRtspListener() : ScriptedRtspServer([](const RtspRequest&) { return RtspReply::never(); }) {}
};

std::string adaptorLibraryPath();  // the adaptor plug-in under test
std::string moduleSimPath();       // the zentrav-module-sim program

}  // namespace testsupport

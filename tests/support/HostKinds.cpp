#include "HostKinds.h"

#include "VisionThreadModel.h"

#if defined(VISION_THREAD_MODEL_WIN32)
#include "win32_standin.h"
#endif

namespace testsupport {

namespace {

standin::HostKind kindOf(bool atOnce, bool strictSections, bool unwinding) {
    standin::HostKind kind;
    kind.answersOnCallingThread = atOnce;
    kind.nonRecursiveSections = strictSections;
    kind.errorsUnwind = unwinding;
    return kind;
}

void useTimer(bool coarse) {
#if defined(VISION_THREAD_MODEL_WIN32)
    win32standin::Knobs knobs = win32standin::knobs();
    knobs.timerPeriodMs = coarse ? win32standin::kDefaultWindowsTimerPeriodMs : 0;
    win32standin::setKnobs(knobs);
#else
    (void)coarse;  // the POSIX model sleeps through std::chrono alone
#endif
}

}  // namespace

void PrintTo(const HostKindCase& host, std::ostream* os) { *os << host.name; }

const std::vector<HostKindCase>& hostKinds() {
    static const std::vector<HostKindCase> kinds{
        {"HostThread", kindOf(false, false, false), false},
        {"CallingThread", kindOf(true, false, false), false},
        {"Strict", kindOf(false, true, true), true},
        {"Strictest", kindOf(true, true, true), true},
    };
    return kinds;
}

const std::vector<HostKindCase>& mildestAndHarshestHostKinds() {
    static const std::vector<HostKindCase> kinds{hostKinds().front(), hostKinds().back()};
    return kinds;
}

std::string hostKindTestName(const testing::TestParamInfo<HostKindCase>& info) { return info.param.name; }

HostKindScope::HostKindScope(const HostKindCase& host) {
    standin::Knobs knobs = standin::knobs();
    knobs.hostKind = host.kind;
    standin::setKnobs(knobs);
    useTimer(host.coarseTimer);
}

HostKindScope::~HostKindScope() {
    standin::Knobs knobs = standin::knobs();
    knobs.hostKind = standin::HostKind();
    standin::setKnobs(knobs);
    useTimer(false);
}

}  // namespace testsupport

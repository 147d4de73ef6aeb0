// The ways a real host may be, as a table that tests run their cases under:
// how it answers the adaptor's requests, whether its critical sections let a
// holder's thread in again, whether its error calls return, and how coarse
// its timer is (Win32 waits). A test fixture takes a row as its parameter,
// alone or beside its own cases (OnHost), and applies it for the test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "standin/Diagnostics.h"

namespace testsupport {

struct HostKindCase {
    const char* name;
    standin::HostKind kind;
    bool coarseTimer;  // Windows' default 15.625 ms timer for Sleep and waits
};
void PrintTo(const HostKindCase& host, std::ostream* os);

// Every row: a host that answers requests from a thread of its own, with
// recursive sections, returning error calls and an exact timer; one that
// answers them at once on the asking thread and checks regions it is given;
// one with non-recursive sections, error calls that unwind and a coarse
// timer; and one that is all of these at once.
const std::vector<HostKindCase>& hostKinds();
// The first and the last row, for long cases that need not run under all.
const std::vector<HostKindCase>& mildestAndHarshestHostKinds();
std::string hostKindTestName(const testing::TestParamInfo<HostKindCase>& info);

// Puts a host kind in force for its lifetime, then today's again.
class HostKindScope {
public:
    explicit HostKindScope(const HostKindCase& host);
    ~HostKindScope();
    HostKindScope(const HostKindScope&) = delete;
    HostKindScope& operator=(const HostKindScope&) = delete;
};

// A call a test makes of the adaptor as the host would, at a call boundary
// of its own: an error call that unwinds ends here, and `unwound` is answered.
template <typename Call, typename Result>
Result asHostCall(Call call, Result unwound) {
    try {
        return call();
    } catch (const standin::HostUnwind&) {
        return unwound;
    }
}

// A case of a test's own table run under a host kind.
template <class Case>
struct OnHost : Case {
    OnHost(const Case& c, const HostKindCase& h) : Case(c), host(h) {}
    HostKindCase host;
};

template <class Case>
void PrintTo(const OnHost<Case>& c, std::ostream* os) {
    PrintTo(static_cast<const Case&>(c), os);
    *os << " under " << c.host.name;
}

// Each case under each host kind of `kinds`.
template <class Case>
std::vector<OnHost<Case>> underHostKinds(const std::vector<Case>& cases,
                                         const std::vector<HostKindCase>& kinds = hostKinds()) {
    std::vector<OnHost<Case>> all;
    for (const HostKindCase& host : kinds)
        for (const Case& c : cases) all.emplace_back(c, host);
    return all;
}

// "<case's own name>_<host kind>", from the case's own naming function.
template <class Case, class Name>
auto onHostTestName(Name caseName) {
    return [caseName](const testing::TestParamInfo<OnHost<Case>>& info) {
        const testing::TestParamInfo<Case> own(static_cast<const Case&>(info.param), info.index);
        return caseName(own) + "_" + info.param.host.name;
    };
}

}  // namespace testsupport

#!/usr/bin/env bash
# Shows that the checks of the Windows plug-in still notice what they are
# for: on a copy of the sources with faults put in, scripts/msvc-abi-check.sh
# and scripts/kit-abi-plain-check.sh must fail, each with the line that
# names the fault. The faults:
# - a GCC-only attribute and a GCC pragma in a plug-in source;
# - a kit function whose return type changes (double to float), which
#   changes its MSVC-decorated name but not GCC's;
# - a kit method that takes a std::string.
#
#   bash scripts/windows-checks-faults.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "windows-checks-faults: FAILED: $*" >&2
    failed=1
}

# replace FILE OLD NEW: OLD must be in FILE, so that a fault cannot
# silently miss its place when the sources change.
replace() {
    local file="$1" old="$2" new="$3"
    grep -qF -- "$old" "$file" || {
        echo "windows-checks-faults: $file no longer has '$old' to put a fault in" >&2
        exit 1
    }
    OLD="$old" NEW="$new" perl -0pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/' "$file"
}

# expect_failure NAME LOG PATTERN...: the check failed, and each PATTERN
# (an extended regular expression) is in its output.
expect_failure() {
    local name="$1" status="$2" log="$3" pattern
    shift 3
    [ "$status" -ne 0 ] || fail "$name passed on sources with faults"
    for pattern in "$@"; do
        grep -Eq -- "$pattern" "$log" || fail "$name did not report /$pattern/; its output: $(cat "$log")"
    done
}

copy="$work/tree"
mkdir -p "$copy"
cp -r "$root/src" "$root/host" "$root/cmake" "$root/scripts" "$copy/"

replace "$copy/src/VisionFrameGeometry.cpp" "namespace vision {" \
    "#pragma GCC diagnostic ignored \"-Wconversion\"
namespace vision {
static int unusedHelper() __attribute__((unused));
static int unusedHelper() { return 0; }"
replace "$copy/host/imaqkit/HostFunctions.h" "IMAQKIT_API double getCurrentTime();" "IMAQKIT_API float getCurrentTime();"
replace "$copy/host/imaqkit/PropertySets.h" "    virtual const char* propertyName() const = 0;" \
    "    virtual const char* propertyName() const = 0;
    virtual void rename(const std::string& name) = 0;"
replace "$copy/host/imaqkit/PropertySets.h" '#include "IMAQInterface.h"' '#include <string>
#include "IMAQInterface.h"'

echo "windows-checks-faults: the MSVC-mode check on sources with faults"
status=0
MSVC_ABI_CHECK_DIR="$work/msvc" bash "$copy/scripts/msvc-abi-check.sh" >"$work/msvc.log" 2>&1 || status=$?
expect_failure "msvc-abi-check" "$status" "$work/msvc.log" \
    "src/VisionFrameGeometry\.cpp:[0-9]+: '__attribute__' is GCC's" \
    "src/VisionFrameGeometry\.cpp:[0-9]+: '#pragma GCC diagnostic ignored" \
    "host/ declares \?getCurrentTime@imaqkit@@YAMXZ .*which imaqmex\.dll does not export" \
    "imaqmex\.dll exports \?getCurrentTime@imaqkit@@YANXZ .*which host/ no longer declares"

echo "windows-checks-faults: the plain-boundary check on a kit with a std::string parameter"
status=0
bash "$copy/scripts/kit-abi-plain-check.sh" "$copy/host" >"$work/plain.log" 2>&1 || status=$?
expect_failure "kit-abi-plain-check" "$status" "$work/plain.log" \
    "imaqkit/PropertySets\.h:[0-9]+: std::string in CXXMethodDecl rename"

[ "$failed" -eq 0 ] || exit 1
echo "windows-checks-faults: passed: both checks fail on each fault, naming it"

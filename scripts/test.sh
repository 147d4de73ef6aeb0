#!/usr/bin/env bash
# Builds both thread models and runs the whole test suite on each, then the
# compile check of the Windows build. Every step runs even when an earlier one
# failed; the exit status is non-zero when any of them failed.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs="${JOBS:-$(nproc)}"

bash "$here/setup.sh" all || exit 1

failed=()

run_suite() {
    local dir="$1"
    echo "test: running the suite in $dir"
    # Stream tests are marked RUN_SERIAL, so -j only spreads the unit tests.
    if ! (cd "$root/$dir" && ctest --output-on-failure -j "$jobs" </dev/null); then
        failed+=("tests in $dir")
    fi
}

run_suite build
run_suite build-win32

if [ -f "$here/windows-compile-check.sh" ]; then
    echo "test: compiling the Windows build with mingw-w64"
    if ! bash "$here/windows-compile-check.sh" </dev/null; then
        failed+=("Windows compile check")
    fi
fi

if [ "${#failed[@]}" -ne 0 ]; then
    echo "test: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "test: all passed"

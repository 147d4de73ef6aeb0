#!/usr/bin/env bash
# Builds both thread models and runs the whole test suite on each, then the
# link check of the Windows build (scripts/windows-link-check.sh). Every step
# runs even when an earlier one failed; the exit status is non-zero when any
# of them failed.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs="${JOBS:-$(nproc)}"

bash "$here/setup.sh" all || exit 1

failed=()
passed_total=0
failed_total=0

# Adds a ctest summary ("97% tests passed, 2 tests failed out of 60") to the totals.
count_results() {
    local summary total failures
    summary="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)"
    [ -n "$summary" ] || return 0
    failures="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")"
    total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")"
    passed_total=$((passed_total + total - failures))
    failed_total=$((failed_total + failures))
}

run_suite() {
    local dir="$1" log
    log="$(mktemp)"
    echo "test: running the suite in $dir"
    # Stream tests are marked RUN_SERIAL, so -j only spreads the unit tests.
    if ! (cd "$root/$dir" && ctest --output-on-failure -j "$jobs" </dev/null) 2>&1 | tee "$log"; then
        failed+=("tests in $dir")
    fi
    count_results "$log"
    rm -f "$log"
}

run_suite build
run_suite build-win32

echo "test: linking the Windows build with mingw-w64"
if ! JOBS="$jobs" bash "$here/windows-link-check.sh" </dev/null; then
    failed+=("Windows link check")
fi

if [ "${#failed[@]}" -ne 0 ]; then
    echo "test: FAILED: ${failed[*]}" >&2
    echo "tests: $passed_total passed, $failed_total failed"
    exit 1
fi
echo "tests: $passed_total passed, $failed_total failed"

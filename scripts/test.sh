#!/usr/bin/env bash
# Builds both thread models and runs the whole test suite on each, then
# builds the plug-in with clang's thread-safety analysis (both models, as
# errors) and shows that it rejects a lock taken out of a copy of the sources
# (scripts/thread-safety-faults.sh), then the checks of the Windows plug-in, none of which is the
# Windows build (that is made on Windows with MSVC): the mingw-w64 link check
# (scripts/windows-link-check.sh), the MSVC-mode compile and name check
# (scripts/msvc-abi-check.sh) and the kit's plain signatures
# (scripts/kit-abi-plain-check.sh), and that the last two still fail on
# faults put into a copy of the sources (scripts/windows-checks-faults.sh);
# last the fuzz targets for a bounded time each (tests/fuzz/run.sh;
# FUZZ_SECONDS sets the time, 30 s by default). The sanitized run then runs
# the plug-in against hostile modules (tests/hostile/: a fuzzing RTSP/RTP
# server) for a bounded time, VISION_HOSTILE_SECONDS (60 s by default; an
# open held past 12 s, a stop or a close past 6 s, is a finding); what it
# finds is written to build-asan/hostile-findings/. Every step runs even when
# an earlier one failed; the exit status is non-zero when any of them failed.
#
# With four cores or more the two suites and the checks run side by side,
# each with half of the cores (JOBS, default: the cores this process may
# use), and each prints its output when it ends; on fewer they run one
# after the other. A suite runs one test per core it has (ctest -j): a
# stream test mostly waits for the module's frames and for time-outs, but
# its module encodes H.264 and streams up to several megabytes a second to
# clients that must keep up: two per core beside four busy loops on two
# cores starved clients of a shared stream until their streams broke off,
# and held key-frame requests back past a 15 s interval.
#
#   bash scripts/test.sh              both thread models (build/, build-win32/)
#   bash scripts/test.sh --sanitize   the POSIX model built with AddressSanitizer
#                                     and UndefinedBehaviorSanitizer (build-asan/)
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs="${JOBS:-$(nproc)}"

sanitize=""
case "${1:-}" in
    "") ;;
    --sanitize) sanitize=yes ;;
    *)
        echo "usage: $0 [--sanitize]" >&2
        exit 2
        ;;
esac

# What the sanitized programs are told; the module and the tools the tests
# start inherit it.
use_sanitizer_options() {
    # A refused allocation returns null, as malloc does, for the tests of
    # frames too large to allocate.
    export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # GLib 2.74 hands out GObjects from its slice allocator, which hides their
    # leaks and reuse from the sanitizer; plain malloc shows them. gc-friendly
    # clears freed blocks, so stale pointers do not keep a leak reachable.
    export G_SLICE=always-malloc
    export G_DEBUG=gc-friendly
}

if [ -n "$sanitize" ]; then
    use_sanitizer_options
    bash "$here/setup.sh" sanitize || exit 1
else
    bash "$here/setup.sh" all || exit 1
fi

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

# run_suite DIR CORES LOG [live]: ctest in DIR, its output in LOG (and on
# the terminal as it comes, with live); count_suite adds it up afterwards.
run_suite() {
    local dir="$1" suite_jobs="$2" log="$3" live="${4:-}"
    echo "test: running the suite in $dir (ctest -j $suite_jobs)" >"$log"
    if [ -n "$live" ]; then
        cat "$log"
        (cd "$root/$dir" && ctest --output-on-failure -j "$suite_jobs" </dev/null) 2>&1 | tee -a "$log"
    else
        (cd "$root/$dir" && ctest --output-on-failure -j "$suite_jobs" </dev/null) >>"$log" 2>&1
    fi
}

# count_suite DIR STATUS LOG [live]: prints the suite's output (unless it
# was shown as it came) and adds it up.
count_suite() {
    local dir="$1" status="$2" log="$3" live="${4:-}"
    [ -n "$live" ] || cat "$log"
    [ "$status" -eq 0 ] || failed+=("tests in $dir")
    count_results "$log"
}

# The plug-in against hostile modules, for a bounded time (sanitized run only).
run_hostile_modules() {
    echo "test: the plug-in against hostile modules for ${VISION_HOSTILE_SECONDS:-60} s"
    if ! (cd "$root/build-asan" && VISION_HOSTILE_SECONDS="${VISION_HOSTILE_SECONDS:-60}" \
        ./tests/hostile/vision-hostile-fuzz --findings "$root/build-asan/hostile-findings" </dev/null); then
        failed+=("hostile modules")
    fi
}

# The checks of the plug-in's build that are no ctest suite, each counted
# as in failed_checks and passed_checks (a file each line, for the parent).
run_checks() {
    local check_jobs="$1"
    echo "test: checking the plug-in's locks with clang's thread-safety analysis"
    if JOBS="$check_jobs" bash "$here/setup.sh" thread-safety </dev/null; then
        echo "passed thread-safety build" >>"$checks_record"
    else
        echo "failed thread-safety build" >>"$checks_record"
    fi
    echo "test: the thread-safety build rejects a lock taken out of a copy of the sources"
    if bash "$here/thread-safety-faults.sh" </dev/null; then
        echo "passed thread-safety faults" >>"$checks_record"
    else
        echo "failed thread-safety faults" >>"$checks_record"
    fi
    echo "test: linking the Windows plug-in with mingw-w64 (a link check)"
    if ! JOBS="$check_jobs" bash "$here/windows-link-check.sh" </dev/null; then
        echo "failed Windows link check" >>"$checks_record"
    fi
    echo "test: compiling the Windows plug-in as MSVC does (a check, not a build)"
    if ! bash "$here/msvc-abi-check.sh" </dev/null; then
        echo "failed MSVC-ABI check" >>"$checks_record"
    fi
    if ! bash "$here/kit-abi-plain-check.sh" </dev/null; then
        echo "failed kit ABI-plain check" >>"$checks_record"
    fi
    if ! bash "$here/windows-checks-faults.sh" </dev/null; then
        echo "failed faults put in for the Windows checks" >>"$checks_record"
    fi
    if command -v clang++ >/dev/null 2>&1; then
        echo "test: fuzzing the frame reader and the frame geometry"
        if ! JOBS="$check_jobs" bash "$root/tests/fuzz/run.sh" </dev/null; then
            echo "failed fuzzing" >>"$checks_record"
        fi
    else
        echo "test: fuzzing skipped: clang++ not found (scripts/packages.txt lists clang)"
    fi
}

count_checks() {
    local line
    while read -r line; do
        case "$line" in
            "passed "*) passed_total=$((passed_total + 1)) ;;
            "failed thread-safety build" | "failed thread-safety faults")
                failed+=("${line#failed }")
                failed_total=$((failed_total + 1))
                ;;
            "failed "*) failed+=("${line#failed }") ;;
        esac
    done <"$checks_record"
}

logs="$(mktemp -d)"
checks_record="$logs/checks"
: >"$checks_record"
trap 'rm -rf "$logs"' EXIT

if [ -n "$sanitize" ]; then
    run_suite build-asan "$jobs" "$logs/asan" live
    count_suite build-asan "$?" "$logs/asan" live
    run_hostile_modules
elif [ "$jobs" -ge 4 ]; then
    half=$((jobs / 2))
    run_suite build "$half" "$logs/posix" &
    posix_pid=$!
    run_suite build-win32 "$((jobs - half))" "$logs/win32" &
    win32_pid=$!
    run_checks "$half" >"$logs/checks.out" 2>&1 &
    checks_pid=$!
    wait "$posix_pid"
    count_suite build "$?" "$logs/posix"
    wait "$win32_pid"
    count_suite build-win32 "$?" "$logs/win32"
    wait "$checks_pid"
    cat "$logs/checks.out"
    count_checks
else
    run_suite build "$jobs" "$logs/posix" live
    count_suite build "$?" "$logs/posix" live
    run_suite build-win32 "$jobs" "$logs/win32" live
    count_suite build-win32 "$?" "$logs/win32" live
    run_checks "$jobs" 2>&1
    count_checks
fi

if [ "${#failed[@]}" -ne 0 ]; then
    echo "test: FAILED: ${failed[*]}" >&2
    echo "tests: $passed_total passed, $failed_total failed"
    exit 1
fi
echo "tests: $passed_total passed, $failed_total failed"

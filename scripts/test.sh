#!/usr/bin/env bash
# Builds both thread models and runs the whole test suite on each, then
# builds the plug-in with clang's thread-safety analysis (both models, as
# errors), then the checks of the Windows plug-in, none of which is the
# Windows build (that is made on Windows with MSVC): the mingw-w64 link check
# (scripts/windows-link-check.sh), the MSVC-mode compile and name check
# (scripts/msvc-abi-check.sh) and the kit's plain signatures
# (scripts/kit-abi-plain-check.sh), and that the last two still fail on
# faults put into a copy of the sources (scripts/windows-checks-faults.sh);
# last the fuzz targets for a bounded time each (tests/fuzz/run.sh;
# FUZZ_SECONDS sets the time, 30 s by default). The sanitized run then runs
# the plug-in against hostile modules (tests/hostile/: a fuzzing RTSP/RTP
# server) for a bounded time, VISION_HOSTILE_SECONDS (60 s by default; an
# open held past 12 s, a stop or a close past 6 s, is a finding); what it finds is written to build-asan/hostile-findings/. Every step runs even
# when an earlier one failed; the exit status is non-zero when any of them
# failed.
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

if [ -n "$sanitize" ]; then
    run_suite build-asan
else
    run_suite build
    run_suite build-win32
fi

if [ -n "$sanitize" ]; then
    echo "test: the plug-in against hostile modules for ${VISION_HOSTILE_SECONDS:-60} s"
    if ! (cd "$root/build-asan" && VISION_HOSTILE_SECONDS="${VISION_HOSTILE_SECONDS:-60}" \
        ./tests/hostile/vision-hostile-fuzz --findings "$root/build-asan/hostile-findings" </dev/null); then
        failed+=("hostile modules")
    fi
fi

if [ -z "$sanitize" ]; then
    echo "test: checking the plug-in's locks with clang's thread-safety analysis"
    if JOBS="$jobs" bash "$here/setup.sh" thread-safety </dev/null; then
        passed_total=$((passed_total + 1))
    else
        failed+=("thread-safety build")
        failed_total=$((failed_total + 1))
    fi
    echo "test: linking the Windows plug-in with mingw-w64 (a link check)"
    if ! JOBS="$jobs" bash "$here/windows-link-check.sh" </dev/null; then
        failed+=("Windows link check")
    fi
    echo "test: compiling the Windows plug-in as MSVC does (a check, not a build)"
    if ! bash "$here/msvc-abi-check.sh" </dev/null; then
        failed+=("MSVC-ABI check")
    fi
    if ! bash "$here/kit-abi-plain-check.sh" </dev/null; then
        failed+=("kit ABI-plain check")
    fi
    if ! bash "$here/windows-checks-faults.sh" </dev/null; then
        failed+=("faults put in for the Windows checks")
    fi
    if command -v clang++ >/dev/null 2>&1; then
        echo "test: fuzzing the frame reader and the frame geometry"
        if ! JOBS="$jobs" bash "$root/tests/fuzz/run.sh" </dev/null; then
            failed+=("fuzzing")
        fi
    else
        echo "test: fuzzing skipped: clang++ not found (scripts/packages.txt lists clang)"
    fi
fi

if [ "${#failed[@]}" -ne 0 ]; then
    echo "test: FAILED: ${failed[*]}" >&2
    echo "tests: $passed_total passed, $failed_total failed"
    exit 1
fi
echo "tests: $passed_total passed, $failed_total failed"

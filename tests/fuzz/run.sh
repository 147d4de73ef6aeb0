#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a
# bounded time, starting from the seed corpus in tests/fuzz/corpus/ and the
# inputs earlier runs kept in build-fuzz/corpus/. The exit status is non-zero
# when a target does not build or reports anything: a crash, a sanitizer
# report, a leak, a slow input or running out of memory. The input that
# caused it is kept in build-fuzz/artifacts/TARGET/.
#
#   bash tests/fuzz/run.sh                      both targets side by side, 30 s, one process each
#   bash tests/fuzz/run.sh frame_reader         one target
#   FUZZ_SECONDS=3600 FUZZ_FORKS=4 bash tests/fuzz/run.sh frame_reader
#                                               an hour in four processes
#
# FUZZ_SECONDS (default 30) is the time per target; FUZZ_FORKS (default 0,
# one process) the number of fuzzing processes of each target; JOBS the
# build's parallelism; WARNINGS_AS_ERRORS=ON turns compiler warnings into
# errors.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-30}"
forks="${FUZZ_FORKS:-0}"
jobs="${JOBS:-$(nproc)}"
if [ "$#" -gt 0 ]; then
    targets=("$@")
else
    targets=(frame_reader frame_geometry)
fi

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found (Debian packages clang and libclang-rt-14-dev)" >&2
    exit 1
fi

echo "fuzz: building the fuzz targets with clang++ into build-fuzz/"
options=(-DCMAKE_CXX_COMPILER=clang++)
if [ -n "${WARNINGS_AS_ERRORS:-}" ]; then
    options+=(-DVISION_WARNINGS_AS_ERRORS="$WARNINGS_AS_ERRORS")
fi
if ! cmake -S "$here" -B "$build" "${options[@]}" >/dev/null ||
    ! cmake --build "$build" -j "$jobs" </dev/null; then
    echo "fuzz: the fuzz targets did not build" >&2
    exit 1
fi

# What every fuzzing process is told. GLib's slice allocator would hide
# GStreamer's buffers, samples and caps from AddressSanitizer; plain malloc
# shows them.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export G_SLICE=always-malloc
export G_DEBUG=gc-friendly

# fuzz_one TARGET: runs one target to its time; the status is its verdict.
fuzz_one() {
    local target="$1"
    local program="$build/fuzz_$target"
    local seeds="$here/corpus/$target"
    if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
        echo "fuzz: no target named $target" >&2
        return 1
    fi
    local corpus="$build/corpus/$target"
    local artifacts="$build/artifacts/$target"
    local log="$build/logs/$target.log"
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    local run=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1
        -artifact_prefix="$artifacts/")
    local processes="one process"
    if [ "$forks" -gt 0 ]; then
        run+=(-fork="$forks")
        processes="$forks processes"
    fi
    echo "fuzz: $target for $seconds s in $processes; log in build-fuzz/logs/$target.log"
    # New inputs go to the first corpus folder only: the seeds stay as they are.
    if (cd "$build" && "$program" "${run[@]}" "$corpus" "$seeds" </dev/null >"$log" 2>&1); then
        grep -E 'cov: [0-9]+' "$log" | tail -n 1
        grep -E '^stat::number_of_executed_units' "$log" | tail -n 1
    else
        echo "fuzz: $target REPORTED A FINDING; the end of its log:" >&2
        tail -n 60 "$log" >&2
        return 1
    fi
}

# The targets run side by side, each for its time, and each says what it
# found once it has ended, in the order given.
outputs="$(mktemp -d)"
trap 'rm -rf "$outputs"' EXIT
pids=()
for target in "${targets[@]}"; do
    fuzz_one "$target" >"$outputs/$target" 2>&1 &
    pids+=("$!")
done
failed=()
for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || failed+=("${targets[$i]}")
    cat "$outputs/${targets[$i]}"
done

if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzz: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: no findings"

#!/usr/bin/env bash
# Shows that the thread-safety build (scripts/setup.sh thread-safety) still
# notices a lock that is missing: on a copy of src/ with a locker line taken
# out, clang must reject the one translation unit it is in, naming the field
# that is then read or written unguarded. The same unit of the unchanged copy
# must compile, so that the failure is the fault's and not the command's.
# The faults:
# - VisionSettings::values() reads the settings without their lock;
# - VisionCaptureTimeCarrier::noteIncoming() writes the last packet's times
#   without theirs.
# Each unit is only checked (-fsyntax-only) with the compile command of
# build-tsa/ (the thread-safety build must have been configured).
#
#   bash scripts/thread-safety-faults.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
commands="$root/build-tsa/compile_commands.json"

[ -f "$commands" ] || {
    echo "thread-safety-faults: $commands is missing: run 'bash scripts/setup.sh thread-safety' first" >&2
    exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "thread-safety-faults: FAILED: $*" >&2
    failed=1
}

# check_unit COPY_DIR FILE LOG: clang's check of src/FILE as the copy in
# COPY_DIR has it, with the thread-safety build's flags; its status.
check_unit() {
    local copy="$1" file="$2" log="$3"
    python3 - "$commands" "$root/src/$file" "$copy/$file" >"$work/command" <<'EOF'
import json, shlex, sys
commands, source, copy = sys.argv[1:]
for entry in json.load(open(commands)):
    if entry["file"] != source:
        continue
    words = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word == "-c":
            pass
        else:
            out.append(copy if word == source else word)
    print(entry["directory"])
    print(shlex.join(out + ["-fsyntax-only"]))
    sys.exit(0)
sys.exit("no compile command for " + source)
EOF
    local directory command
    directory="$(sed -n 1p "$work/command")"
    command="$(sed -n 2p "$work/command")"
    (cd "$directory" && eval "$command") >"$log" 2>&1
}

# fault NAME FILE FUNCTION_START LOCKER_LINE PATTERN: in a fresh copy of
# src/, the first LOCKER_LINE after FUNCTION_START in FILE goes; the unit
# must fail with PATTERN (an extended regular expression) in its output.
fault() {
    local name="$1" file="$2" start="$3" locker="$4" pattern="$5"
    local copy="$work/$name" status=0
    cp -r "$root/src" "$copy"
    grep -qF -- "$start" "$copy/$file" || {
        echo "thread-safety-faults: $file no longer has '$start'" >&2
        exit 1
    }
    START="$start" LOCKER="$locker" perl -0pi -e 's/(^\Q$ENV{START}\E\n(?:.*\n)*?)^\Q$ENV{LOCKER}\E\n/$1/m' \
        "$copy/$file"
    if cmp -s "$root/src/$file" "$copy/$file"; then
        echo "thread-safety-faults: $file has no '$locker' after '$start' to take out" >&2
        exit 1
    fi
    check_unit "$copy" "$file" "$work/$name.log" || status=$?
    if [ "$status" -eq 0 ]; then
        fail "$name: $file compiled with its lock taken out"
    elif ! grep -Eq -- "$pattern" "$work/$name.log"; then
        fail "$name: $file did not fail with /$pattern/; its output: $(cat "$work/$name.log")"
    else
        echo "thread-safety-faults: $name: rejected: $(grep -Em1 -- "$pattern" "$work/$name.log")"
    fi
}

echo "thread-safety-faults: the unchanged units compile"
cp -r "$root/src" "$work/unchanged"
for file in VisionSettings.cpp VisionCaptureTimes.cpp; do
    check_unit "$work/unchanged" "$file" "$work/unchanged.log" ||
        fail "unchanged $file did not compile: $(cat "$work/unchanged.log")"
done

echo "thread-safety-faults: the units with a lock taken out"
fault settings-unlocked VisionSettings.cpp "VisionSettings::Values VisionSettings::values() const {" \
    "    VisionMutexLocker lock(_mutex);" \
    "VisionSettings\.cpp:[0-9]+:[0-9]+: error: reading variable '_values' requires holding mutex '_mutex'"
fault carrier-unlocked VisionCaptureTimes.cpp "void VisionCaptureTimeCarrier::noteIncoming(GstBuffer* packet) {" \
    "    VisionMutexLocker lock(_mutex);" \
    "VisionCaptureTimes\.cpp:[0-9]+:[0-9]+: error: writing variable '_packet_time' requires holding mutex '_mutex' exclusively"

[ "$failed" -eq 0 ] || exit 1
echo "thread-safety-faults: passed: each unit is rejected with its lock taken out, naming the field"

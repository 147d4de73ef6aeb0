#!/usr/bin/env bash
# Link check of the Windows deliverable: cross-builds zentrav_vision_imaq.dll
# with mingw-w64 (cmake/mingw-w64-x86_64.cmake, warnings as errors), then
# reads its tables with objdump:
# - it exports exactly the five plain names a host resolves, nothing else;
# - it imports only from GStreamer, GLib/GObject, the host library imaqmex,
#   Windows Sockets 2, kernel32, user32 (the Win32 model's message queue) and
#   the C runtime; no MinGW runtime DLL, which a host user would not have.
# The link itself fails on a call to a function that GStreamer, GLib or the
# kit does not export (see cmake/WindowsImportLibraries.cmake).
#
#   bash scripts/windows-link-check.sh
#
# WINDOWS_BUILD_DIR (default build-windows/) and JOBS (default: all cores)
# may be set in the environment.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="${WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="${JOBS:-$(nproc)}"
objdump=x86_64-w64-mingw32-objdump

expected_exports="createInstance getAvailHW getDeviceAttributes initializeAdaptor uninitializeAdaptor"
allowed_imports='^(gstreamer-1\.0-0|gstapp-1\.0-0|gstvideo-1\.0-0|glib-2\.0-0|gobject-2\.0-0|imaqmex|ws2_32|kernel32|user32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$'
required_imports="gstreamer-1.0-0.dll imaqmex.dll"

problems=()
fail() {
    echo "windows-link-check: $*" >&2
    exit 1
}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-dlltool "$objdump"; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool not found; install the Debian packages g++-mingw-w64-x86-64 and binutils-mingw-w64-x86-64"
done

build_dll() {
    echo "windows-link-check: building ${out#"$root"/} with mingw-w64"
    cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror >/dev/null || fail "configuring the Windows build failed"
    cmake --build "$out" -j "$jobs" || fail "the Windows build does not compile or link"
}

# Names in the export name table of `objdump -p`, one a line.
export_names() {
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$1" | sed -n -E 's/^\s*\[ *[0-9]+\] (.*)$/\1/p'
}

# Names of the DLLs in the import tables, lower case, one a line.
import_dlls() {
    sed -n -E 's/^\s*DLL Name: (.*)$/\1/p' <<<"$1" | tr '[:upper:]' '[:lower:]'
}

check_exports() {
    local table="$1" got want
    got="$(export_names "$table" | sort | tr '\n' ' ')"
    want="$(tr ' ' '\n' <<<"$expected_exports" | sort | tr '\n' ' ')"
    [ "$got" = "$want" ] || problems+=("exports are [${got% }], expected exactly [${want% }]")
}

check_imports() {
    local table="$1" dlls dll
    dlls="$(import_dlls "$table")"
    while read -r dll; do
        [ -n "$dll" ] || continue
        grep -Eq "$allowed_imports" <<<"$dll" || problems+=("imports from $dll, which a host user does not have")
    done <<<"$dlls"
    for dll in $required_imports; do
        grep -qx "$dll" <<<"$dlls" || problems+=("imports nothing from $dll")
    done
}

build_dll
dll="$out/src/zentrav_vision_imaq.dll"
[ -f "$dll" ] || fail "the build made no $dll"
table="$("$objdump" -p "$dll")" || fail "objdump cannot read $dll"
grep -q 'file format pei-x86-64' <<<"$table" || problems+=("$dll is not a Windows x64 DLL")
check_exports "$table"
check_imports "$table"

if [ "${#problems[@]}" -ne 0 ]; then
    printf 'windows-link-check: %s\n' "${problems[@]}" >&2
    fail "${dll#"$root"/} is not the deliverable a host expects"
fi
echo "windows-link-check: ${dll#"$root"/} exports the five entry points and imports from" \
    "$(import_dlls "$table" | paste -sd ' ')"

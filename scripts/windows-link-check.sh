#!/usr/bin/env bash
# Link check of the Windows plug-in with mingw-w64. The DLL it makes is NOT
# the deliverable: the kit is C++, and a host built with MSVC cannot load a
# DLL of GCC's C++ ABI (decorated names, vtables, exceptions). The
# deliverable is built on Windows with MSVC (docs/windows.md);
# scripts/msvc-abi-check.sh checks its MSVC side short of a build.
#
# What the link shows: cross-built with cmake/mingw-w64-x86_64.cmake
# (warnings as errors) against import libraries that hold only what
# GStreamer, GLib and the kit export (cmake/WindowsImportLibraries.cmake),
# every call the plug-in makes resolves; then objdump reads the DLL's tables:
# - it exports exactly the five plain names a host resolves, nothing else;
# - it imports only from GStreamer, GLib/GObject, the host library imaqmex,
#   Windows Sockets 2, kernel32, user32 (the Win32 model's message queue) and
#   the C runtime; no MinGW runtime DLL, which a host user would not have;
# - it carries no debug sections (the static runtimes bring theirs).
#
#   bash scripts/windows-link-check.sh
#
# MINGW_LINK_CHECK_DIR (default build-mingw-link-check/) and JOBS (default:
# all cores) may be set in the environment.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="${MINGW_LINK_CHECK_DIR:-$root/build-mingw-link-check}"
jobs="${JOBS:-$(nproc)}"
objdump=x86_64-w64-mingw32-objdump

expected_exports="createInstance getAvailHW getDeviceAttributes initializeAdaptor uninitializeAdaptor"
allowed_imports='^(gstreamer-1\.0-0|gstapp-1\.0-0|gstvideo-1\.0-0|gstsdp-1\.0-0|gstrtsp-1\.0-0|gstrtp-1\.0-0|glib-2\.0-0|gobject-2\.0-0|imaqmex|ws2_32|kernel32|user32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$'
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
    echo "windows-link-check: linking the plug-in with mingw-w64 in ${out#"$root"/} (a link check, not the deliverable)"
    cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror >/dev/null || fail "configuring the Windows build failed"
    cmake --build "$out" -j "$jobs" || fail "the plug-in does not compile or link with mingw-w64"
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

check_no_debug_sections() {
    local sections
    sections="$(sed -n -E 's/^\s*[0-9]+ (\.debug_[a-z_]+) .*/\1/p' <<<"$1" | paste -sd ' ')"
    [ -z "$sections" ] || problems+=("carries debug sections: $sections")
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
sections="$("$objdump" -h "$dll")" || fail "objdump cannot read $dll"
grep -q 'file format pei-x86-64' <<<"$table" || problems+=("$dll is not a Windows x64 DLL")
check_exports "$table"
check_imports "$table"
check_no_debug_sections "$sections"

if [ "${#problems[@]}" -ne 0 ]; then
    printf 'windows-link-check: %s\n' "${problems[@]}" >&2
    fail "${dll#"$root"/} fails the link check"
fi
echo "windows-link-check: passed: ${dll#"$root"/} ($(stat -c %s "$dll") bytes, no debug sections) exports the five" \
    "entry points and imports from $(import_dlls "$table" | paste -sd ' ');" \
    "a link check only: the host loads the MSVC build, not this DLL"

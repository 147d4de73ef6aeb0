#!/usr/bin/env bash
# Compile check of the Windows build: compiles every source of the plug-in
# (all of src/*.cpp but the POSIX thread model) for Windows x64 with the
# mingw-w64 compiler, against the real Windows headers and the GStreamer and
# GLib headers installed here, to object files only; nothing is linked.
# GLib's installed configuration header describes Linux, so the check uses
# its own Windows one from win32/mingw-check/.
#
#   bash scripts/windows-compile-check.sh
#
# MINGW_CXX (default x86_64-w64-mingw32-g++) and WINDOWS_CHECK_DIR (default
# build-windows-check/, where the objects go) may be set in the environment.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++}"
out="${WINDOWS_CHECK_DIR:-$root/build-windows-check}"
gst_include=/usr/include/gstreamer-1.0
glib_include=/usr/include/glib-2.0

fail() {
    echo "windows-compile-check: $*" >&2
    exit 1
}

command -v "$cxx" >/dev/null 2>&1 || fail "$cxx not found; install the Debian package g++-mingw-w64-x86-64"
[ -f "$gst_include/gst/gst.h" ] || fail "no GStreamer headers in $gst_include (libgstreamer1.0-dev)"
[ -f "$glib_include/glib.h" ] || fail "no GLib headers in $glib_include (libglib2.0-dev)"

# The check's GLib configuration takes its version from the installed headers.
glib_version="$(pkg-config --modversion glib-2.0)" || fail "pkg-config cannot tell the GLib version"
IFS=. read -r glib_major glib_minor glib_micro <<<"$glib_version"

flags=(
    -std=c++17 -Wall -Wextra -Werror -c
    -DGLIB_MAJOR_VERSION="$glib_major" -DGLIB_MINOR_VERSION="$glib_minor" -DGLIB_MICRO_VERSION="$glib_micro"
    -I"$root/win32/mingw-check" -I"$root/src" -I"$root/host"
    -isystem "$gst_include" -isystem "$glib_include"
)

sources=()
for source in "$root"/src/*.cpp; do
    [ -e "$source" ] || continue
    case "$(basename "$source")" in
        VisionAdaptorPosixThread.cpp) ;;
        *) sources+=("$source") ;;
    esac
done
[ "${#sources[@]}" -gt 0 ] || fail "no sources in $root/src"
sources+=("$root/win32/mingw-check/target-probe.cpp")

mkdir -p "$out"
failed=()
for source in "${sources[@]}"; do
    object="$out/$(basename "${source%.cpp}").obj"
    echo "windows-compile-check: ${source#"$root"/}"
    if ! "$cxx" "${flags[@]}" "$source" -o "$object"; then
        failed+=("${source#"$root"/}")
    fi
done

if [ "${#failed[@]}" -ne 0 ]; then
    fail "${#failed[@]} of ${#sources[@]} files do not compile for Windows: ${failed[*]}"
fi
echo "windows-compile-check: all ${#sources[@]} files compile for Windows x64 ($("$cxx" -dumpversion), objects in ${out#"$root"/})"

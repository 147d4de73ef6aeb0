#!/usr/bin/env bash
# The Debian package as the README makes it, checked by lintian: configures
# build-package/ for the prefix /usr with Debian's own build flags (all of
# its hardening included, as a package built for Debian would have them),
# builds it, makes the .deb with cpack and runs lintian on it. Fails when
# lintian reports an error; its warnings are printed and do not fail.
#
#   bash scripts/package-lint.sh     makes build-package/zentrav-vision_VERSION_amd64.deb
#
# JOBS (default: all cores) and WARNINGS_AS_ERRORS=ON as for scripts/setup.sh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
dir="$root/build-package"
jobs="${JOBS:-$(nproc)}"

fail() {
    echo "package-lint: $*" >&2
    exit 1
}

command -v lintian >/dev/null || fail "lintian is not installed (Debian package lintian)"
command -v dpkg-buildflags >/dev/null || fail "dpkg-buildflags is not installed (Debian package dpkg-dev)"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
options=(
    -DCMAKE_INSTALL_PREFIX=/usr
    -DVISION_BUILD_TESTS=OFF
    -DCMAKE_BUILD_TYPE=None
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags"
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags"
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
    "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
)
if [ -n "${WARNINGS_AS_ERRORS:-}" ]; then
    options+=(-DVISION_WARNINGS_AS_ERRORS="$WARNINGS_AS_ERRORS")
fi

echo "package-lint: configuring and building $dir"
cmake -S "$root" -B "$dir" "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
rm -f "$dir"/zentrav-vision_*.deb
(cd "$dir" && cpack -G DEB >"$dir/cpack.log" 2>&1) || fail "cpack -G DEB failed: $(cat "$dir/cpack.log")"
debs=("$dir"/zentrav-vision_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no zentrav-vision package"

echo "package-lint: lintian $(basename "${debs[0]}")"
# lintian warns that it runs as root (CI's user); the package is only read.
if ! lintian --fail-on error "${debs[0]}" 2> >(grep -v 'running with root privileges' >&2); then
    fail "lintian reports errors in $(basename "${debs[0]}")"
fi
echo "package-lint: no lintian error in $(basename "${debs[0]}")"

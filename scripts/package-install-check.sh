#!/usr/bin/env bash
# The Debian package as a user gets it: makes it with cpack, installs it
# with dpkg, checks that every program has its manual page (a manual, with
# examples and the environment), and that the user guide, the copyright and
# the changelog are there, then, as an ordinary user, serves the
# installed simulated module on port 554 (the capability the package grants
# at install), checks it with the installed zentrav-probe and acquires depth
# frames from it with the installed zentrav-acquire, which loads the
# installed plug-in; once more as a service account without a home, whose
# output must hold nothing but the tool's own lines. Removes the package
# again, whatever happened.
#
#   bash scripts/package-install-check.sh      (as root; CI runs it after scripts/package-lint.sh)
#
# PACKAGE_CHECK_BUILD (default build; CI: build-package, the folder
# scripts/package-lint.sh makes), PACKAGE_CHECK_ADDRESS (default 127.0.0.253,
# outside the range the tests use) and PACKAGE_CHECK_USER (default nobody)
# may be set in the environment.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
address="${PACKAGE_CHECK_ADDRESS:-127.0.0.253}"
user="${PACKAGE_CHECK_USER:-nobody}"
build="$root/${PACKAGE_CHECK_BUILD:-build}"
work="$(mktemp -d)"
sim_pid=""

fail() {
    echo "package-install-check: $*" >&2
    exit 1
}

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    if dpkg-query -W zentrav-vision >/dev/null 2>&1; then
        dpkg --purge zentrav-vision >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || fail "installs a package: run it as root"
case "$address" in
    127.*) ;;
    *) fail "the simulated module serves on loopback addresses only, not $address" ;;
esac
[ -f "$build/CPackConfig.cmake" ] || fail "no $build to package; run scripts/setup.sh or scripts/package-lint.sh first"

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
    fail "cpack -G DEB failed: $(cat "$work/cpack.log")"
deb="$(find "$work/package" -maxdepth 1 -name 'zentrav-vision_*.deb' | head -n 1)"
[ -n "$deb" ] || fail "cpack made no zentrav-vision package"
echo "package-install-check: installing $(basename "$deb")"
dpkg -i "$deb"

getcap /usr/bin/zentrav-module-sim | grep -q cap_net_bind_service ||
    fail "the package did not grant cap_net_bind_service to /usr/bin/zentrav-module-sim"
for doc in copyright changelog.Debian.gz README.md docs/frames-and-threads.md docs/networks-and-time.md; do
    [ -f "/usr/share/doc/zentrav-vision/$doc" ] || fail "the package holds no /usr/share/doc/zentrav-vision/$doc"
done
for program in $(dpkg -L zentrav-vision | grep '^/usr/bin/'); do
    page="/usr/share/man/man1/$(basename "$program").1.gz"
    [ -f "$page" ] || fail "$program has no manual page $page"
    for section in NAME SYNOPSIS OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES; do
        zcat "$page" | grep -q "^\.SH \"\?$section\"\?$" || fail "$page has no section $section"
    done
done
shown="$(MANWIDTH=100 man zentrav-acquire 2>&1)" || fail "man zentrav-acquire failed: $shown"
for section in EXAMPLES ENVIRONMENT; do
    grep -q "^$section$" <<<"$shown" || fail "man zentrav-acquire shows no $section"
done
echo "package-install-check: the user guide, copyright, changelog and a manual page for each of $(dpkg -L zentrav-vision | grep -c '^/usr/bin/') programs"

# GStreamer keeps its registry under the user's cache folder.
home="$work/home"
mkdir -p "$home" "$work/acquired"
chown "$user" "$home" "$work/acquired"
chmod 755 "$work"
# Replaces the calling shell, so that a background call's $! is the program.
# USER_HOME may name another home (one that does not exist, as a service
# account's).
as_user() {
    exec setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --inh-caps=-all \
        env -i PATH=/usr/bin:/bin HOME="${USER_HOME:-$home}" XDG_CACHE_HOME="${USER_HOME:-$home}/.cache" "$@"
}

catalog="$(as_user /usr/bin/zentrav-catalog)" || fail "the installed zentrav-catalog failed: $catalog"
grep -qE '^Adaptor: /usr/lib/.*zentrav-vision/libzentrav_vision_imaq\.so$' <<<"$catalog" ||
    fail "the installed zentrav-catalog did not load the installed plug-in: $catalog"
grep -q '^Device 2: "Depth Device"$' <<<"$catalog" || fail "the installed plug-in lists no depth device: $catalog"

(as_user /usr/bin/zentrav-module-sim --address "$address") >"$work/module.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
    grep -q 'zentrav-module-sim: serving' "$work/module.log" && break
    kill -0 "$sim_pid" 2>/dev/null || fail "the installed module did not start as $user: $(cat "$work/module.log")"
    sleep 0.2
done
grep -q 'zentrav-module-sim: serving' "$work/module.log" || fail "the installed module did not serve within 20 s"
echo "package-install-check: $user serves $address port 554 with the installed zentrav-module-sim"

probe="$(as_user /usr/bin/zentrav-probe "$address" --seconds 1)" ||
    fail "the installed zentrav-probe finds the installed module unfit: $probe"
grep -q '^result: ok$' <<<"$probe" || fail "the installed zentrav-probe said: $probe"

(as_user /usr/bin/zentrav-acquire --address "$address" --device depth --frames 3 --out "$work/acquired") ||
    fail "the installed zentrav-acquire did not acquire from the installed module"
frames="$(find "$work/acquired" -name 'depth-*.png' ! -name '*preview*' | wc -l)"
[ "$frames" -eq 3 ] || fail "3 depth frames asked for, $frames written"
[ -f "$work/acquired/depth-index.csv" ] || fail "the run wrote no index"

# A service account: its home does not exist, so nothing may be cached or
# configured there, and no library may complain about it.
[ ! -e /nonexistent ] || fail "/nonexistent exists; the service-account run needs a home that does not"
mkdir -p "$work/service"
chown "$user" "$work/service"
(USER_HOME=/nonexistent as_user /usr/bin/zentrav-acquire --address "$address" --device depth --frames 2 \
    --out "$work/service/acquired") 2>"$work/service.err" || fail "as a service account: $(cat "$work/service.err")"
if grep -vE '^(opening |open, |depth preview: |depth: |warning: \[Depth Device\]|no frame for )' "$work/service.err" | grep -q .; then
    fail "as a service account the tool's output holds other lines: $(cat "$work/service.err")"
fi
echo "package-install-check: the installed tools, plug-in and module work together as $user, also without a home"

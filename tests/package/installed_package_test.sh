#!/usr/bin/env bash
# An installation works on its own: the stand-in host in an installed
# zentrav-catalog loads the installed plug-in, found relative to the tool,
# and lists both devices; the user guide and a manual page for each program
# are installed with it.
#
#   installed_package_test.sh install CMAKE BUILD_DIR WORK_DIR
#       cmake --install into WORK_DIR/prefix, then the installed tool
#   installed_package_test.sh deb CPACK BUILD_DIR WORK_DIR
#       cpack -G DEB, the package's control data, then the tool from the
#       package's files unpacked into WORK_DIR/root (dpkg-deb -x)
set -euo pipefail

mode="$1" command="$2" build="$3" work="$4"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

expect_line() {
    local text="$1" pattern="$2" what="$3"
    grep -qE -- "$pattern" <<<"$text" || fail "$what: no line matching '$pattern' in:"$'\n'"$text"
}

# The installed catalogue tool under `root`, with nothing of the build tree
# on the library path: its plug-in and host library must be the installed ones.
check_installed_catalog() {
    local root="$1" bindir="$2"
    local tool="$root/$bindir/zentrav-catalog"
    [ -x "$tool" ] || fail "no zentrav-catalog installed at $tool"
    local libraries
    libraries="$(env -u LD_LIBRARY_PATH ldd "$tool")"
    expect_line "$libraries" "libmwimaqmex\.so => $root/" "the tool's host library"
    local out
    out="$(env -u LD_LIBRARY_PATH "$tool" 2>&1)" || fail "$tool exited with $?:"$'\n'"$out"
    expect_line "$out" "^Adaptor: $root/.*/zentrav-vision/libzentrav_vision_imaq\.so$" "the plug-in's location"
    expect_line "$out" '^Device 1: "Color Device"$' "the colour device"
    expect_line "$out" '1920 x 1080 x 3' "the colour format"
    expect_line "$out" '^Device 2: "Depth Device"$' "the depth device"
    expect_line "$out" '480 x 270 x 1' "the depth format"
    echo "$tool loads $(sed -n 's/^Adaptor: //p' <<<"$out") and lists both devices"
}

# The user guide as the sources have it (README.md and every page of docs/),
# and a manual page for each program, under `root`.
check_installed_documents() {
    local root="$1" share="$2"
    local doc="$root/$share/doc/zentrav-vision" sources
    sources="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
    local guide
    for guide in README.md "$sources"/docs/*.md; do
        guide="${guide#"$sources"/}"
        cmp -s "$sources/$guide" "$doc/$guide" || fail "$doc/$guide is not the sources' $guide"
    done
    [ ! -e "$doc/docs/man" ] || fail "the manual pages' sources are installed as documents in $doc/docs/man"
    local program
    for program in zentrav-catalog zentrav-acquire zentrav-probe zentrav-module-sim zentrav-with-module; do
        local page="$root/$share/man/man1/$program.1.gz"
        [ -f "$page" ] || fail "no manual page $page"
        expect_line "$(zcat "$page")" '^\.SH EXAMPLES$' "the examples of $page"
        expect_line "$(zcat "$page")" '^\.SH ENVIRONMENT$' "the environment of $page"
    done
    echo "$doc holds the user guide; each program has its manual page"
}

check_install() {
    local prefix="$work/prefix"
    "$command" --install "$build" --prefix "$prefix"
    check_installed_catalog "$prefix" bin
    [ -x "$prefix/bin/zentrav-acquire" ] || fail "no zentrav-acquire installed"
    [ -x "$prefix/bin/zentrav-module-sim" ] || fail "no zentrav-module-sim installed"
    check_installed_documents "$prefix" share
}

check_deb() {
    (cd "$build" && "$command" -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
        fail "cpack -G DEB:"$'\n'"$(cat "$work/cpack.log")"
    local packages=("$work"/package/*.deb)
    [ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb: ${packages[*]}"
    local deb="${packages[0]}"
    echo "package: $(basename "$deb")"

    local depends
    depends="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')"
    for needed in libcap2-bin libgstreamer1.0-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
        gstreamer1.0-plugins-ugly gstreamer1.0-libav; do
        expect_line "$depends" "^$needed( |$)" "the package's dependencies"
    done

    dpkg-deb -e "$deb" "$work/control"
    [ -x "$work/control/postinst" ] || fail "the package has no executable postinst"
    expect_line "$(cat "$work/control/postinst")" \
        '^ *if ! setcap cap_net_bind_service=\+ep "\$program"; then$' "the postinst's capability grant"
    expect_line "$(cat "$work/control/postinst")" '^program="/usr/bin/zentrav-module-sim"$' "the postinst's program"

    dpkg-deb -x "$deb" "$work/root"
    [ -x "$work/root/usr/bin/zentrav-module-sim" ] || fail "the package holds no /usr/bin/zentrav-module-sim"
    check_installed_catalog "$work/root" usr/bin
    check_installed_documents "$work/root" usr/share
}

rm -rf "$work"
mkdir -p "$work"
case "$mode" in
    install) check_install ;;
    deb) check_deb ;;
    *) fail "unknown mode '$mode'" ;;
esac

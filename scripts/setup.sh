#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
#
#   bash scripts/setup.sh            POSIX thread model into build/
#   bash scripts/setup.sh all        also the Win32 thread model into build-win32/
#   bash scripts/setup.sh win32      only build-win32/
#   bash scripts/setup.sh sanitize   POSIX thread model with AddressSanitizer and
#                                    UndefinedBehaviorSanitizer into build-asan/
#   bash scripts/setup.sh thread-safety
#                                    the plug-in alone, both thread models, with
#                                    clang's thread-safety analysis as errors
#                                    (build-tsa/, build-tsa-win32/)
#
# BUILD_TYPE (default RelWithDebInfo) and JOBS (default: all cores) may be set
# in the environment, and WARNINGS_AS_ERRORS=ON turns compiler warnings into
# errors (CI does).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
models="${1:-posix}"
jobs="${JOBS:-$(nproc)}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"

missing_packages() {
    local pkg
    while read -r pkg; do
        [ -n "$pkg" ] || continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$pkg"
        fi
    done <"$here/packages.txt"
}

install_missing() {
    local missing
    missing="$(missing_packages | tr '\n' ' ')"
    if [ -z "${missing// /}" ]; then
        return
    fi
    echo "setup: installing missing packages: $missing"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update </dev/null
    # shellcheck disable=SC2086  # the list is meant to split into words
    "${sudo[@]}" apt-get install -y $missing </dev/null
}

# build_model MODEL DIR [CMAKE OPTION]...
build_model() {
    local model="$1" dir="$2"
    shift 2
    local options=(-DCMAKE_BUILD_TYPE="$build_type" -DVISION_THREAD_MODEL="$model" "$@")
    if [ -n "${WARNINGS_AS_ERRORS:-}" ]; then
        options+=(-DVISION_WARNINGS_AS_ERRORS="$WARNINGS_AS_ERRORS")
    fi
    echo "setup: configuring $dir (thread model $model${*:+, $*})"
    cmake -S "$root" -B "$root/$dir" "${options[@]}" >/dev/null
    echo "setup: building $dir"
    cmake --build "$root/$dir" -j "$jobs"
}

# build_checked_plugin MODEL DIR: the plug-in built by clang, which checks
# every lock annotation in src/ (-Wthread-safety), warnings as errors.
build_checked_plugin() {
    local model="$1" dir="$2"
    echo "setup: configuring $dir (thread model $model, clang thread-safety analysis)"
    CC=clang CXX=clang++ cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE="$build_type" \
        -DVISION_THREAD_MODEL="$model" -DVISION_BUILD_TESTS=OFF -DVISION_WARNINGS_AS_ERRORS=ON \
        -DCMAKE_CXX_FLAGS="-Wthread-safety" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    echo "setup: building $dir"
    cmake --build "$root/$dir" --target zentrav_vision_imaq -j "$jobs"
}

install_missing
case "$models" in
    posix) build_model posix build ;;
    win32) build_model win32 build-win32 ;;
    sanitize) build_model posix build-asan -DVISION_SANITIZE=ON ;;
    thread-safety)
        build_checked_plugin posix build-tsa
        build_checked_plugin win32 build-tsa-win32
        ;;
    all)
        build_model posix build
        build_model win32 build-win32
        ;;
    *)
        echo "usage: $0 [posix|win32|all|sanitize|thread-safety]" >&2
        exit 2
        ;;
esac

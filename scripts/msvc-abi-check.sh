#!/usr/bin/env bash
# MSVC-ABI check of the Windows plug-in. This is NOT a build: no MSVC, no
# MSVC STL, UCRT or Windows SDK can be had here, and no DLL is made. The
# deliverable is built on Windows with MSVC (docs/windows.md).
#
# clang compiles as MSVC does (--target=x86_64-pc-windows-msvc: Microsoft
# C++ ABI, name decoration and vtables, _MSC_VER, no __GNUC__), against the
# headers at hand: mingw-w64's C and Windows headers and its libstdc++
# (cmake/windows/msvc-mode/ mends the two spots where they expect GCC), and
# the installed GStreamer and GLib headers with GLib's Windows x64
# configuration (cmake/windows/glibconfig.h). Then:
# - every plug-in source (src/*.cpp but the POSIX thread model) and host/
#   compile to COFF objects, warnings as errors in our code, GNU extensions
#   included;
# - seen as MSVC's preprocessor sees it (neither __clang__ nor __has_attribute
#   and kin), our code spells nothing of GCC's (__attribute__, __builtin_*,
#   #pragma GCC ...) and includes no POSIX header that MSVC lacks;
# - imaqmex.def made from host/ by cmake/kit-exports-to-def.sh with this
#   compiler holds exactly the names that the host library exports
#   (cmake/windows/imaqmex-msvc.def): a kit declaration whose decorated name
#   changes would make the host refuse the DLL;
# - the host functions the plug-in's objects import are among them, all
#   through dllimport, and the objects export the five plain entry points
#   and nothing else.
#
#   bash scripts/msvc-abi-check.sh
#
# MSVC_ABI_CHECK_DIR (default build-msvc-abi-check/) receives the objects and
# the generated imaqmex.def; CXX_CLANG (default clang++) is the compiler.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="${MSVC_ABI_CHECK_DIR:-$root/build-msvc-abi-check}"
clang="${CXX_CLANG:-clang++}"
mingw_cxx=x86_64-w64-mingw32-g++-posix
reference_def="$root/cmake/windows/imaqmex-msvc.def"
expected_exports="createInstance getAvailHW getDeviceAttributes initializeAdaptor uninitializeAdaptor"

say() { echo "msvc-abi-check: $*"; }
problems=()
problem() { problems+=("$*"); }
fail() {
    echo "msvc-abi-check: $*" >&2
    exit 1
}

for tool in "$clang" llvm-nm llvm-readobj llvm-undname "$mingw_cxx" pkg-config perl; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool not found; install the Debian packages clang, llvm, g++-mingw-w64-x86-64 and pkg-config"
done

# The include directories that the mingw-w64 compiler searches, one a line.
mingw_search_list() {
    "$mingw_cxx" -xc++ -E -v /dev/null 2>&1 >/dev/null |
        sed -n '/^#include <\.\.\.> search starts here:/,/^End of search list\./p' | sed -n 's/^ //p' |
        while read -r dir; do realpath "$dir"; done
}

# The system include directories in MSVC mode: libstdc++ and the C and
# Windows headers of mingw-w64; clang's own headers (intrinsics, stddef.h)
# instead of GCC's; GLib's Windows configuration; GStreamer and GLib.
system_include_dirs() {
    local search
    search="$(mingw_search_list)"
    echo "$root/cmake/windows/msvc-mode"
    grep '/include/c++' <<<"$search"
    echo "$("$clang" -print-resource-dir)/include"
    grep -x '.*/x86_64-w64-mingw32/include' <<<"$search"
    echo "$root/cmake/windows"
    echo "$(pkg-config --variable=includedir gstreamer-1.0)/gstreamer-1.0"
    echo "$(pkg-config --variable=includedir glib-2.0)/glib-2.0"
}

# Writes OUT/clang-msvc, a compiler command that compiles as MSVC does.
write_compiler() {
    local glib dirs dir atomics flags=()
    glib="$(pkg-config --modversion glib-2.0)"
    dirs="$(system_include_dirs)"
    [ "$(wc -l <<<"$dirs")" -ge 7 ] || fail "the mingw-w64 headers or libstdc++ were not found"
    # libstdc++'s <atomic> reads the lock-free macros that clang defines only
    # when it passes for GCC; their values are clang's own for the target.
    atomics="$("$clang" --target=x86_64-pc-windows-msvc -fgnuc-version=12 -dM -E -x c++ /dev/null |
        sed -n -E 's/^#define (__GCC_ATOMIC_[A-Z0-9_]+) (.*)$/-D\1=\2/p')"
    [ -n "$atomics" ] || fail "$clang defines no __GCC_ATOMIC_ macros"
    flags=(--target=x86_64-pc-windows-msvc -fms-compatibility-version=19.30 -std=c++17 -nostdinc
        -fno-delayed-template-parsing
        # MSVC has no __int128; without it libstdc++ also stops asking for
        # the strict mode it would otherwise expect.
        -U__SIZEOF_INT128__ $atomics
        -DGLIB_MAJOR_VERSION="${glib%%.*}" -DGLIB_MINOR_VERSION="$(cut -d. -f2 <<<"$glib")"
        -DGLIB_MICRO_VERSION="$(cut -d. -f3 <<<"$glib")"
        -Wall -Wextra -Wgnu -Wvla -Wc++20-extensions -Werror)
    while read -r dir; do flags+=(-isystem "$dir"); done <<<"$dirs"
    {
        echo '#!/bin/sh'
        echo '# clang compiling as MSVC does; made by scripts/msvc-abi-check.sh'
        printf 'exec %q' "$clang"
        printf ' %q' "${flags[@]}"
        echo ' "$@"'
    } >"$out/clang-msvc"
    chmod +x "$out/clang-msvc"
}

# Our code as MSVC's preprocessor sees it: OUT/<name>.i.
preprocess_as_msvc() {
    "$out/clang-msvc" -E -U__clang__ -Wno-builtin-macro-redefined -D'__has_attribute(x)=0' \
        -D'__has_builtin(x)=0' -D'__has_feature(x)=0' -D'__has_extension(x)=0' "$@"
}

# Lines "file:line: what" for each GCC-only spelling, GCC or clang pragma and
# POSIX-only include in our files, read from preprocessed output.
gcc_only_constructs() {
    perl -ne '
        BEGIN {
            ($root) = splice(@ARGV, 1);
            $ours = qr{^\Q$root\E/(src|host)/};
            $gcc = qr/(?<![A-Za-z0-9_])(__attribute__|__attribute|__extension__|__typeof__|__typeof|__asm__|__asm|asm|__label__|__int128|__thread|__restrict__|__inline__|__alignof__|__auto_type|__PRETTY_FUNCTION__|__builtin_[A-Za-z0-9_]+)(?![A-Za-z0-9_])/;
            $posix = qr{/(pthread[a-z_]*|sched|semaphore|unistd|dirent|strings|libgen|getopt|sys/(time|param|unistd|file|fcntl|cdefs))\.h$};
        }
        sub mine { $_[0] =~ $ours }
        if (/^# (\d+) "([^"]*)"((?: \d)*)/) {
            my ($n, $f, $flags) = ($1, $2, $3);
            print "$file:$line: includes <$1.h>, a POSIX header that MSVC does not have\n"
                if $flags =~ / 1\b/ && mine($file) && $f =~ $posix;
            ($line, $file) = ($n, $f);
            next;
        }
        if (mine($file)) {
            print "$file:$line: \x27#pragma $1\x27 is unknown to MSVC (warning C4068): guard it with __GNUC__\n"
                if /^\s*#\s*pragma\s+((?:GCC|clang)\b.*?)\s*$/;
            print "$file:$line: \x27$1\x27 is GCC\x27s, unknown to MSVC: guard it with __GNUC__\n" while /$gcc/g;
        }
        $line++;
    ' "$1" "$root"
}

check_source() {
    local source="$1" name
    name="$(basename "$source")"
    name="${name%.*}"
    if ! "$out/clang-msvc" -I"$root/host" -I"$root/src" -c "$source" -o "$out/objects/$name.obj"; then
        problem "${source#"$root"/} does not compile as MSVC compiles it (compiler output above)"
    fi
    preprocess_as_msvc -I"$root/host" -I"$root/src" "$source" >"$out/$name.i" 2>/dev/null || return 0
    local found
    found="$(gcc_only_constructs "$out/$name.i")"
    while read -r line; do
        if [ -n "$line" ]; then problem "${line#"$root"/}"; fi
    done <<<"$found"
}

# The plug-in's sources: all of src/ but the POSIX thread model.
plugin_sources() {
    local source
    for source in "$root"/src/*.cpp; do
        case "$(basename "$source")" in
            *Posix*) ;;
            *) echo "$source" ;;
        esac
    done
}

# EXPORTS names of a .def file, one a line, sorted.
def_names() { sed -n '/^EXPORTS/,$p' "$1" | sed -n -E 's/^\s+([^ ;]+).*$/\1/p' | sort -u; }

readable() { llvm-undname "$1" 2>/dev/null | sed -n 2p; }

# Whether a decorated name belongs to the kit (namespace imaqkit).
is_kit_name() {
    local name="${1#__imp_}"
    [[ "$name" == \?* ]] && [[ "${name%%@@*}" == *@imaqkit ]]
}

# Sets `declared`: the host functions that host/ declares, decorated.
check_kit_exports() {
    local generated="$out/imaqmex.def" name
    bash "$root/cmake/kit-exports-to-def.sh" "$out/clang-msvc" llvm-nm "$root/host" imaqmex.dll "$generated" ||
        {
            problem "no MSVC-decorated imaqmex.def could be made from host/ (output above)"
            return 1
        }
    local exported
    declared="$(def_names "$generated")"
    exported="$(def_names "$reference_def")"
    while read -r name; do
        [ -n "$name" ] || continue
        problem "host/ declares $name ($(readable "$name")), which imaqmex.dll does not export:" \
            "the host would refuse the DLL (procedure not found)"
    done < <(comm -23 <(echo "$declared") <(echo "$exported"))
    while read -r name; do
        [ -n "$name" ] || continue
        problem "imaqmex.dll exports $name ($(readable "$name")), which host/ no longer declares"
    done < <(comm -13 <(echo "$declared") <(echo "$exported"))
}

check_plugin_imports() {
    local defined undefined name
    defined="$(llvm-nm --defined-only --format=just-symbols "$out"/objects/*.obj | sort -u)"
    undefined="$(llvm-nm --undefined-only --format=just-symbols "$out"/objects/*.obj | sort -u)"
    local imported=()
    while read -r name; do
        is_kit_name "$name" || continue
        if [[ "$name" != __imp_* ]]; then
            problem "the plug-in calls $name ($(readable "$name")) without dllimport: host/ does not declare it IMAQKIT_API"
        elif ! grep -qxF "${name#__imp_}" <<<"$declared"; then
            problem "the plug-in imports ${name#__imp_} ($(readable "${name#__imp_}")), which the kit does not declare"
        else
            imported+=("${name#__imp_}")
        fi
    done < <(comm -23 <(echo "$undefined") <(echo "$defined"))
    while read -r name; do
        [ -n "$name" ] || continue
        if grep -qxF "$name" <<<"$defined"; then
            problem "the plug-in defines $name ($(readable "$name")) itself, which the host library exports"
        elif ! printf '%s\n' "${imported[@]}" | grep -qxF "$name"; then
            say "note: the plug-in does not use $(readable "$name")"
        fi
    done <<<"$declared"
    say "the plug-in imports ${#imported[@]} host functions through dllimport"
}

check_plugin_exports() {
    local got want
    got="$(llvm-readobj --coff-directives "$out"/objects/*.obj | grep -o -E '/EXPORT:[^ ]+' | sed 's|^/EXPORT:||' |
        sed 's/,DATA$//' | sort -u | tr '\n' ' ')"
    want="$(tr ' ' '\n' <<<"$expected_exports" | sort | tr '\n' ' ')"
    [ "$got" = "$want" ] || problem "the objects export [${got% }], expected exactly [${want% }]"
}

say "NOT A BUILD: compiling as MSVC would (clang, x86_64-pc-windows-msvc, stand-in headers), to objects that" \
    "are never linked; the deliverable is built on Windows with MSVC"
rm -rf "$out"
mkdir -p "$out/objects"
write_compiler

sources=()
while read -r source; do sources+=("$source"); done < <(plugin_sources)
[ "${#sources[@]}" -gt 0 ] || fail "no plug-in sources in src/"
echo '#include <imaqkit.h>' >"$out/kit-headers.cpp"
for source in "${sources[@]}"; do check_source "$source"; done
# host/ on its own, so that a fault in a kit header is told about once.
check_source "$out/kit-headers.cpp"
say "compiled ${#sources[@]} plug-in sources and the kit's headers in MSVC mode"

declared=""
if check_kit_exports; then
    check_plugin_imports
fi
check_plugin_exports

if [ "${#problems[@]}" -ne 0 ]; then
    printf 'msvc-abi-check: FAILED: %s\n' "${problems[@]}" >&2
    fail "the plug-in does not meet the MSVC ABI of the host (this was a check, not a build)"
fi
say "passed: in MSVC mode the plug-in and host/ compile and spell nothing of GCC's; host/ declares exactly the" \
    "$(def_names "$reference_def" | wc -l) functions that imaqmex.dll exports (${reference_def#"$root"/})," \
    "the plug-in imports only those and exports the five entry points. NOT A BUILD: nothing was linked or run"

#!/usr/bin/env bash
# Writes the module-definition (.def) file of the host library DLL_NAME from
# the kit's own declarations: every function that host/ marks IMAQKIT_API.
# The names come from the headers; their decorated (mangled) forms come from
# the compiler CXX itself, which compiles a file taking the address of each
# of them through the kit's headers, as the plug-in does; the symbols that
# file leaves undefined (directly or through __imp_) are the exports. A
# function the plug-in calls but the kit does not declare is then missing
# from the import library. The mingw-w64 cross build passes its g++ and nm
# (GCC's decoration); scripts/msvc-abi-check.sh passes clang compiling as
# MSVC does and llvm-nm (MSVC's decoration, which a Windows host has).
#
#   kit-exports-to-def.sh CXX NM KIT_INCLUDE_DIR DLL_NAME OUTPUT_DEF
set -euo pipefail

[ "$#" -eq 5 ] || {
    echo "usage: $0 CXX NM KIT_INCLUDE_DIR DLL_NAME OUTPUT_DEF" >&2
    exit 2
}
cxx="$1" nm_tool="$2" kit="$3" dll_name="$4" output="$5"

fail() {
    echo "kit-exports-to-def: $*" >&2
    exit 1
}

headers=("$kit"/imaqkit/*.h)
[ -f "${headers[0]}" ] || fail "no kit headers in $kit/imaqkit"

# Declarations only: comments and preprocessor lines dropped, then each
# "IMAQKIT_API <return type> <name>(" yields <name>. A declaration of
# another shape (an exported class, say) is refused rather than missed.
declarations="$(cat "${headers[@]}" | perl -0777 -ne '
    s{//[^\n]*}{}g; s{/\*.*?\*/}{}gs; s{^\s*#[^\n]*}{}gm;
    while (/\bIMAQKIT_API\b([^;(){}]*)\(/g) { print "$1\n" }
    print "UNHANDLED\n" if /\b(class|struct)\s+IMAQKIT_API\b/;
')"
grep -qx UNHANDLED <<<"$declarations" && fail "host/ exports a class; only functions are handled"
names="$(awk '{ name = $NF; sub(/^[*&]+/, "", name); print name }' <<<"$declarations" | sort -u)"
[ -n "$names" ] || fail "no IMAQKIT_API function in $kit/imaqkit"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
{
    echo '#include <imaqkit.h>'
    echo 'using namespace imaqkit;'
    # At namespace scope: a function's static would also need the C++
    # runtime's guard for thread-safe initialisation (MSVC's _Init_thread_*).
    echo 'extern void* const kitFunctions[];'
    echo 'void* const kitFunctions[] = {'
    while read -r name; do
        echo "    reinterpret_cast<void*>(&$name),"
    done <<<"$names"
    echo '};'
} >"$work/kit-functions.cpp"
"$cxx" -std=c++17 -c -I"$kit" "$work/kit-functions.cpp" -o "$work/kit-functions.o" ||
    fail "the kit's functions do not compile as the plug-in would use them"

imports="$("$nm_tool" -u "$work/kit-functions.o" | awk '{ sub(/^__imp_/, "", $2); print "    " $2 }' | sort -u)"
expected="$(wc -l <<<"$names")"
found="$(wc -l <<<"$imports")"
[ -n "$imports" ] && [ "$found" -eq "$expected" ] ||
    fail "$expected kit functions declared, but the compiler asks for $found symbols: $imports"

{
    echo "; Made by the build from the IMAQKIT_API declarations in host/"
    echo "LIBRARY \"$dll_name\""
    echo "EXPORTS"
    echo "$imports"
} >"$output.tmp"
mv "$output.tmp" "$output"

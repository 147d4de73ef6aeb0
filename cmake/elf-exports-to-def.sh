#!/usr/bin/env bash
# Writes a module-definition (.def) file for DLL_NAME that lists what the
# installed ELF shared library exports: its dynamic, defined symbols. A
# library's export list is its API and is the same on Windows, so an import
# library made from it lets the link fail on a function that does not exist.
# Functions are listed plainly, data symbols with DATA: code reaches those
# through their __imp_ pointer, as dllimport declarations do.
#
#   elf-exports-to-def.sh NM ELF_LIBRARY DLL_NAME OUTPUT_DEF
set -euo pipefail

[ "$#" -eq 4 ] || {
    echo "usage: $0 NM ELF_LIBRARY DLL_NAME OUTPUT_DEF" >&2
    exit 2
}
nm_tool="$1" library="$2" dll_name="$3" output="$4"

[ -f "$library" ] || {
    echo "elf-exports-to-def: no library $library" >&2
    exit 1
}

# nm's POSIX format: NAME TYPE [VALUE SIZE]. Upper-case types are global:
# T and i (indirect) are code, W a weak function; D, B, R, G, S and V
# (weak object) are data. Absolute symbols and the ELF linker's own section
# markers are no part of the API.
exports="$("$nm_tool" -D --defined-only --format=posix "$library" | awk '
    { name = $1; sub(/@.*/, "", name) }
    name ~ /^(_init|_fini|_edata|_end|__bss_start)$/ { next }
    $2 ~ /^[TiW]$/ { print "    " name; next }
    $2 ~ /^[DBRGSV]$/ { print "    " name " DATA" }
' | sort -u)"

[ -n "$exports" ] || {
    echo "elf-exports-to-def: $library exports nothing" >&2
    exit 1
}

{
    echo "; Made by the build from the exports of $(basename "$library")"
    echo "LIBRARY \"$dll_name\""
    echo "EXPORTS"
    echo "$exports"
} >"$output.tmp"
mv "$output.tmp" "$output"

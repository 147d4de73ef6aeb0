#!/usr/bin/env bash
# Keeps the kit boundary plain: no type of the C++ standard library other
# than the fixed-width integers and std::size_t appears in a signature in
# host/ (functions, methods, their parameters, data members, type aliases,
# using-declarations). The host and the plug-in may be built with different
# standard libraries (MSVC's, libstdc++); then the kit's own C++ (names,
# vtables, exceptions) is all that ties them, and the MSVC build matches
# that. Reads clang's dump of the kit's declarations; no code is generated.
#
#   bash scripts/kit-abi-plain-check.sh [KIT_INCLUDE_DIR]     (default host/)
#
# CXX_CLANG (default clang++) is the compiler.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
kit="$(cd "${1:-$root/host}" && pwd)"
clang="${CXX_CLANG:-clang++}"

fail() {
    echo "kit-abi-plain-check: $*" >&2
    exit 1
}
command -v "$clang" >/dev/null 2>&1 || fail "$clang not found; install the Debian package clang"
[ -f "$kit/imaqkit.h" ] || fail "no imaqkit.h in $kit"

dump="$(echo '#include <imaqkit.h>' |
    "$clang" -x c++ -std=c++17 -fsyntax-only -fno-color-diagnostics -Xclang -ast-dump -I"$kit" -)" ||
    fail "the kit's headers do not compile"

# Each node line of the dump names a file only when it differs from the
# previous location, and a line only when that differs; a declaration's
# own place (its name) is the last location on its line.
problems="$(perl -ne '
    BEGIN {
        ($kit) = splice(@ARGV, 0);
        $signature = qr/^[\s|`-]*(FunctionDecl|CXXMethodDecl|CXXConstructorDecl|CXXDestructorDecl|CXXConversionDecl|ParmVarDecl|FieldDecl|TypedefDecl|TypeAliasDecl|UsingDecl|UsingDirectiveDecl|UsingShadowDecl|NonTypeTemplateParmDecl)\b/;
        $plain = qr/^(u?int(8|16|32|64)_t|size_t)$/;
    }
    my $place;
    while (/(?:^|[<\s,])([^<>\s,]+?):(\d+)(?::(\d+))?(?=[\s,>])/g) {
        my ($where, $n) = ($1, $2);
        if ($where eq "line") { $line = $n }
        elsif ($where ne "col") { ($file, $line) = ($where, $n) }
        $place = "$file:$line";
    }
    next unless /$signature/ && defined $place && index($place, "$kit/") == 0;
    my $kind = $1;
    my %seen;
    for my $type (/\x27([^\x27]*)\x27/g) {
        while ($type =~ /(?<![A-Za-z0-9_])std::([A-Za-z_][A-Za-z0-9_]*)/g) {
            $seen{"std::$1"} = 1 unless $1 =~ $plain;
        }
        $seen{"namespace std"} = 1 if $kind =~ /^Using/ && $type eq "std";
    }
    my ($name) = /\s([A-Za-z_~][A-Za-z0-9_]*|operator\S+)\s+\x27/;
    printf "%s: %s in %s %s\n", substr($place, length($kit) + 1), $_, $kind, $name // ""
        for sort keys %seen;
' "$kit" <<<"$dump")"

if [ -n "$problems" ]; then
    while read -r line; do echo "kit-abi-plain-check: FAILED: ${kit#"$root"/}/$line" >&2; done <<<"$problems"
    fail "only fixed-width integers and std::size_t of the standard library may cross to the host"
fi
echo "kit-abi-plain-check: passed: no signature in ${kit#"$root"/} uses a standard-library type but fixed-width" \
    "integers and std::size_t"

#!/usr/bin/env bash
# A program's manual page is a manual and keeps up with the program: it has
# the sections a reader looks for, groff formats it without a warning, and
# it names every option the program's --help lists (an option added to the
# program and not to its page fails here).
#
#   manual_page_test.sh PROGRAM PAGE SECTION...
#       PROGRAM  the built program, run with --help
#       PAGE     its manual page (gzip-compressed, as installed)
#       SECTION  a section the page must have besides NAME, SYNOPSIS,
#                DESCRIPTION, OPTIONS, EXIT STATUS, EXAMPLES and SEE ALSO
set -euo pipefail

program="$1" page="$2"
shift 2

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

source="$(zcat "$page")" || fail "$page is no gzip-compressed file"
name="$(basename "$program")"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO" "$@"; do
    grep -qE "^\.SH \"?$section\"?$" <<<"$source" || fail "$page has no section $section"
done
grep -qE "^$name \\\\- " <<<"$source" || fail "$page does not name $name in its NAME section"

warnings="$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z <<<"$source" 2>&1)"
[ -z "$warnings" ] || fail "groff warns about $page:"$'\n'"$warnings"

help="$("$program" --help)" || fail "$program --help exited with $?"
options="$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)"
[ -n "$options" ] || fail "$program --help lists no option"
missing=()
while read -r option; do
    # In the page's source every hyphen of an option is escaped: \-\-name.
    escaped="${option//-/\\-}"
    grep -qF -- "$escaped" <<<"$source" || missing+=("$option")
done <<<"$options"
[ "${#missing[@]}" -eq 0 ] || fail "$page does not document ${missing[*]}, which $name --help lists"
echo "$page: every section, no groff warning, all $(wc -l <<<"$options") options of $name --help"

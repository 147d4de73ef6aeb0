#!/usr/bin/env bash
# The main job: build, serve the simulated module on a loopback address,
# acquire a few colour and depth frames from it into ./acquired/, stop the
# module and say where the files are.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
address="${DEMO_ADDRESS:-127.0.0.2}"
frames="${DEMO_FRAMES:-5}"
out="$root/acquired"

case "$address" in
    127.*) ;;
    *)
        echo "demo: the simulated module serves on loopback addresses only (127.0.0.0/8)" >&2
        exit 2
        ;;
esac

bash "$here/setup.sh" posix

with_module="$root/build/modulesim/zentrav-with-module"
acquire="$root/build/tools/zentrav-acquire"

rm -rf "$out"
mkdir -p "$out"
# zentrav-with-module starts the module, waits until it serves, runs the
# acquisitions and stops the module, also when they fail or are interrupted.
"$with_module" --address "$address" -- bash -c '
    set -e
    "$1" --address "$ZENTRAV_MODULE_ADDRESS" --device color --frames "$2" --out "$3"
    "$1" --address "$ZENTRAV_MODULE_ADDRESS" --device depth --frames "$2" --out "$3"
' demo "$acquire" "$frames" "$out"

echo
echo "demo: $(find "$out" -name '*.png' | wc -l) PNG files in $out:"
ls -1 "$out"

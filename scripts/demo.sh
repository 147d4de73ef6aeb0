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

sim="$root/build/modulesim/zentrav-module-sim"
acquire="$root/build/tools/zentrav-acquire"
sim_pid=""

stop_module() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    sim_pid=""
}
trap stop_module EXIT
trap 'exit 130' INT TERM HUP PIPE

# Start the module and wait for the one line it prints once it serves.
fifo="$(mktemp -u)"
mkfifo "$fifo"
"$sim" --address "$address" >"$fifo" 2>&1 &
sim_pid=$!
exec 3<"$fifo"
rm -f "$fifo"
served=""
while IFS= read -r -t 30 line <&3; do
    echo "$line"
    if [[ "$line" == *"serving"* ]]; then
        served=yes
        break
    fi
done
if [ -z "$served" ]; then
    echo "demo: the simulated module did not start serving on $address" >&2
    exit 1
fi
# Keep its output flowing so that it never blocks on a full pipe.
cat <&3 >"$root/build/module-sim.log" &
exec 3<&-

rm -rf "$out"
mkdir -p "$out"
"$acquire" --address "$address" --device color --frames "$frames" --out "$out"
"$acquire" --address "$address" --device depth --frames "$frames" --out "$out"

stop_module
echo
echo "demo: $(find "$out" -name '*.png' | wc -l) PNG files in $out:"
ls -1 "$out"

#!/usr/bin/env bash
# Idle CPU of a running VELK: starts it on Qt's offscreen platform with a
# throw-away home, lets it settle, then reads the CPU time it used over a
# measuring window from /proc. An idle VELK should use about 0%.
# Usage: bench/idle_cpu.sh [path/to/velk] [seconds]
set -euo pipefail
velk=${1:-build/default/bin/velk}
seconds=${2:-10}
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
# Port 0: the editor servers take free ports, never those of the user's VELK.
mkdir -p "$home/data/Tarvex5"
printf '[Network]\r\nIP control port = 0\r\nIP data port = 0\r\n' >"$home/data/Tarvex5/VELK.inf"
HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen "$velk" >/dev/null 2>&1 &
pid=$!
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle CPU: %.2f%% of one core (%d ticks in %d s)\n", 100 * d / hz / s, d, s }'

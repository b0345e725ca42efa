#!/usr/bin/env bash
# Idle CPU of a running VELK, not connected and connected to the board
# simulator: starts it on Qt's offscreen platform with a throw-away home
# and runtime folder, lets it settle, then reads the CPU time it used over a
# measuring window from /proc. An idle VELK should use about 0%.
# Usage: bench/idle_cpu.sh [path/to/velk] [seconds] [runs]
# The simulator (velk-boardsim) is taken from beside velk.
set -euo pipefail
velk=${1:-build/default/bin/velk}
seconds=${2:-10}
runs=${3:-3}
boardsim=$(dirname "$velk")/velk-boardsim
hz=$(getconf CLK_TCK)
pid=
sim=
home=

cleanup() {
    for p in $pid $sim; do kill "$p" 2>/dev/null || true; done
    for p in $pid $sim; do wait "$p" 2>/dev/null || true; done
    pid=
    sim=
    if [ -n "$home" ]; then rm -rf "$home"; fi
    home=
}
trap cleanup EXIT

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One measuring window of the running VELK; prints the line.
measure() {
    local label=$1 t0 t1
    t0=$(ticks "$pid")
    sleep "$seconds"
    t1=$(ticks "$pid")
    awk -v l="$label" -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
        'BEGIN { printf "idle CPU %s: %.2f%% of one core (%d ticks in %d s)\n", l, 100 * d / hz / s, d, s }'
}

# A fresh home whose settings give the editor servers free ports (never
# those of the user's VELK), with `extra` settings lines.
new_home() {
    home=$(mktemp -d)
    mkdir -p "$home/data/Tarvex5"
    printf '[Network]\r\nIP control port = 0\r\nIP data port = 0\r\n%s' "${1:-}" >"$home/data/Tarvex5/VELK.inf"
}

start_velk() {
    HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen "$velk" "$@" >/dev/null 2>&1 &
    pid=$!
}

for ((run = 1; run <= runs; run++)); do
    new_home
    start_velk
    sleep 2
    measure "not connected"
    cleanup

    # Connected: a program file on the command line makes VELK connect to
    # the simulator's pseudo terminal and upload it; then it sits idle.
    new_home
    "$boardsim" --family picomite --pty "$home/ttyBOARD" >"$home/sim.out" 2>&1 &
    sim=$!
    for ((i = 0; i < 100; i++)); do
        if [ -s "$home/sim.out" ]; then break; fi
        sleep 0.1
    done
    pty=$(head -1 "$home/sim.out")
    new_settings=$(printf '[Device]\r\nComport = %s\r\nSerialSpeed = 115200\r\nTx Line ending = CR\r\n' "$home/ttyBOARD")
    printf '%s' "$new_settings" >>"$home/data/Tarvex5/VELK.inf"
    printf '10 PRINT "idle"\r\n' >"$home/idle.bas"
    start_velk "$home/idle.bas"
    connected=0
    for ((i = 0; i < 100; i++)); do
        if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $pty\$"; then
            connected=1
            break
        fi
        sleep 0.1
    done
    if [ "$connected" != 1 ]; then
        echo "VELK did not connect to the simulator on $pty" >&2
        exit 1
    fi
    sleep 3  # the upload ends and the board's answer is shown
    measure "connected"
    cleanup
done

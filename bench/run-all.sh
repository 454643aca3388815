#!/bin/sh
# Builds dialwire and its end-to-end benchmarks in a release tree and runs them:
# latency against a minimal relay (steady and in bursts), idle cost, busy cost,
# shutdown time, timers, syscalls and instructions per frame, and how the cost
# grows with destinations and knobs, then prints the table with the machine
# noted (doc/performance.md says what each row is).
# The listeners' table: the OSCQuery server off, and on with 0, 1, 8 and 32
# WebSocket clients listening to every address and with one that never reads
# (needs python3-websockets, as the OSCQuery tests).
#
#   bench/run-all.sh [--build-dir DIR] [--quick] [benchmark options...]
#
# --build-dir  the build tree (default build/bench)
# --quick      a short run (10 s idle, fewer frames and presses; under 3
#              minutes): for a look, not for doc/performance.md
# Other options go to dialwire_e2e_bench, e.g. --idle-seconds=120,
# --latency-frames=16000, --busy-frames=20000, --shutdown-runs=50,
# --presses=100, --syscall-frames=800, --scale-seconds=8,
# --callgrind-out=FILE (keeps the tool's profile), --benchmark_filter=idle.
#
# The output options' rows (each option on, one at a time): --options-frames
# (per row, default 2000), --options-rounds, --no-options-instructions,
# --options-callgrind-dir=DIR. With DIALWIRE_BASE=/path/to/an/older/dialwire
# (or --base-dialwire=PATH) that build without options is a row of them too,
# measured in the same rounds; without it the row is left out.
#
# Run it as root to give the run a network namespace of its own (a dialwire
# already running on this machine is then left alone); otherwise UDP ports
# 8000 and 7999 must be free. Keep the machine otherwise idle: the figures are
# wall-clock latencies and CPU times.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=""
quick=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --build-dir=*) build=${1#--build-dir=}; shift ;;
    --quick) quick="--idle-seconds=10 --latency-frames=1600 --busy-frames=4000 --shutdown-runs=10 --presses=25 --scale-seconds=1.5 --scale-idle-seconds=1"; shift ;;
    --help|-h) sed -n '2,29p' "$0"; exit 0 ;;
    *) break ;;
    esac
done
if [ -z "$build" ]; then
    build=$root/build/bench
    # A tree configured in build/ itself already uses build/bench for the
    # bench/ folder: do not write a second tree over it.
    if [ -f "$root/build/CMakeCache.txt" ]; then
        build=$root/build-bench
        echo "build/ is a build tree of its own; using $build" >&2
    fi
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIALWIRE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target dialwire dialwire_e2e_bench baseline_relay >/dev/null

echo "Dialwire $(git -C "$root" describe --always --dirty 2>/dev/null || echo '(no git)'), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), kernel $(uname -r)"
echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# The output options' rows: fewer frames and no instruction counts when quick;
# the older build beside them when one is given.
options=""
if [ -n "$quick" ]; then
    options="--options-frames=240 --options-rounds=2 --no-options-instructions"
fi
if [ -n "${DIALWIRE_BASE:-}" ]; then
    options="$options --base-dialwire=$DIALWIRE_BASE"
    echo "Older build beside the output options: $DIALWIRE_BASE"
fi

# shellcheck disable=SC2086 # $quick and $options are lists of options
exec "$build/bench/e2e/dialwire_e2e_bench" $quick $options "$@"

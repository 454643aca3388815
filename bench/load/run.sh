#!/usr/bin/env bash
# Load and churn figures of the real dialwire over a faked knob (umockdev);
# not part of ctest. Builds into build/load (or --build DIR), then:
#
#   bench/load/run.sh [--seconds S] [--rate HZ] [--threads N] [--no-led]
#       The load test: the knob turns at HZ (100) for S seconds (10) without
#       and then with a flood of valid and malformed OSC datagrams on port
#       7999 from N flooding threads (1); prints datagrams sent, LED commands
#       that took effect, bundle latency percentiles of both phases and
#       dialwire's resident memory. Exit status 1 if the knob's output stalled.
#       --no-led leaves the LED commands out of the flood, which shows the
#       listener's own rate (each LED command is a write to the node, which
#       under umockdev is a round trip to the testbed).
#
#   bench/load/run.sh --churn CYCLES [--turn-every N]
#       The hotplug churn test with CYCLES plug/unplug cycles, a turn every N
#       cycles (10); prints descriptors, resident memory and idle CPU.
#
# As root both run in a network namespace of their own; otherwise they need
# ports 8000 and 7999 free.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/load"
churn=""
turn_every=10
load_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --churn) churn=$2; shift 2 ;;
    --turn-every) turn_every=$2; shift 2 ;;
    --seconds|--rate|--threads) load_args+=("$1" "$2"); shift 2 ;;
    --no-led) load_args+=("$1"); shift ;;
    *) echo "usage: $0 [--build DIR] [--seconds S] [--rate HZ] [--threads N] [--no-led] | --churn CYCLES [--turn-every N]" >&2
       exit 2 ;;
  esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
run="$root/Tests/linux/umockdev-run.sh"
if [ -n "$churn" ]; then
  cmake --build "$build" -j "$(nproc)" --target dialwire_churn_tests >/dev/null
  DIALWIRE_CHURN_CYCLES=$churn DIALWIRE_CHURN_TURN_EVERY=$turn_every \
    exec "$run" "$build/Tests/e2e/dialwire_churn_tests"
fi
cmake --build "$build" -j "$(nproc)" --target dialwire_load >/dev/null
exec "$run" "$build/bench/load/dialwire_load" "${load_args[@]}"

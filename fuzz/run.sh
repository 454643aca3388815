#!/usr/bin/env bash
# Builds a fuzz target with clang (address and undefined-behaviour sanitizers,
# libFuzzer) in build/fuzz and runs it for SECONDS.
#
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is listener (datagrams through the OSC control listener) or evdev
# (evdev event streams through the Linux decoding, the controller and the
# bridge). New interesting inputs go to the work corpus build/fuzz/corpus/TARGET;
# the committed seeds in fuzz/corpus/TARGET are read, never written. Crashes,
# timeouts and leaks are written to build/fuzz/artifacts/TARGET/: turn each into
# a committed corpus entry and a fix. libFuzzer prints the executions done
# ("#N ... DONE"; -print_final_stats=1 adds stat::number_of_executed_units).
#
# Extra options go to libFuzzer, e.g. -jobs=4 -workers=4 or -runs=N. The
# listener target cuts inputs to the receive buffer's 4098 bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: $0 listener|evdev SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
case "$target" in
  listener) max_len=4098 ;;
  evdev) max_len=4096 ;;
  *) echo "$0: unknown target '$target' (listener or evdev)" >&2; exit 2 ;;
esac

scripts/install-deps.sh --test

dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIALWIRE_WERROR=ON \
  -DDIALWIRE_FUZZ=ON -DDIALWIRE_SANITIZE=address,undefined \
  -DDIALWIRE_BUILD_TESTS=OFF -DDIALWIRE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "fuzz_$target"

work="$dir/corpus/$target"
artifacts="$dir/artifacts/$target"
mkdir -p "$work" "$artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
exec "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work" "fuzz/corpus/$target"

#!/usr/bin/env bash
# Shows dialwire at work without a PowerMate: builds dialwire and a knob faked
# with umockdev, starts `oscdump 8000`, and runs the real dialwire while the
# fake knob turns, presses, double-presses, holds, takes LED commands from
# oscsend, is unplugged and plugged in again. Then dialwire gets SIGINT.
#
#   scripts/try-without-knob.sh               oscdump shows what arrives
#   scripts/try-without-knob.sh --no-oscdump  leaves port 8000 to your own
#                                             program (a Pd patch, SuperCollider)
#   scripts/try-without-knob.sh --keys        you play the knob from the keyboard
#                                             (arrows or +/- turn, Page Up/Down
#                                             turn ten, space presses, h holds,
#                                             q quits); port 8000 is left to your
#                                             program or `oscdump 8000` in
#                                             another terminal
#
# Installs what is missing first (scripts/install-deps.sh --test). Exits non-zero if
# dialwire failed or, with oscdump, if an address never arrived.
set -euo pipefail
cd "$(dirname "$0")/.."

with_oscdump=1
keys=()
case "${1:-}" in
  "") ;;
  --no-oscdump) with_oscdump=0 ;;
  --keys) with_oscdump=0 keys=(--keys) ;;
  *) echo "usage: $0 [--no-oscdump | --keys]" >&2; exit 2 ;;
esac

scripts/install-deps.sh --test

dir=build/try
[ -f build/test/CMakeCache.txt ] && dir=build/test
[ -f "$dir/CMakeCache.txt" ] ||
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIALWIRE_BUILD_TESTS=OFF \
    -DDIALWIRE_BUILD_BENCH=OFF >/dev/null
echo "== building dialwire and the fake knob in $dir" >&2
if ! cmake --build "$dir" -j "$(nproc)" --target dialwire dialwire-fake-knob >"$dir/try-build.log" 2>&1; then
  cat "$dir/try-build.log" >&2
  exit 1
fi
# shellcheck disable=SC1091 # written by tools/fake-knob/CMakeLists.txt
. "$dir/try-without-knob.env"

work=$(mktemp -d "${TMPDIR:-/tmp}/dialwire-try.XXXXXX")
oscdump_pid=
cleanup() {
  if [ -n "$oscdump_pid" ]; then kill "$oscdump_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$with_oscdump" = 1 ]; then
  echo "== oscdump 8000: what dialwire sends appears below, each line marked 'osc>'" >&2
  oscdump -L 8000 > >(tee "$work/received" | sed -u 's/^/  osc> /') &
  oscdump_pid=$!
  sleep 0.3
  if ! kill -0 "$oscdump_pid" 2>/dev/null; then
    oscdump_pid=
    echo "oscdump could not listen on UDP port 8000: is another program (Pd, SuperCollider," >&2
    echo "oscdump) using it? Then run $0 --no-oscdump and watch it there." >&2
    exit 1
  fi
fi

if [ ${#keys[@]} -gt 0 ]; then
  echo "== watch what dialwire sends with \`oscdump 8000\` in another terminal (or your patch)," >&2
  echo "   and set the LED with \`oscsend 127.0.0.1 7999 /powermate/led f 0.5\`" >&2
fi
status=0
umockdev-wrapper "$fake_knob" "${keys[@]}" "$dialwire" || status=$?
case "$status" in
  0) ;;
  130) echo "== interrupted" >&2; exit 130 ;;
  *) echo "== the run failed (status $status)" >&2; exit "$status" ;;
esac

if [ "$with_oscdump" = 1 ]; then
  sleep 0.2
  echo "== oscdump received:" >&2
  missing=0
  for address in /powermate/button /powermate/rotation /powermate/rotation/bounded \
    /powermate/rotation/cyclic /powermate/rotation/increment /powermate/rotation/decrement \
    /powermate/button/long /powermate/button/double; do
    count=$(awk -v a="$address" '$2 == a' "$work/received" | wc -l)
    printf '   %3d  %s\n' "$count" "$address" >&2
    [ "$count" -gt 0 ] || missing=1
  done
  [ "$missing" = 0 ] || { echo "== some addresses never arrived" >&2; exit 1; }
fi

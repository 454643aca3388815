#!/usr/bin/env bash
# Shows dialwire at work without a PowerMate: builds dialwire and a knob faked
# with umockdev, starts `oscdump 8000`, and runs the real dialwire while the
# fake knob turns, presses, double-presses, holds, takes LED commands from
# oscsend, is unplugged and plugged in again. Then dialwire gets SIGINT.
#
#   scripts/try-without-knob.sh [--keys | --no-oscdump] [--knobs N] [--] [dialwire's options]
#
#   (nothing)      oscdump shows what arrives
#   --no-oscdump   leaves the port to your own program (a Pd patch, SuperCollider)
#   --keys         you play the knob from the keyboard (arrows or +/- turn,
#                  Page Up/Down turn ten, space presses, h holds, 1 to 9 choose
#                  the knob, u unplugs and plugs it in again, r refuses and
#                  allows access, q quits); the port is left to your program or
#                  `oscdump 8000` in another terminal
#   --knobs N      N fake knobs (1 to 9), serial numbers FAKE0001 on: try --all
#
# Every other argument (and all after --) goes to dialwire, so that any of its
# options can be tried: --send 127.0.0.1:9000, --all, --device FAKE0002, -v.
# Arguments neither knows are refused (status 2) before anything runs.
#
# Installs what is missing first (scripts/install-deps.sh --try). Exits non-zero if
# dialwire failed or, with oscdump, if an address never arrived.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [--keys | --no-oscdump] [--knobs N] [--] [dialwire's options]" >&2
  exit 2
}
with_oscdump=1
fake_args=()
dialwire_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-oscdump) with_oscdump=0; shift ;;
    --keys) with_oscdump=0; fake_args+=(--keys); shift ;;
    --knobs)
      [[ "${2:-}" =~ ^[1-9]$ ]] || { echo "$0: --knobs takes 1 to 9" >&2; usage; }
      fake_args+=(--knobs "$2"); shift 2 ;;
    --knobs=*)
      [[ "${1#--knobs=}" =~ ^[1-9]$ ]] || { echo "$0: --knobs takes 1 to 9" >&2; usage; }
      fake_args+=(--knobs "${1#--knobs=}"); shift ;;
    --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
    --) shift; dialwire_args+=("$@"); break ;;
    *) dialwire_args+=("$1"); shift ;;
  esac
done
if [[ " ${fake_args[*]} " == *" --keys "* ]] && [ ! -t 0 ]; then
  echo "$0: --keys reads the keys from a terminal, and standard input is none:" >&2
  echo "run it in a terminal (not from a pipe, a file or cron)" >&2
  exit 2
fi

scripts/install-deps.sh --try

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

# dialwire's own check of its options: it refuses what it does not know (one
# line, status 2) before --version, which then ends it at once.
if [ ${#dialwire_args[@]} -gt 0 ] && ! "$dialwire" "${dialwire_args[@]}" --version >/dev/null; then
  usage
fi

# Where oscdump listens: the port of dialwire's first --send when that is to
# this machine, else 8000; a first --send elsewhere leaves nothing to watch here.
port=8000
for ((i = 0; i < ${#dialwire_args[@]}; i++)); do
  a=${dialwire_args[i]} value=
  case "$a" in
    -s | --send) value=${dialwire_args[i + 1]:-} ;;
    --send=*) value=${a#--send=} ;;
    -s?*) value=${a#-s} ;;
  esac
  [ -n "$value" ] || continue
  case "${value%:*}" in
    127.* | localhost) port=${value##*:} ;;
    *) port= ;;
  esac
  break
done
if [ "$with_oscdump" = 1 ] && [ -z "$port" ]; then
  echo "== dialwire sends elsewhere (--send): watch it there; no oscdump here" >&2
  with_oscdump=0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dialwire-try.XXXXXX")
oscdump_pid=
cleanup() {
  if [ -n "$oscdump_pid" ]; then kill "$oscdump_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$with_oscdump" = 1 ]; then
  echo "== oscdump $port: what dialwire sends appears below, each line marked 'osc>'" >&2
  oscdump -L "$port" > >(tee "$work/received" | sed -u 's/^/  osc> /') &
  oscdump_pid=$!
  sleep 0.3
  if ! kill -0 "$oscdump_pid" 2>/dev/null; then
    oscdump_pid=
    echo "oscdump could not listen on UDP port $port: is another program (Pd, SuperCollider," >&2
    echo "oscdump) using it? Then run $0 --no-oscdump and watch it there." >&2
    exit 1
  fi
fi

if [[ " ${fake_args[*]} " == *" --keys "* ]]; then
  echo "== watch what dialwire sends with \`oscdump ${port:-8000}\` in another terminal (or your patch)," >&2
  echo "   and set the LED with \`oscsend 127.0.0.1 7999 /powermate/led f 0.5\`" >&2
fi
status=0
umockdev-wrapper "$fake_knob" "${fake_args[@]}" "$dialwire" "${dialwire_args[@]}" || status=$?
case "$status" in
  0) ;;
  130) echo "== interrupted" >&2; exit 130 ;;
  *) echo "== the run failed (status $status)" >&2; exit "$status" ;;
esac

if [ "$with_oscdump" = 1 ]; then
  sleep 0.2
  echo "== oscdump received:" >&2
  missing=0
  # With --all each knob's addresses have its number: /powermate/1/button.
  for address in /button /rotation /rotation/bounded /rotation/cyclic /rotation/increment \
    /rotation/decrement /button/long /button/double; do
    count=$(awk -v a="$address" '$2 ~ ("^/powermate(/[0-9]+)?" a "$")' "$work/received" | wc -l)
    printf '   %3d  /powermate%s\n' "$count" "$address" >&2
    [ "$count" -gt 0 ] || missing=1
  done
  [ "$missing" = 0 ] || { echo "== some addresses never arrived" >&2; exit 1; }
fi

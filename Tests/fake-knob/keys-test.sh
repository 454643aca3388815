#!/usr/bin/env bash
# Plays the fake knob from the keyboard as a user would: tmux runs
#   umockdev-run.sh dialwire-fake-knob --keys dialwire
# in a terminal, send-keys types, capture-pane reads the screen, and oscdump
# receives what dialwire sends. As root in a network namespace of its own.
#
#   keys-test.sh FAKE_KNOB DIALWIRE UMOCKDEV_RUN OSCDUMP OSCSEND
#
# Exits 0 when every step showed, 1 otherwise, 77 (skipped) without tmux.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 FAKE_KNOB DIALWIRE UMOCKDEV_RUN OSCDUMP OSCSEND" >&2; exit 2; }
fake_knob=$1 dialwire=$2 umockdev_run=$3 oscdump=$4 oscsend=$5

if ! command -v tmux >/dev/null; then
  echo "tmux is not installed (scripts/install-deps.sh --test): skipped"
  exit 77
fi
if [ -z "${KEYS_TEST_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  KEYS_TEST_NETNS=1 exec unshare --net bash "$0" "$@"
fi
[ -n "${KEYS_TEST_NETNS:-}" ] && ip link set lo up

work=$(mktemp -d "${TMPDIR:-/tmp}/dialwire-keys-test.XXXXXX")
tmux=(tmux -L "dialwire-keys-$$" -f /dev/null)
oscdump_pid=
cleanup() {
  "${tmux[@]}" kill-server 2>/dev/null || true
  [ -n "$oscdump_pid" ] && kill "$oscdump_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  echo "--- the terminal:"
  cat "$work/screen" 2>/dev/null || true
  echo "--- oscdump received:"
  cat "$work/osc" 2>/dev/null || true
  exit 1
}

# wait_for WHAT TEST...: retries the test for up to 30 s.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 300; i++)); do
    "${tmux[@]}" capture-pane -p -t keys >"$work/screen" 2>/dev/null || true
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "$what"
}
screen_has() { grep -qF -- "$1" "$work/screen"; }
# The status line is the last line with text on the screen.
status_line_has() { grep -v '^[[:space:]]*$' "$work/screen" | tail -n 1 | grep -qF -- "$1"; }
# osc_count ADDRESS [VALUE]: how many messages oscdump printed with them.
osc_count() { awk -v a="$1" -v v="${2:-}" '$2 == a && (v == "" || $3 == v || $4 == v)' "$work/osc" | wc -l; }
osc_has() { [ "$(osc_count "$@")" -ge "${want:-1}" ]; }

"$oscdump" -L 8000 >"$work/osc" 2>&1 &
oscdump_pid=$!

"${tmux[@]}" new-session -d -s keys -x 120 -y 40 \
  "TMPDIR='$work' '$umockdev_run' '$fake_knob' --keys '$dialwire'; echo \"fake knob exited with status \$?\"; sleep 600"

wait_for "the status line once dialwire has the knob" status_line_has "[ LED not set yet | button up | turned +0"

"${tmux[@]}" send-keys -t keys Right Up +
wait_for "three steps right (Right, Up, +) as rotation 0.03" osc_has /powermate/rotation 0.030000
"${tmux[@]}" send-keys -t keys PageUp
wait_for "Page Up as ten steps at once" osc_has /powermate/rotation 0.130000
"${tmux[@]}" send-keys -t keys Left Down - PageDown
wait_for "Left, Down, - and Page Down back to 0" osc_has /powermate/rotation 0.000000
[ "$(osc_count /powermate/rotation/increment)" -eq 4 ] || fail "4 increments"
[ "$(osc_count /powermate/rotation/decrement)" -eq 4 ] || fail "4 decrements"
wait_for "the turns on the status line" status_line_has "turned +0"

"${tmux[@]}" send-keys -t keys Space
want=1 wait_for "space: a press" osc_has /powermate/button T
want=1 wait_for "space: and a release" osc_has /powermate/button F

"${tmux[@]}" send-keys -t keys h
want=2 wait_for "h: the button held down" osc_has /powermate/button T
wait_for "h: the status line shows it held" status_line_has "button held down"
wait_for "h: held long enough for a long press" osc_has /powermate/button/long
[ "$(osc_count /powermate/button F)" -eq 1 ] || fail "the button stays down while held"
"${tmux[@]}" send-keys -t keys h
want=2 wait_for "h again: let go" osc_has /powermate/button F
wait_for "h again: the status line shows it up" status_line_has "button up"

"$oscsend" 127.0.0.1 7999 /powermate/led f 0.5
wait_for "the LED level on the status line" status_line_has "[ LED 127 of 255 |"
"$oscsend" 127.0.0.1 7999 /powermate/led f 1.0
wait_for "the next LED level on the status line" status_line_has "[ LED 255 of 255 |"

"${tmux[@]}" send-keys -t keys q
wait_for "q: dialwire ends with status 0" screen_has "dialwire exited with status 0"
wait_for "q: the fake knob ends with status 0" screen_has "fake knob exited with status 0"
echo "keyboard mode under tmux: every step showed"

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
# shellcheck source=tmux-session.sh
. "$(dirname "$0")/tmux-session.sh"
enter_network_namespace "$0" "$@"
begin_session

start_oscdump 8000
start_session \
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

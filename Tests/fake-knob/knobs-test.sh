#!/usr/bin/env bash
# The fake knob with two knobs and dialwire's own options, played from the
# keyboard in a real terminal (tmux): tmux runs
#   umockdev-run.sh dialwire-fake-knob --keys --knobs 2 dialwire --all --send 127.0.0.1:9000
# and oscdump receives on 9000. Keys choose the second knob, unplug and replug
# it, refuse and allow its access; dialwire's log records show on the screen.
# Also: the fake knob's usage errors, and --keys without a terminal.
#
#   knobs-test.sh FAKE_KNOB DIALWIRE UMOCKDEV_RUN OSCDUMP
#
# Exits 0 when every step showed, 1 otherwise, 77 (skipped) without tmux.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 FAKE_KNOB DIALWIRE UMOCKDEV_RUN OSCDUMP" >&2; exit 2; }
fake_knob=$1 dialwire=$2 umockdev_run=$3 oscdump=$4

if ! command -v tmux >/dev/null; then
  echo "tmux is not installed (scripts/install-deps.sh --test): skipped"
  exit 77
fi
# shellcheck source=tmux-session.sh
. "$(dirname "$0")/tmux-session.sh"
enter_network_namespace "$0" "$@"
begin_session

# Usage errors and a missing terminal are told, status 2, before any knob.
for args in "--knobs 0 $dialwire" "--knobs 10 $dialwire" "--bogus $dialwire" "--keys"; do
  status=0
  # shellcheck disable=SC2086 # the words of $args
  "$umockdev_run" "$fake_knob" $args >"$work/usage" 2>&1 </dev/null || status=$?
  [ "$status" = 2 ] || { cat "$work/usage"; fail "'$args': status $status, not 2"; }
  grep -q "^usage: " "$work/usage" || { cat "$work/usage"; fail "'$args': no usage line"; }
done
status=0
"$umockdev_run" "$fake_knob" --keys "$dialwire" >"$work/usage" 2>&1 </dev/null || status=$?
[ "$status" = 2 ] || fail "--keys without a terminal: status $status, not 2"
grep -qF -- "--keys reads the keys from a terminal, and standard input is none" "$work/usage" ||
  { cat "$work/usage"; fail "--keys without a terminal: no word of it"; }
grep -qF "umockdev-wrapper" "$work/usage" && { cat "$work/usage"; fail "a wrong hint"; }

start_oscdump 9000
start_session \
  "TMPDIR='$work' '$umockdev_run' '$fake_knob' --keys --knobs 2 '$dialwire' --all --send 127.0.0.1:9000; echo \"fake knob exited with status \$?\"; sleep 600"

wait_for "the status line of knob 1 of 2" status_line_has "| knob 1 of 2 | q quits ]"
wait_for "dialwire's log on the screen: knob 2 used" screen_has "INFO: Using this knob as /powermate/2."

"${tmux[@]}" send-keys -t keys Right
wait_for "knob 1 turned, under /powermate/1" osc_has /powermate/1/rotation 0.010000
"${tmux[@]}" send-keys -t keys 2
wait_for "2 chooses knob 2" status_line_has "| knob 2 of 2 | q quits ]"
"${tmux[@]}" send-keys -t keys Right Right
wait_for "knob 2 turned twice, under /powermate/2" osc_has /powermate/2/rotation 0.020000
[ "$(osc_count /powermate/1/rotation 0.020000)" -eq 0 ] || fail "knob 1 stays where it was"

"${tmux[@]}" send-keys -t keys u
wait_for "u: knob 2 unplugged" status_line_has "| knob 2 of 2, unplugged | q quits ]"
wait_for "u: dialwire lost it" screen_has "INFO: Lost the knob /powermate/2."
"${tmux[@]}" send-keys -t keys Right
wait_for "a turn of an unplugged knob is refused" screen_has "the knob is unplugged: u plugs it in"
"${tmux[@]}" send-keys -t keys u
wait_for "u again: knob 2 back as /powermate/2" screen_count_is 2 "INFO: Using this knob as /powermate/2."

"${tmux[@]}" send-keys -t keys r
wait_for "r: access refused" status_line_has "| knob 2 of 2, access refused | q quits ]"
"${tmux[@]}" send-keys -t keys u u
wait_for "r, u, u: dialwire cannot open it" screen_has "ERROR: Cannot open the PowerMate at"
wait_for "r, u, u: and says so" screen_has "Permission denied. Install dialwire's udev rule"
"${tmux[@]}" send-keys -t keys r
wait_for "r again: allowed, and dialwire takes it" screen_has "as /powermate/2, now that it opened."
"${tmux[@]}" send-keys -t keys Right
want=2 wait_for "knob 2 turns again, its rotation anew after the replug" osc_has /powermate/2/rotation 0.010000

"${tmux[@]}" send-keys -t keys q
wait_for "q: dialwire ends with status 0" screen_has "dialwire exited with status 0"
wait_for "q: the fake knob ends with status 0" screen_has "fake knob exited with status 0"
echo "two knobs and dialwire's options under tmux: every step showed"

# Sourced by the fake knob's tests under tmux: a terminal (tmux) that runs the
# fake knob, oscdump receiving, and the waits that read both.
#
#   begin_session             the work directory $work and the tmux server
#   start_oscdump PORT        oscdump -L PORT into $work/osc
#   start_session COMMAND     runs COMMAND in the terminal (120x40)
#   wait_for WHAT TEST...     retries TEST for up to 30 s, else fails with WHAT
#   screen_has TEXT, status_line_has TEXT, osc_has ADDRESS [VALUE] (want=N)
#
# Expects $oscdump set; as root the caller runs in a network namespace of its
# own (see enter_network_namespace).

# enter_network_namespace "$0" "$@": as root, runs the script again in a
# network namespace of its own, with loopback up.
enter_network_namespace() {
  if [ -z "${KEYS_TEST_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    KEYS_TEST_NETNS=1 exec unshare --net bash "$@"
  fi
  if [ -n "${KEYS_TEST_NETNS:-}" ]; then ip link set lo up; fi
}

# begin_session: the work directory ($work) and the tmux server, both
# removed at exit.
begin_session() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/dialwire-keys-test.XXXXXX")
  tmux=(tmux -L "dialwire-keys-$$" -f /dev/null)
  oscdump_pid=
  trap cleanup EXIT
}
cleanup() {
  "${tmux[@]}" kill-server 2>/dev/null || true
  [ -n "$oscdump_pid" ] && kill "$oscdump_pid" 2>/dev/null || true
  rm -rf "$work"
}

fail() {
  echo "FAILED: $*"
  echo "--- the terminal:"
  cat "$work/screen" 2>/dev/null || true
  echo "--- oscdump received:"
  cat "$work/osc" 2>/dev/null || true
  exit 1
}

start_oscdump() {
  "$oscdump" -L "$1" >"$work/osc" 2>&1 &
  oscdump_pid=$!
}

start_session() {
  "${tmux[@]}" new-session -d -s keys -x 120 -y 40 "$1"
}

# wait_for WHAT TEST...: retries the test for up to 30 s.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 300; i++)); do
    "${tmux[@]}" capture-pane -p -J -S -200 -t keys >"$work/screen" 2>/dev/null || true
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
# screen_count TEXT: how many lines of the screen (and its history) hold TEXT.
screen_count() { grep -cF -- "$1" "$work/screen" || true; }
# screen_count_is N TEXT: whether N lines of the screen (and its history) hold TEXT.
screen_count_is() { [ "$(screen_count "$2")" -ge "$1" ]; }

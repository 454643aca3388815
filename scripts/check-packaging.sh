#!/usr/bin/env bash
# Checks what a user gets from `cmake --install` and from the Debian package:
# the installed file list, the package's contents and dependencies, the manual
# page (groff warnings are errors), the udev rule and the systemd user unit.
#
#   scripts/check-packaging.sh             reuses build/test if configured,
#                                          else configures build/packaging
#   DIALWIRE_PACKAGING_BUILD=dir scripts/check-packaging.sh
#
# Prints one line per check and a summary; exits 1 if any check failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh

build=${DIALWIRE_PACKAGING_BUILD:-}
if [ -z "$build" ]; then
  if [ -f build/test/CMakeCache.txt ]; then build=build/test; else build=build/packaging; fi
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dialwire-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

passed=0
failed=()
log=$work/check.log

# check NAME COMMAND...: runs the command (a function or a program) in a
# subshell with errexit in force, output to the log, and records the result.
# (Started as a background job so that errexit is not switched off, as it would
# be inside an `if`.)
check() {
  local name=$1
  shift
  (
    set -E
    trap 'echo "failed: $BASH_COMMAND"' ERR
    "$@"
  ) >"$log" 2>&1 &
  if wait $!; then
    passed=$((passed + 1))
    printf 'ok    %s\n' "$name"
  else
    failed+=("$name")
    printf 'FAIL  %s\n' "$name"
    tail -n 30 "$log" | sed 's/^/      /'
  fi
}

# not COMMAND...: succeeds when the command fails (unlike `!`, trips errexit).
not() {
  ! "$@"
}

# quiet COMMAND...: succeeds when the command succeeds and prints nothing.
quiet() {
  local out
  out=$("$@" 2>&1) || { printf '%s\n' "$out"; return 1; }
  [ -z "$out" ] || { printf '%s\n' "$out"; return 1; }
}

# same_lines EXPECTED_FILE ACTUAL_FILE: the two sorted lists are equal.
same_lines() {
  diff -u <(sort "$1") <(sort "$2")
}

# --- build -------------------------------------------------------------------
configure_and_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIALWIRE_WERROR=ON \
      -DDIALWIRE_BUILD_TESTS=OFF -DDIALWIRE_BUILD_BENCH=OFF
  else
    cmake "$build"
  fi
  cmake --build "$build" --target dialwire -j "$(nproc)"
}
check "configure and build ($build)" configure_and_build

# --- cmake --install into a staging directory ----------------------------------
stage=$work/stage
prefix=/usr/local
check "cmake --install with DESTDIR" \
  env DESTDIR="$stage" cmake --install "$build" --prefix "$prefix"

cat >"$work/expected-install" <<EOF
$prefix/bin/dialwire
$prefix/lib/systemd/user/dialwire.service
$prefix/lib/udev/rules.d/70-dialwire-powermate.rules
$prefix/share/dialwire/examples/powermate.pd
$prefix/share/dialwire/examples/two-powermates.pd
$prefix/share/man/man1/dialwire.1
EOF
(cd "$stage" 2>/dev/null && find . \( -type f -o -type l \) | sed 's/^\.//') >"$work/installed" || true
check "installed file list" same_lines "$work/expected-install" "$work/installed"

program_runs_here() {
  test -x "$stage$prefix/bin/dialwire"
  ldd "$stage$prefix/bin/dialwire" >"$work/ldd"
  not grep 'not found' "$work/ldd"
}
check "installed program is executable, its libraries resolve" program_runs_here

# --- manual page -----------------------------------------------------------------
man_src=doc/dialwire.1
check "manual page: groff -ww, no warnings" quiet groff -ww -z -man -Tutf8 "$man_src"
man_warnings() {
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -P cat -l "$man_src" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { printf '%s\n' "$warnings"; return 1; }
}
check "manual page: man -l, no warnings" man_warnings
man_renders() {
  local text
  text=$(MANWIDTH=80 man -P cat -l "$man_src" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "OSC MESSAGES SENT" "OSC MESSAGES RECEIVED" \
    LOG "EXIT STATUS" SIGNALS FILES EXAMPLES; do
    grep -qx "$section" <<<"$text" || { echo "section missing: $section"; return 1; }
  done
  for address in /powermate/button /powermate/rotation /powermate/rotation/bounded \
    /powermate/rotation/cyclic /powermate/rotation/increment /powermate/rotation/decrement \
    /powermate/button/long /powermate/button/double /powermate/led /powermate/rotation/reset; do
    grep -q -- "$address " <<<"$text" || { echo "address missing: $address"; return 1; }
  done
  # Every option of the usage text has its entry in OPTIONS.
  local usage
  usage=$("$build/Examples/hid/dialwire" --help)
  for option in $(grep -oE -- '^  -[a-zA-Z], --[a-z]+' <<<"$usage"); do
    grep -qE -- "^       (-[a-zA-Z], )?${option}( |\$)" <<<"$text" ||
      { echo "option missing: $option"; return 1; }
  done
  lexgrog "$man_src" | grep -q 'dialwire - '
}
check "manual page: sections, OSC addresses, whatis entry" man_renders
check "manual page: installed copy is the source" cmp "$man_src" "$stage$prefix/share/man/man1/dialwire.1"

# --- udev rule ----------------------------------------------------------------------
rule=$stage$prefix/lib/udev/rules.d/70-dialwire-powermate.rules

# udev_syntax FILE: every rule is a comma-separated list of KEY[{attr}]OP"value"
# with known keys, match operators only on match keys, assignments only on
# assignment keys, and at least one assignment per rule.
udev_syntax() {
  local file=$1 n=0 line rule_text token key op ok=0
  local match_only='ACTION|DEVPATH|KERNELS?|SUBSYSTEMS?|DRIVERS?|ATTRS|TAGS|CONST|TEST|PROGRAM|RESULT'
  local assign_only='OWNER|GROUP|MODE|SECLABEL|RUN|LABEL|GOTO|IMPORT|OPTIONS'
  local either='NAME|SYMLINK|ATTR|SYSCTL|ENV|TAG'
  local token_re="^(${match_only}|${assign_only}|${either})(\{[^}\"]+\})?(==|!=|\+=|-=|:=|=)\"[^\"]*\"$"
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    rule_text=$line
    local assigns=0
    while [ -n "$rule_text" ]; do
      rule_text=${rule_text#"${rule_text%%[![:space:]]*}"}
      if [[ $rule_text =~ ^([^,\"]*\"[^\"]*\")[[:space:]]*(,(.*))?$ ]]; then
        token=${BASH_REMATCH[1]}
        rule_text=${BASH_REMATCH[3]}
        [ -z "${BASH_REMATCH[2]}" ] && [ -n "$rule_text" ] && { echo "$file:$n: junk after $token"; ok=1; break; }
      else
        echo "$file:$n: cannot read '$rule_text'"
        ok=1
        break
      fi
      if [[ ! $token =~ $token_re ]]; then
        echo "$file:$n: not KEY[{attr}]OP\"value\": $token"
        ok=1
        continue
      fi
      key=${BASH_REMATCH[1]}
      op=${BASH_REMATCH[3]}
      if [[ $op == "==" || $op == "!=" ]]; then
        [[ $key =~ ^(${assign_only})$ ]] && { echo "$file:$n: $key cannot be matched"; ok=1; }
      else
        [[ $key =~ ^(${match_only})$ ]] && { echo "$file:$n: $key cannot be assigned"; ok=1; }
        assigns=$((assigns + 1))
      fi
      if [[ $key =~ ^(ATTRS?|ENV|SYSCTL|CONST|IMPORT|SECLABEL)$ && ! $token =~ \{ ]]; then
        echo "$file:$n: $key needs {name}"
        ok=1
      fi
    done
    [ "$assigns" -gt 0 ] || { echo "$file:$n: rule assigns nothing"; ok=1; }
  done <"$file"
  return $ok
}

udev_checker_rejects_faults() {
  local bad=$work/bad.rules fault
  for fault in 'SUBSYSTEM=="input" KERNEL=="event*", TAG+="uaccess"' \
    'SUBSYSTEM=="input", ATTRS{idVendor}="077d", TAG+="uaccess"' \
    'SUBSYSTEM=="input", ATTRS{idVendor}=="077d, TAG+="uaccess"' \
    'SUBSYSTEM=="input", ATTRS=="077d", TAG+="uaccess"' \
    'SUBSYSTEM=="input", GROUP=="input"' \
    'SUBSYSTEM=="input", TAGG+="uaccess"' \
    'SUBSYSTEM=="input", KERNEL=="event*"'; do
    printf '%s\n' "$fault" >"$bad"
    if udev_syntax "$bad" >/dev/null; then
      echo "accepted: $fault"
      return 1
    fi
  done
}

udev_rule_content() {
  local name number
  name=$(basename "$rule")
  number=${name%%-*}
  [[ $number =~ ^[0-9]+$ ]] && [ "$number" -lt 73 ] || { echo "$name: must sort before 73-seat-late.rules"; return 1; }
  grep -E '^[^#]' "$rule" | grep -F 'SUBSYSTEM=="input"' | grep -F 'KERNEL=="event*"' |
    grep -F 'ATTRS{idVendor}=="077d"' | grep -F 'ATTRS{idProduct}=="0410"' | grep -qF 'TAG+="uaccess"'
}

udev_rule_syntax() {
  udev_syntax "$rule"
  # The commented-out group alternative must work once uncommented.
  sed -n 's/^#\(SUBSYSTEM==.*\)$/\1/p' "$rule" >"$work/alternative.rules"
  [ -s "$work/alternative.rules" ] || { echo "no group-based alternative in $rule"; return 1; }
  grep -q 'GROUP=' "$work/alternative.rules" && grep -q 'MODE="0660"' "$work/alternative.rules"
  udev_syntax "$work/alternative.rules"
}

check "udev rule: numbered below 73, uaccess on the PowerMate's event node" udev_rule_content
check "udev rule: syntax checker rejects broken rules" udev_checker_rejects_faults
check "udev rule: syntax (rule and its group alternative)" udev_rule_syntax
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  check "udev rule: udevadm verify" udevadm verify --resolve-names=never "$rule"
else
  printf 'skip  udev rule: udevadm verify (udevadm missing or older than 253: the syntax check stands in)\n'
fi

# --- systemd user unit ------------------------------------------------------------
unit=$stage$prefix/lib/systemd/user/dialwire.service
unit_content() {
  grep -qx "ExecStart=$prefix/bin/dialwire \$DIALWIRE_OPTIONS" "$unit"
  grep -qx 'EnvironmentFile=-%E/dialwire/options' "$unit"
  grep -qx 'RestartPreventExitStatus=2' "$unit"
  grep -qx 'Restart=on-failure' "$unit"
  grep -qx 'KillSignal=SIGINT' "$unit"
  grep -qx 'WantedBy=default.target' "$unit"
  not grep -Eq '^(User|Group)=' "$unit"
}
check "systemd unit: runs the installed program, restarts on failure, stops with SIGINT" unit_content
if command -v systemd-analyze >/dev/null; then
  # verify resolves ExecStart on this machine: point it at the staged program.
  mkdir -p "$work/unit"
  sed "s|^ExecStart=$prefix|ExecStart=$stage$prefix|" "$unit" >"$work/unit/dialwire.service"
  check "systemd unit: systemd-analyze verify, no complaints" \
    quiet systemd-analyze verify --man=no "$work/unit/dialwire.service"
else
  printf 'skip  systemd unit: systemd-analyze not installed\n'
fi

# --- launchd agent (installed on macOS; checked everywhere) -------------------
plist_template=dist/launchd/org.dialwire.dialwire.plist.in
plist_content() {
  sed -e 's|@DIALWIRE_INSTALL_BINDIR@|/usr/local/bin|g' -e 's|@DIALWIRE_INSTALL_DATADIR@|/usr/local/share|g' \
    "$plist_template" >"$work/agent.plist"
  not grep -q '@[A-Z_]*@' "$work/agent.plist"
  if command -v plutil >/dev/null; then plutil -lint "$work/agent.plist"; fi
  if command -v xmllint >/dev/null; then xmllint --noout "$work/agent.plist"; fi
  tr -d ' \n' <"$work/agent.plist" >"$work/agent.flat"
  grep -qF '<key>Label</key><string>org.dialwire.dialwire</string>' "$work/agent.flat"
  grep -qF '<key>ProgramArguments</key><array><string>/usr/local/bin/dialwire</string></array>' "$work/agent.flat"
  grep -qF '<key>RunAtLoad</key><true/>' "$work/agent.flat"
  grep -qF '<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>' "$work/agent.flat"
}
check "launchd agent: well-formed, starts at login, restarts after a failure" plist_content

# --- Debian package ----------------------------------------------------------------------
packages=$work/packages
check "cpack -G DEB" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$packages"
deb=$(find "$packages" -maxdepth 1 -name 'dialwire_*.deb' 2>/dev/null | head -1)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)

deb_control() {
  [ -n "$deb" ] || { echo "no dialwire_*.deb made"; return 1; }
  [ "$(basename "$deb")" = "dialwire_${version}_${arch}.deb" ]
  local field
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = dialwire ]
  [ "$(field Version)" = "$version" ]
  [ "$(field Architecture)" = "$arch" ]
  [ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ]
  dpkg-deb -I "$deb" postinst >/dev/null
  dpkg-deb -I "$deb" postrm >/dev/null
}
check "package: name, version, architecture, maintainer scripts (dpkg-deb -I)" deb_control

deb_contents() {
  [ -n "$deb" ] || return 1
  dpkg-deb -c "$deb" >"$work/contents"
  awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$work/contents" >"$work/packaged"
  sed "s|^$prefix/|/usr/|" "$work/expected-install" >"$work/expected-deb"
  same_lines "$work/expected-deb" "$work/packaged"
  grep -E ' \./usr/bin/dialwire$' "$work/contents" | grep -q '^-rwxr-xr-x root/root'
  grep -v '^d' "$work/contents" | grep -v ' \./usr/bin/dialwire$' >"$work/data-files"
  not grep -v '^-rw-r--r-- root/root' "$work/data-files"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/user/dialwire.service |
    grep -qx 'ExecStart=/usr/bin/dialwire $DIALWIRE_OPTIONS'
}
check "package: files, owners and modes (dpkg-deb -c)" deb_contents

# Every library the program needs is provided by a package in Depends, and no
# development or sanitizer package is.
deb_depends() {
  [ -n "$deb" ] || return 1
  local depends names lib path pkg status=0
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')
  for pkg in libudev1 libevdev2 liboscpack1 libboost-thread libc6 libstdc++6; do
    grep -qF -- "$pkg" <<<"$names" || { echo "missing in Depends: $pkg"; status=1; }
  done
  if grep -Eq -- '-dev\b|libasan|libubsan|libtsan' <<<"$depends"; then
    echo "unwanted dependency"
    status=1
  fi
  dpkg-deb -x "$deb" "$work/unpacked"
  for lib in $(objdump -p "$work/unpacked/usr/bin/dialwire" | awk '$1 == "NEEDED" { print $2 }'); do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !p { p = $NF } END { print p }')
    [ -n "$path" ] || { echo "$lib: not found on this machine"; status=1; continue; }
    pkg=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1) ||
      pkg=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$pkg" ] || { echo "$lib: no package owns $path"; status=1; continue; }
    grep -qxF -- "$pkg" <<<"$names" || { echo "$lib ($pkg) not in Depends"; status=1; }
  done
  return $status
}
check "package: dependencies cover every library the program needs" deb_depends

# apt resolves the package on an empty system: all it needs is in the archive.
if compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  : >"$work/empty-status"
  check "package: apt-get resolves it on a fresh system (simulated)" \
    apt-get -s -o Dir::State::status="$work/empty-status" install "$deb"
else
  printf 'skip  package: apt-get simulation (no package lists; run apt-get update)\n'
fi

# --- summary ----------------------------------------------------------------------
echo
if [ ${#failed[@]} -eq 0 ]; then
  echo "check-packaging: all $passed checks passed"
else
  echo "check-packaging: ${#failed[@]} of $((passed + ${#failed[@]})) checks failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi

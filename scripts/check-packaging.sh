#!/usr/bin/env bash
# Checks what a user gets from `cmake --install` and from the Debian package:
# the installed file list, the manual page (groff warnings are errors), the
# udev rule and the systemd user unit; then builds the package from debian/
# with dpkg-buildpackage, runs lintian --pedantic on it (no error, no warning),
# checks its contents, flags and dependencies, and installs it into a clean
# Debian 12 root (debootstrap) and starts dialwire there.
#
#   scripts/check-packaging.sh             reuses build/test if configured,
#                                          else configures build/packaging
#   DIALWIRE_PACKAGING_BUILD=dir scripts/check-packaging.sh
#
# Prints one line per check and a summary; exits 1 if any check failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh --test

build=${DIALWIRE_PACKAGING_BUILD:-}
if [ -z "$build" ]; then
  if [ -f build/test/CMakeCache.txt ]; then build=build/test; else build=build/packaging; fi
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dialwire-packaging.XXXXXX")
trap 'umount "$work/root/proc" 2>/dev/null || true; rm -rf --one-file-system "$work"' EXIT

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
$prefix/share/dialwire/examples/powermate.scd
$prefix/share/dialwire/examples/options
$prefix/share/man/man1/dialwire.1
$prefix/share/metainfo/org.dialwire.dialwire.metainfo.xml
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
  grep -q 'GROUP=' "$work/alternative.rules"
  grep -q 'MODE="0660"' "$work/alternative.rules"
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

# The restarts stop: the burst of starts fits in the interval at RestartSec
# apart, so a dialwire that cannot bind gives up instead of retrying forever.
unit_start_limit() {
  local interval burst restart
  interval=$(sed -n 's/^StartLimitIntervalSec=//p' "$unit")
  burst=$(sed -n 's/^StartLimitBurst=//p' "$unit")
  restart=$(sed -n 's/^RestartSec=//p' "$unit")
  echo "StartLimitIntervalSec=$interval StartLimitBurst=$burst RestartSec=$restart"
  [[ $interval =~ ^[0-9]+$ && $burst =~ ^[0-9]+$ && $restart =~ ^[0-9]+$ ]]
  [ "$burst" -ge 2 ]
  [ $(((burst - 1) * restart)) -lt "$interval" ]
  # In [Unit], where systemd reads them.
  sed -n '/^\[Unit\]/,/^\[/p' "$unit" | grep -q '^StartLimitBurst='
}
check "systemd unit: a start limit that a restart loop reaches" unit_start_limit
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
# Built with dpkg-buildpackage from a clean copy of the source: the files git
# tracks, plus new ones it does not ignore, as they are in the work tree.
src=$work/src/dialwire
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
deb=$work/src/dialwire_${version}_${arch}.deb
changes=$work/src/dialwire_${version}_${arch}.changes
unpacked=$work/unpacked # the package's files, for the checks below

build_package() {
  mkdir -p "$src"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
    xargs -0 cp --parents -t "$src"
  (cd "$src" && dpkg-buildpackage -us -uc -b)
  dpkg-deb -x "$deb" "$unpacked"
}
check "dpkg-buildpackage -us -uc -b (clean copy of the source)" build_package
if [ ! -f "$deb" ]; then
  echo "      (the package checks below need the package)"
fi

lintian_clean() {
  [ -f "$changes" ] || return 1
  lintian --pedantic --display-experimental "$changes" >"$work/lintian" 2>&1 || true
  grep -v 'running with root privileges is not recommended' "$work/lintian" >"$work/lintian.shown" || true
  not grep -Eq '^[EW]: ' "$work/lintian.shown"
}
check "lintian --pedantic: no error, no warning" lintian_clean
if [ -f "$work/lintian.shown" ]; then
  if [ -s "$work/lintian.shown" ]; then sed 's/^/      lintian: /' "$work/lintian.shown"; else echo "      lintian: (nothing to report)"; fi
fi

deb_control() {
  [ -f "$deb" ] || return 1
  local field
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = dialwire ]
  [ "$(field Version)" = "$version" ]
  [ "$(field Architecture)" = "$arch" ]
  [ "$(field Maintainer)" = "$(sed -n 's/^Maintainer: *//p' debian/control)" ]
  [ -n "$(field Description)" ]
  dpkg-deb -I "$deb" postinst >/dev/null
  dpkg-deb -I "$deb" postrm >/dev/null
}
check "package: name, version, architecture, maintainer, maintainer scripts (dpkg-deb -I)" deb_control

# The Maintainer field is a setting: DIALWIRE_MAINTAINER, read by debian/rules.
maintainer_setting() {
  [ -f "$deb" ] || return 1
  local m='Jane Doe <jane@example.org>' alt=$work/alt
  mkdir -p "$alt"
  (
    cd "$src"
    DIALWIRE_MAINTAINER=$m fakeroot debian/rules override_dh_gencontrol
    fakeroot dh_builddeb --destdir="$alt"
    fakeroot debian/rules override_dh_gencontrol # back to the default
  ) >/dev/null
  dpkg-deb -f "$alt/$(basename "$deb")" Maintainer | grep -qxF "$m"
}
check "package: DIALWIRE_MAINTAINER sets the Maintainer field" maintainer_setting

deb_contents() {
  [ -f "$deb" ] || return 1
  local doc=/usr/share/doc/dialwire
  cat >"$work/expected-deb" <<EOT
/lib/udev/rules.d/70-dialwire-powermate.rules
/usr/bin/dialwire
/usr/lib/systemd/user/dialwire.service
/usr/share/metainfo/org.dialwire.dialwire.metainfo.xml
/usr/share/man/man1/dialwire.1.gz
$doc/README.md
$doc/changelog.gz
$doc/copyright
$doc/examples/powermate.pd
$doc/examples/two-powermates.pd
$doc/examples/powermate.scd
$doc/examples/options
EOT
  dpkg-deb -c "$deb" >"$work/contents"
  awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$work/contents" >"$work/packaged"
  same_lines "$work/expected-deb" "$work/packaged"
  grep -E ' \./usr/bin/dialwire$' "$work/contents" | grep -q '^-rwxr-xr-x root/root'
  grep -v '^d' "$work/contents" | grep -v ' \./usr/bin/dialwire$' >"$work/data-files"
  not grep -v '^-rw-r--r-- root/root' "$work/data-files"
  grep -qx 'ExecStart=/usr/bin/dialwire $DIALWIRE_OPTIONS' "$unpacked/usr/lib/systemd/user/dialwire.service"
  gzip -dc "$unpacked/usr/share/man/man1/dialwire.1.gz" | cmp - "$man_src"
  grep -q '^License: Expat' "$unpacked$doc/copyright"
}
check "package: files, owners and modes (dpkg-deb -c), man page compressed" deb_contents

# The installed README is the package's own: every file it links to is
# installed next to it, and it names no script of the source tree.
deb_readme_links() {
  local doc=$unpacked/usr/share/doc/dialwire target
  cmp "$doc/README.md" dist/package/README.md
  grep -o '](\([^)]*\))' "$doc/README.md" | sed 's/^](//; s/)$//' >"$work/links"
  [ -s "$work/links" ]
  while read -r target; do
    case "$target" in http*://*) continue ;; esac
    [ -e "$doc/$target" ] || { echo "README.md links to $target, which is not installed"; return 1; }
  done <"$work/links"
  not grep -n 'scripts/' "$doc/README.md"
}
check "package: the README links only to installed files" deb_readme_links

# The hardening flags took: PIE, full RELRO (bind now), the stack protector,
# fortified functions.
deb_hardening() {
  [ -f "$deb" ] || return 1
  readelf -hldW --dyn-syms "$unpacked/usr/bin/dialwire" >"$work/readelf"
  grep -q 'Type: *DYN' "$work/readelf"
  grep -q GNU_RELRO "$work/readelf"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' "$work/readelf"
  grep -q __stack_chk_fail "$work/readelf"
  grep -q '__[a-z]*_chk@' "$work/readelf"
  # CMake took the distribution's flags with every hardening feature on.
  local cache flag
  cache=$(cat "$src/obj-"*/CMakeCache.txt)
  for flag in $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS) \
    $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS); do
    grep -qF -- "$flag" <<<"$cache" || { echo "not in the build's flags: $flag"; return 1; }
  done
}
check "package: built hardened (PIE, RELRO, bind now, stack protector, fortify, +all flags)" deb_hardening

# Every library the program needs is provided by a package in Depends, and no
# development or sanitizer package is.
deb_depends() {
  [ -f "$deb" ] || return 1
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
  for lib in $(objdump -p "$unpacked/usr/bin/dialwire" | awk '$1 == "NEEDED" { print $2 }'); do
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

# Build-Depends holds what building needs and nothing of the test set.
build_depends_lean() {
  local bd
  bd=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' debian/control | sed '$d')
  echo "$bd"
  not grep -Eq 'gtest|gmock|benchmark|umockdev|liblo|clang|valgrind|lintian' <<<"$bd"
  (cd "$src" && dpkg-checkbuilddeps)
}
check "package: Build-Depends are the build set only, and met" build_depends_lean

# The maintainer scripts call udevadm only when udevd runs (its control socket
# exists), and print nothing either way. Run in a mount namespace of their
# own, with a tmpfs on /run and a udevadm that logs its arguments.
maintainer_scripts_udev() {
  local fake=$work/fake-udevadm
  mkdir -p "$fake"
  printf '#!/bin/sh\necho "udevadm $*" >>%s\n' "$work/udevadm.calls" >"$fake/udevadm"
  chmod +x "$fake/udevadm"
  local state script
  for state in none file socket; do
    for script in postinst:configure postrm:remove; do
      rm -f "$work/udevadm.calls"
      local out
      out=$(unshare --mount sh -c '
        set -e
        mount -t tmpfs tmpfs /run && mkdir /run/udev
        case "$1" in
          file) : >/run/udev/control ;;
          socket) perl -MSocket -e "socket(S, PF_UNIX, SOCK_STREAM, 0) && bind(S, pack_sockaddr_un(q(/run/udev/control))) or die" ;;
        esac
        PATH="$2:$PATH" sh "debian/dialwire.${3%%:*}" "${3#*:}"
      ' sh "$state" "$fake" "$script" 2>&1)
      [ -z "$out" ] || { echo "$script ($state): printed: $out"; return 1; }
      if [ "$state" = socket ]; then
        grep -q 'udevadm control --reload-rules' "$work/udevadm.calls" ||
          { echo "$script: udevd runs, yet no reload"; return 1; }
        # The knob already plugged in gets the new rule.
        [ "$script" != postinst:configure ] ||
          grep -q 'udevadm trigger --action=change' "$work/udevadm.calls"
      else
        not test -e "$work/udevadm.calls" || { echo "$script ($state): called $(cat "$work/udevadm.calls")"; return 1; }
      fi
    done
  done
}
check "package: maintainer scripts reload udev only when udevd runs, silently" maintainer_scripts_udev

# apt resolves the package on an empty system: all it needs is in the archive.
if compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  : >"$work/empty-status"
  check "package: apt-get resolves it on a fresh system (simulated)" \
    apt-get -s -o Dir::State::status="$work/empty-status" install "$deb"
else
  printf 'skip  package: apt-get simulation (no package lists; run apt-get update)\n'
fi

# --- the package in a clean Debian 12 root --------------------------------------
# debootstrap makes a minimal bookworm root (its downloads are kept in
# build/debootstrap-cache); apt installs the package there with what it
# depends on, and dialwire starts, binds its ports and ends on SIGINT. It runs
# in a network namespace of its own, so a dialwire on this machine is left alone.
mirror=${DIALWIRE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
chroot_root=$work/root
in_clean_root() {
  [ -f "$deb" ] || return 1
  local cache=$root/build/debootstrap-cache
  mkdir -p "$cache"
  debootstrap --variant=minbase --cache-dir="$cache" bookworm "$chroot_root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; return 1; }
  cp "$deb" "$chroot_root/tmp/"
  mount -t proc proc "$chroot_root/proc"
  chroot "$chroot_root" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "/tmp/$(basename "$deb")" \
    >"$work/chroot-install.log" 2>&1 || { tail -n 20 "$work/chroot-install.log"; return 1; }
  # The maintainer scripts print nothing of udev where udevd does not run.
  not grep -i 'udev' "$work/chroot-install.log"
  chroot "$chroot_root" dpkg -s dialwire | grep -qx 'Status: install ok installed'
  # Enabled for no one: no user's session starts it unless they ask.
  [ -z "$(find "$chroot_root/etc/systemd/user" -name 'dialwire.service' 2>/dev/null)" ]
  unshare --net sh -c '
    ip link set lo up
    exec chroot "$1" timeout --preserve-status -s INT 3 dialwire' sh "$chroot_root" >"$work/run.out" 2>"$work/run.err"
  cat "$work/run.out" "$work/run.err"
  grep -qF 'Ready to output on port 8000, listen on port: 7999.' "$work/run.out" "$work/run.err"
  grep -qF 'Exit.' "$work/run.out" "$work/run.err"
}
if command -v debootstrap >/dev/null && [ "$(id -u)" -eq 0 ]; then
  check "package: installs into a clean Debian 12 root (debootstrap), dialwire starts and stops" in_clean_root
else
  printf 'skip  package: clean-root install (needs root and debootstrap)\n'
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

#!/usr/bin/env bash
# Installs what Dialwire needs on Debian 12 (bookworm), as Debian packages.
#
#   scripts/install-deps.sh          building and running: the compiler, CMake,
#                                    Boost (Beast too), oscpack, libudev,
#                                    libevdev, nlohmann-json
#   scripts/install-deps.sh --try    adds what trying it without a knob needs
#                                    (scripts/try-without-knob.sh: umockdev,
#                                    liblo-tools' oscdump and oscsend)
#   scripts/install-deps.sh --test   adds what the tests, benchmarks, fuzzing
#                                    and packaging checks need (GoogleTest,
#                                    umockdev, liblo-tools, clang, valgrind,
#                                    debhelper, lintian, debootstrap, tmux,
#                                    Chromium, Firefox, Node.js, npm, ...)
#
# A no-op when every package is present. Uses apt-get as root, sudo otherwise,
# and waits for the package manager's lock when another install holds it.
set -euo pipefail

usage() { echo "usage: $0 [--try | --test]" >&2; exit 2; }
with_test=0
with_try=0
case "${1:-}" in
  "") ;;
  --try) with_try=1 ;;
  --test) with_test=1 with_try=1 ;;
  *) usage ;;
esac
[ $# -le 1 ] || usage

# Building and running (the same set as debian/control's Build-Depends).
packages=(
  build-essential cmake pkgconf
  libboost-dev libboost-thread-dev libboost-chrono-dev libboost-date-time-dev
  liboscpack-dev libudev-dev libevdev-dev
  nlohmann-json3-dev                             # the OSCQuery server's JSON
  libavahi-client-dev                            # the Zeroconf announcement
)
if [ "$with_try" = 1 ]; then
  packages+=(
    umockdev libumockdev-dev                     # the faked knob
    liblo-tools                                  # oscsend and oscdump
  )
fi
if [ "$with_test" = 1 ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev   # the test suite and bench/
    python3-websockets curl                      # the OSCQuery server's clients
    puredata-core                                # Pd vanilla, for the [oscparse] test
    tmux                                         # the keyboard mode's test
    libfaketime                                  # a step of the wall clock, for --max-rate
    clang libclang-rt-14-dev                     # fuzz/run.sh: libFuzzer, sanitizer runtimes
    valgrind strace                              # bench/run-all.sh: callgrind, syscalls
    git                                          # check-packaging.sh: git ls-files
    # scripts/check-packaging.sh
    groff-base man-db systemd libxml2-utils debhelper lintian debootstrap fakeroot iproute2
    # the Zeroconf tests: an Avahi daemon and a D-Bus bus of their own,
    # avahi-browse, the dns_sd announcer over Avahi's Bonjour compatibility
    # library, python-zeroconf as an mDNS host independent of Avahi
    avahi-daemon avahi-utils dbus-daemon libavahi-compat-libdnssd-dev python3-zeroconf
    # Tests/browser: the page in Chromium and Firefox, driven from Node.js
    chromium firefox-esr nodejs
  )
  # Debian's npm, unless npm came with a Node.js from elsewhere (whose
  # nodejs package then conflicts with Debian's npm).
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# Wait up to 10 minutes for another apt or dpkg run to finish.
lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock[@]}" update -qq
# Through env: sudo would drop an exported DEBIAN_FRONTEND.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"

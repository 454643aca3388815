#!/usr/bin/env bash
# Installs what Dialwire needs on Debian 12 (bookworm), as Debian packages.
#
#   scripts/install-deps.sh          building and running: the compiler, CMake,
#                                    Boost, oscpack, libudev, libevdev
#   scripts/install-deps.sh --test   adds what the tests, benchmarks, fuzzing
#                                    and packaging checks need (GoogleTest,
#                                    umockdev, liblo-tools, clang, valgrind,
#                                    debhelper, lintian, debootstrap, tmux, ...)
#
# A no-op when every package is present. Uses apt-get as root, sudo otherwise,
# and waits for the package manager's lock when another install holds it.
set -euo pipefail

usage() { echo "usage: $0 [--test]" >&2; exit 2; }
with_test=0
case "${1:-}" in
  "") ;;
  --test) with_test=1 ;;
  *) usage ;;
esac
[ $# -le 1 ] || usage

# Building and running (the same set as debian/control's Build-Depends).
packages=(
  build-essential cmake pkgconf
  libboost-dev libboost-thread-dev libboost-chrono-dev libboost-date-time-dev
  liboscpack-dev libudev-dev libevdev-dev
)
if [ "$with_test" = 1 ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev   # the test suite and bench/
    umockdev libumockdev-dev                     # the faked knob
    liblo-tools                                  # oscsend and oscdump
    puredata-core                                # Pd vanilla, for the [oscparse] test
    tmux                                         # the keyboard mode's test
    clang libclang-rt-14-dev                     # fuzz/run.sh: libFuzzer, sanitizer runtimes
    valgrind strace                              # bench/run-all.sh: callgrind, syscalls
    git                                          # check-packaging.sh: git ls-files
    # scripts/check-packaging.sh
    groff-base man-db systemd libxml2-utils debhelper lintian debootstrap fakeroot iproute2
  )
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

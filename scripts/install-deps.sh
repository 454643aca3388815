#!/usr/bin/env bash
# Installs everything Dialwire needs to build and test on Debian 12 (bookworm).
# A no-op when every package is present. Uses apt-get as root, sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang
  libclang-rt-14-dev   # libFuzzer and the sanitizer runtimes for clang (fuzz/run.sh)
  libboost-dev libboost-thread-dev libboost-chrono-dev libboost-date-time-dev libboost-system-dev
  liboscpack-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libudev-dev libevdev-dev umockdev libumockdev-dev
  liblo-tools
  groff-base man-db systemd libxml2-utils   # scripts/check-packaging.sh
  valgrind             # bench/run-all.sh counts instructions per frame with callgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

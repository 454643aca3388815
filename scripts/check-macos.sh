#!/usr/bin/env bash
# Compiles the macOS sources against Apple's published headers with the
# shared checker (it lives beside the project, not in it), adding the
# third-party headers a macOS build takes from elsewhere:
#
#   scripts/check-macos.sh [FILE...]      the backend, or the FILEs given
#   scripts/check-macos.sh --mac-build    every file a macOS build compiles
#
# The arguments go to the checker as they are. DIALWIRE_MACOS_CHECK names the
# checker; by default ../shared/macos-sdk/check, then
# /work/shared/macos-sdk/check. Exits 2, saying so, when there is none.
#
# - nlohmann/json.hpp (the OSCQuery server): Homebrew's nlohmann-json on a
#   Mac, Debian's here; only its directory is linked in, so that nothing
#   else of /usr/include can shadow the SDK.
# - dns_sd.h (the Zeroconf announcer): part of the macOS SDK but not of the
#   checker's sysroot. Avahi's Bonjour compatibility header
#   (libavahi-compat-libdnssd-dev) declares the same interface as Apple's, so
#   the announcer is checked against that; its directory holds nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
check=${DIALWIRE_MACOS_CHECK:-../shared/macos-sdk/check}
[ -x "$check" ] || check=/work/shared/macos-sdk/check
if [ ! -x "$check" ]; then
  echo "macOS header check skipped: no checker at ../shared/macos-sdk/check" >&2
  exit 2
fi
dnssd=/usr/include/avahi-compat-libdns_sd
for header in /usr/include/nlohmann/json.hpp "$dnssd/dns_sd.h"; do
  [ -f "$header" ] || { echo "missing $header (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
extra=$(mktemp -d)
trap 'rm -rf "$extra"' EXIT
ln -s /usr/include/nlohmann "$extra/nlohmann"
MACOS_CHECK_FLAGS="-DDIALWIRE_VERSION=\"1.0\" -idirafter $extra -idirafter $dnssd" \
  "$check" "$@"

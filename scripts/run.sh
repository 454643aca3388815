#!/usr/bin/env bash
# Builds dialwire (release build in build/release) and runs it, installing
# what is missing first. Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
  -DDIALWIRE_BUILD_TESTS=OFF -DDIALWIRE_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target dialwire
exec build/release/Examples/hid/dialwire "$@"

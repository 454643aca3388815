#!/usr/bin/env bash
# Builds dialwire and runs it, installing what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "run.sh: the dialwire tool is not built yet" >&2
exit 1

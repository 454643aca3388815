#!/usr/bin/env bash
# The page's tests under node's test runner, for CTest.
#
#   run-tests.sh install NODE_DIR      npm ci in NODE_DIR (package.json and
#                                      package-lock.json copied there), unless
#                                      the same lock is installed already
#   run-tests.sh test NODE_DIR FILES   node --test FILES, with NODE_DIR's
#                                      node_modules; as root in a network
#                                      namespace of its own (loopback only)
set -euo pipefail

mode="$1"
node_dir="$2"
shift 2

case "$mode" in
  install)
    stamp="$node_dir/node_modules/.dialwire-installed-lock"
    if cmp -s "$node_dir/package-lock.json" "$stamp"; then
      echo "npm packages already installed in $node_dir"
      exit 0
    fi
    npm ci --prefix "$node_dir" --no-audit --no-fund --prefer-offline
    cp "$node_dir/package-lock.json" "$stamp"
    ;;
  test)
    export NODE_PATH="$node_dir/node_modules"
    if [ "$(id -u)" -eq 0 ] && [ -z "${DIALWIRE_PAGE_ISOLATED:-}" ]; then
      export DIALWIRE_PAGE_ISOLATED=1
      exec unshare --net -- "$0" "$mode" "$node_dir" "$@"
    fi
    if [ -n "${DIALWIRE_PAGE_ISOLATED:-}" ]; then
      ip link set lo up
    fi
    exec node --test "$@"
    ;;
  *)
    echo "usage: $0 install NODE_DIR | test NODE_DIR FILES..." >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Builds Dialwire and runs every test, installing what is missing first.
#
#   scripts/test.sh                          warnings as errors, plain build
#   scripts/test.sh --sanitize address,undefined
#   scripts/test.sh --sanitize thread
#   scripts/test.sh --asio-no-deprecated     the tool and its libraries only, hiding what
#                                            current Boost removed (no tests run)
#   scripts/test.sh --sanitize thread --asio-no-deprecated
#                                            both: everything built hiding those names,
#                                            and the suite run (what CI does)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
no_deprecated=OFF
build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --asio-no-deprecated) no_deprecated=ON; build_only=1; shift ;;
    *) echo "usage: $0 [--sanitize address,undefined|thread] [--asio-no-deprecated]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh --test

dir=build/test
[ -n "$sanitize" ] && dir="build/test-${sanitize//,/-}"
[ "$no_deprecated" = ON ] && dir="$dir-asio-no-deprecated"
[ "$no_deprecated" = ON ] && [ -n "$sanitize" ] && build_only=0
jobs=$(nproc)

# Line tables (-g1) are all a failing test's backtrace and the sanitizers'
# reports need. The sanitizer trees optimise less: -Og under address and
# undefined (a third of -O2 -g's compile time), -O1 under thread, whose
# instrumented loads make -Og's tests slow (half). To debug, configure a tree
# of your own with -g.
opt="-O2 -g1 -DNDEBUG"
[ -n "$sanitize" ] && opt="-O1 -g1 -DNDEBUG"
[ "$sanitize" = address,undefined ] && opt="-Og -g1 -DNDEBUG"

# The benchmarks are compiled in the plain tree only (they run from
# bench/run-all.sh, never in ctest); the Asio check alone compiles the tool
# and its libraries, which is where Asio is used, and with --sanitize the
# whole suite.
bench=OFF
tests=ON
[ -z "$sanitize" ] && [ "$no_deprecated" = OFF ] && bench=ON
[ "$build_only" = 1 ] && tests=OFF
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIALWIRE_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
  -DDIALWIRE_SANITIZE="$sanitize" -DDIALWIRE_ASIO_NO_DEPRECATED="$no_deprecated" \
  -DDIALWIRE_BUILD_TESTS="$tests" -DDIALWIRE_BUILD_BENCH="$bench" >/dev/null
cmake --build "$dir" -j "$jobs"
[ "$build_only" = 1 ] && { echo "build with BOOST_ASIO_NO_DEPRECATED: ok"; exit 0; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
# Most tests wait on sockets, timers, daemons and child processes more than
# they compute: two jobs more than cores keep the cores busy.
ctest --test-dir "$dir" --output-on-failure -j "$((jobs + 2))"

#!/bin/sh
# Runs a program under umockdev's preload (umockdev-wrapper), for tests.
# The preload comes before the sanitizer runtimes in the library list, which
# AddressSanitizer accepts only when told so; ThreadSanitizer gets the
# suppressions for the uninstrumented GLib and umockdev.
here=$(cd "$(dirname "$0")" && pwd)
ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
TSAN_OPTIONS="suppressions=$here/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export ASAN_OPTIONS TSAN_OPTIONS
exec umockdev-wrapper "$@"

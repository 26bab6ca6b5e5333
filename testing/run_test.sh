#!/usr/bin/env bash
# Runs one test command for CTest (the test binaries' launcher) and passes its
# output and exit status through unchanged, with one exception: when
# LeakSanitizer's own tracer crashed at process exit after the tests had
# passed, which says nothing about the code under test, the command runs once
# more and its second result stands.
#
# The command runs with the parent-death signal set, so that when CTest kills
# this launcher at a time-out, the test process goes with it.
set -u

# GCC 12's sanitizer runtime takes a dynamic TLS block that happens to start
# 16 bytes into a page for an old glibc's block header and reads a bogus range
# from before it, which crashes LeakSanitizer's tracer at exit now and then in
# processes that load libraries. Without the __tls_get_addr interception the
# blocks are still found as the heap blocks they are. The setting passes on to
# every process a test starts; settings of the caller's come after and win.
ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export ASAN_OPTIONS

# A test that starts itself again in a process of its own does so through
# this launcher as well.
Q4700_TEST_LAUNCHER=$(readlink -f "$0")
export Q4700_TEST_LAUNCHER

out=$(mktemp "${TMPDIR:-/tmp}/q4700_run_test.XXXXXX.out") || exit 125
err=$(mktemp "${TMPDIR:-/tmp}/q4700_run_test.XXXXXX.err") || { rm -f "$out"; exit 125; }
trap 'rm -f "$out" "$err"' EXIT

setpriv --pdeathsig KILL -- "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2

tracer_crash() {
  grep -qF 'Tracer caught signal 11' "$err" "$out" &&
    grep -qF 'LeakSanitizer has encountered a fatal error' "$err" "$out" &&
    grep -qF '[  PASSED  ]' "$out" &&
    ! grep -qF '[  FAILED  ]' "$out"
}

if [ "$status" -ne 0 ] && tracer_crash; then
  echo "run_test.sh: LeakSanitizer's tracer crashed at exit after the tests passed; running them once more" >&2
  rm -f "$out" "$err"
  trap - EXIT
  exec setpriv --pdeathsig KILL -- "$@"
fi

# A test killed by a signal is reported as killed by it, as without the
# launcher.
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  rm -f "$out" "$err"
  trap - EXIT
  sig=$((status - 128))
  trap - "$sig" 2>/dev/null
  ulimit -c 0
  kill -s "$sig" $$
fi
exit "$status"

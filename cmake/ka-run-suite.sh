#!/bin/sh
# Runs one GoogleTest suite for ctest: the executable and its filter are the
# arguments. The output passes through as it comes (a suite stopped by its
# time-out still shows how far it got); the exit status is the suite's, but
# 77 (skipped) when a test skipped and none failed.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
{ "$@" 2>&1; echo "$?" > "$dir/rc"; } | tee "$dir/log"
rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
if [ "$rc" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$dir/log"; then
  exit 77
fi
exit "$rc"

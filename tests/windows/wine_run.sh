#!/bin/sh
# wine_run.sh WINE PROGRAM [ARGUMENT...]
#
# Runs a test program of the Windows build under wine, as the build's emulator. Wine now
# and then ends a program it has only just started, before the program has written a
# byte: exit status 1, or SIGQUIT or SIGKILL. A test program that has run always writes
# (GoogleTest's first line, or its list of tests), so such a run is made again, twice at
# most, and said on standard error. The program's two streams wait in files until it ends.
wine=$1
shift
dir=$(mktemp -d) || exit 125
trap 'rm -rf "$dir"' EXIT
tries=0
while :; do
  "$wine" "$@" >"$dir/out" 2>"$dir/err"
  status=$?
  case $status in
  1 | 131 | 137)
    if [ "$tries" -lt 2 ] && [ ! -s "$dir/out" ] && [ ! -s "$dir/err" ]; then
      tries=$((tries + 1))
      echo "[ again    ] wine lost the start of $1 (exit $status, nothing written)" >&2
      continue
    fi ;;
  esac
  cat "$dir/out"
  cat "$dir/err" >&2
  exit "$status"
done

#!/bin/sh
# wine_server.sh start|stop WINE WINESERVER
#
# Starts the wine server of the tests' prefix, from an environment of its own, before the
# tests are listed (at configure) and before the first test runs; ends it after the last.
# A server that a program starts on demand keeps that program's environment for every
# later one (a test's frozen libfaketime clock, its limits), and this system's wrapper
# starts it with no persistence: whenever no program is left, even for a moment, it shuts
# down, and kills every program that started meanwhile (exit status 1, or a signal,
# before the program has run). This one stays up ten minutes after its last program,
# should the stop never come.
set -u
clean() { env -i PATH=/usr/bin:/bin HOME="${HOME:-/}" WINEDEBUG=-all ${WINEPREFIX:+"WINEPREFIX=$WINEPREFIX"} "$@"; }
case $1 in
start)
  "$3" -k 2>/dev/null
  clean "$3" -p600 </dev/null >/dev/null 2>&1 || exit
  # The system's own programs start with the first program and live as long as the
  # server: started here, they hold none of a test's streams open.
  clean "$2" cmd /c exit </dev/null >/dev/null 2>&1 ;;
stop)
  "$3" -k 2>/dev/null || true ;;
*)
  echo "usage: $0 start|stop WINE WINESERVER" >&2
  exit 2 ;;
esac

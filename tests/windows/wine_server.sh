#!/bin/sh
# wine_server.sh start|stop WINE WINESERVER
#
# Starts the wine server of the tests' prefix before the first test, from an environment
# of its own, and ends it after the last. A server started on demand by whichever program
# first needs one keeps that program's environment for every later one: a test's frozen
# clock (libfaketime) or its limits would then rule the waits and ends of all programs
# under wine. It stays up two minutes after its last program, should the stop never come.
set -u
clean() { env -i PATH=/usr/bin:/bin HOME="${HOME:-/}" WINEDEBUG=-all ${WINEPREFIX:+"WINEPREFIX=$WINEPREFIX"} "$@"; }
case $1 in
start)
  "$3" -k 2>/dev/null
  clean "$3" -p120 </dev/null >/dev/null 2>&1 || exit
  # The system's own programs start with the first program and live as long as the
  # server: started here, they hold none of a test's streams open.
  clean "$2" cmd /c exit </dev/null >/dev/null 2>&1 ;;
stop)
  "$3" -k 2>/dev/null || true ;;
*)
  echo "usage: $0 start|stop WINE WINESERVER" >&2
  exit 2 ;;
esac

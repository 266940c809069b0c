#!/bin/sh
# Starts or stops the wine server of a prefix, for a test run that owns it:
#   wine_server.sh PREFIX start   makes the prefix if needed, starts a server
#                                 that stays up between programs, and checks
#                                 that a Windows program runs
#   wine_server.sh PREFIX stop    ends the server and waits until it is gone
# Fails, with the reason on standard error, when Wine cannot run here.
wine_prefix=$1
here=$(dirname "$0")
. "$here/wine_env.sh" || exit 1
case "$2" in
  start)
    wineserver -k 2>/dev/null
    wineserver -w
    # The server and the services Wine starts outlive this script: they get
    # none of its streams, which a caller may be reading to their end.
    wineserver -p </dev/null >/dev/null 2>&1 || { echo "the wine server does not start" >&2; exit 1; }
    check=$wine_prefix.check
    timeout -k 5 60 wine cmd /c echo ready </dev/null >"$check" 2>&1
    answer=$(tr -d '\r' <"$check")
    [ "$answer" = ready ] || { echo "wine cannot run a Windows program: $answer" >&2; exit 1; }
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w
    ;;
  *) echo "usage: wine_server.sh PREFIX start|stop" >&2; exit 2 ;;
esac

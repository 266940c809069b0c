#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build folder's own:
#   wine_run.sh PREFIX PROGRAM [ARGUMENT...]
# The prefix is made on first use (about half a minute) and reused after;
# a lock keeps two tests from making it at once. The wine server of the
# prefix is started by the first program and left to the caller to stop
# (`wine_server.sh PREFIX stop`, as scripts/test does).
wine_prefix=$1
shift
here=$(dirname "$0")
. "$here/wine_env.sh" || exit 1
exec wine "$@"

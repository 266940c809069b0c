#!/bin/sh
# A print spooler of the printer test's own: a CUPS daemon with its
# configuration, spool, logs and socket in one folder, reached only through
# CUPS_SERVER=FOLDER/sock. The machine's CUPS, its queues and its default
# destination are never touched, and any number of these run side by side.
#
#   private_spooler.sh start FOLDER [QUEUE [pdf]]
#                                             start it; with QUEUE, add a raw
#                                             queue QUEUE, the default
#                                             destination, that stores each
#                                             job in FOLDER/capture; with pdf,
#                                             a queue that makes each job a
#                                             PDF through the CUPS filters
#                                             (text through texttopdf)
#   private_spooler.sh stop FOLDER            stop it (FOLDER stays)
#
# FOLDER must be short (a socket path holds at most 107 bytes) and empty.
# The daemon ends by itself after ROLLFWD_SPOOLER_SECONDS (120) seconds, so
# a test that is killed leaves nothing running for long.
# Exit status: 0 done; 1 failed (the reason on standard error and, for the
# daemon's own, in FOLDER/log/error_log); 2 cupsd is not installed.
set -u
PATH=$PATH:/usr/sbin:/sbin
here=$(cd "$(dirname "$0")" && pwd)
say() { echo "private_spooler: $*" >&2; }

command_name=${1:-}
dir=${2:-}
queue=${3:-}
kind=${4:-raw}
[ -n "$dir" ] || { say "usage: private_spooler.sh start|stop FOLDER [QUEUE]"; exit 1; }

answers() { CUPS_SERVER="$dir/sock" lpstat -r 2>/dev/null | grep -q 'is running'; }

stop() {
  [ -f "$dir/daemon.pid" ] || return 0
  pid=$(cat "$dir/daemon.pid")
  kill "$pid" 2>/dev/null || return 0
  tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 50 ]; then
      kill -9 "$pid" 2>/dev/null
      break
    fi
    sleep 0.1
  done
  rm -f "$dir/daemon.pid"
}

start() {
  command -v cupsd >/dev/null 2>&1 && command -v lp >/dev/null 2>&1 &&
    command -v lpadmin >/dev/null 2>&1 || { say "cupsd, lp or lpadmin is not installed"; exit 2; }
  for system_dir in /usr/lib/cups /usr/libexec/cups; do
    [ -x "$system_dir/daemon/cups-exec" ] && break
  done
  [ -x "$system_dir/daemon/cups-exec" ] || { say "no CUPS program folder found"; exit 2; }

  mkdir -p "$dir" && chmod 0755 "$dir" || exit 1
  for sub in conf conf/ppd spool spool/tmp cache state log bin bin/backend capture; do
    mkdir -p "$dir/$sub" || exit 1
  done
  # The daemon's own programs and the filters come from the system; the
  # backends are only the capture backend. CUPS runs a backend only when it
  # and its folder are owned by root (or the user running the daemon) and
  # writable by nobody else.
  for sub in daemon filter cgi-bin monitor notifier; do
    [ -e "$system_dir/$sub" ] && ln -s "$system_dir/$sub" "$dir/bin/$sub"
  done
  cp "$here/capture_backend" "$dir/bin/backend/rfcapture" && chmod 0755 "$dir/bin/backend/rfcapture" || exit 1
  chmod 0755 "$dir/bin" "$dir/bin/backend"
  for types in /etc/cups/raw.types /etc/cups/raw.convs; do
    [ -f "$types" ] && cp "$types" "$dir/conf/"
  done
  chmod 0777 "$dir/capture"

  if [ "$(id -u)" = 0 ]; then
    run_as="User lp
Group lp"
    id lp >/dev/null 2>&1 || run_as="User nobody
Group nogroup"
    system_group=root
  else
    run_as=""
    system_group=$(id -gn)
  fi
  # The list of queues, which CUPS keeps in /run/cups/printcap by default,
  # stays in the folder too: the machine's own is never written over.
  cat >"$dir/conf/cups-files.conf" <<EOF
$run_as
SystemGroup $system_group
ServerRoot $dir/conf
ServerBin $dir/bin
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice No
Printcap $dir/printcap
EOF
  # Only the socket, no network port; anyone who can reach the socket may
  # do anything, so lpadmin needs no password.
  cat >"$dir/conf/cupsd.conf" <<EOF
Listen $dir/sock
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
LogLevel info
MaxLogSize 0
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF
  seconds=${ROLLFWD_SPOOLER_SECONDS:-120}
  # Foreground mode under timeout: the daemon is this script's child and
  # ends by itself however the test ends.
  setsid timeout "$seconds" cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/daemon.pid"
  tries=0
  until answers; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$(cat "$dir/daemon.pid")" 2>/dev/null; then
      say "the private cupsd does not answer on $dir/sock"
      cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null | tail -n 20 >&2
      stop
      exit 1
    fi
    sleep 0.1
  done
  if [ "$kind" = pdf ]; then
    [ -x "$system_dir/filter/texttopdf" ] || { say "texttopdf is not installed (cups-filters)"; stop; exit 2; }
    model="-P $here/pdf_capture.ppd"
  else
    # A raw queue hands the backend the job's bytes unchanged.
    model="-m raw"
  fi
  if [ -n "$queue" ]; then
    # shellcheck disable=SC2086
    CUPS_SERVER="$dir/sock" lpadmin -p "$queue" -E -v "rfcapture:$dir/capture" $model 2>"$dir/log/lpadmin.out" &&
      CUPS_SERVER="$dir/sock" lpadmin -d "$queue" 2>>"$dir/log/lpadmin.out" || {
      say "lpadmin cannot add queue $queue: $(cat "$dir/log/lpadmin.out")"
      stop
      exit 1
    }
  fi
}

case "$command_name" in
  start) start ;;
  stop) stop ;;
  *) say "unknown command $command_name"; exit 1 ;;
esac

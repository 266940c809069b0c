#!/bin/sh
# Makes a print queue for the printer test: installs CUPS when it is missing,
# starts the scheduler, installs the capture backend and adds a raw queue
# (the default destination) that stores each job as a file.
#
# Exit status: 0 when the queue is ready, or when not run as root (nothing is
# changed; the printer test then reports itself skipped); 1 when the set-up
# failed.
#
# ROLLFWD_PRINTER_QUEUE and ROLLFWD_PRINTER_CAPTURE override the queue name
# and the capture folder; the printer test reads the same variables.
set -u
queue=${ROLLFWD_PRINTER_QUEUE:-rollfwd-capture}
capture=${ROLLFWD_PRINTER_CAPTURE:-/var/spool/rollfwd-capture}
here=$(cd "$(dirname "$0")" && pwd)
backend_dir=/usr/lib/cups/backend

say() { echo "setup_cups: $*" >&2; }
fail() { say "$*"; exit 1; }

if [ "$(id -u)" != 0 ]; then
  say "not running as root: CUPS is left alone and the printer test will be skipped"
  exit 0
fi

if ! command -v cupsd >/dev/null 2>&1 || ! command -v lp >/dev/null 2>&1 ||
   ! command -v lpadmin >/dev/null 2>&1; then
  say "installing cups and cups-client"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y -q --no-install-recommends cups cups-client >/tmp/setup_cups_apt.log 2>&1; then
    apt-get update -q >>/tmp/setup_cups_apt.log 2>&1
    apt-get install -y -q --no-install-recommends cups cups-client >>/tmp/setup_cups_apt.log 2>&1 ||
      fail "apt-get install cups cups-client failed (see /tmp/setup_cups_apt.log)"
  fi
fi
PATH=$PATH:/usr/sbin:/sbin

# The package install does not start the scheduler on these machines.
if ! lpstat -r 2>/dev/null | grep -q 'is running'; then
  say "starting cupsd"
  mkdir -p /run/cups
  cupsd || fail "cupsd did not start"
  tries=0
  until lpstat -r 2>/dev/null | grep -q 'is running'; do
    tries=$((tries + 1))
    [ "$tries" -le 50 ] || fail "the CUPS scheduler does not answer"
    sleep 0.2
  done
fi

[ -d "$backend_dir" ] || fail "no CUPS backend folder $backend_dir"
# Owned by root and not group- or world-writable, or CUPS refuses to run it;
# mode 0755 makes CUPS run it as its unprivileged user.
install -m 0755 -o root -g root "$here/capture_backend" "$backend_dir/rfcapture" ||
  fail "cannot install the capture backend"

if id lp >/dev/null 2>&1; then
  install -d -m 0755 -o lp -g lp "$capture" || fail "cannot make $capture"
else
  install -d -m 1777 "$capture" || fail "cannot make $capture"
fi

# A raw queue hands the backend the job's bytes unchanged. (CUPS warns that
# raw queues are deprecated; they still work.)
lpadmin -p "$queue" -E -v "rfcapture:$capture" -m raw 2>/dev/null ||
  lpadmin -p "$queue" -E -v "rfcapture:$capture" -m raw || fail "lpadmin cannot add queue $queue"
lpadmin -d "$queue" || fail "lpadmin cannot make $queue the default destination"
say "queue $queue ready, capturing to $capture"

#!/bin/sh
# Fails on an include that points the wrong way through the layers, or on a
# platform header in product code outside host/. Prints each offending
# include as FILE:LINE: #include ... -- why.
#
# Product folders, lowest first: host < console < returns < labels < run; a
# product file includes only its own folder and those below it. tools/ (the
# companion tool, which runs on the real host) may include itself and the
# product folders below run/. testing/ (test doubles and fixtures) may
# include the same and tools/. Neither product code nor tools/ includes
# testing/: the doubles are linked by tests and fuzz targets only. tests/,
# fuzz/ and bench/ may include anything, as may test files anywhere
# (*_test.cpp, *_test.h); test support headers live in testing/. A project header is caught
# whether it is included with quotes or angle brackets. Non-test product
# code outside host/ includes no POSIX, Windows or other system-platform
# header: host/ is the one place that talks to the operating system. Within
# host/, each host has its room, host/posix/ and host/windows/: only they
# include platform headers, neither includes the other, and nothing outside
# host/ (and nothing of host/ outside them) includes either; the rest of
# host/ is the contract and what both hosts share.
#
# Usage: include_check.sh SOURCE_DIR
root=${1:-.}
cd "$root" || exit 2

found=$(find host console returns labels run testing tools tests fuzz bench \
          -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
[ -n "$found" ] || { echo "include_check: no sources under $root" >&2; exit 2; }

# shellcheck disable=SC2086
awk '
function rank(folder) {
  if (folder == "host") return 0
  if (folder == "console") return 1
  if (folder == "returns") return 2
  if (folder == "labels") return 3
  if (folder == "run") return 4
  return -1
}
# Why `from` (a folder) may not include `to`, or "" when it may.
function refusal(from, to) {
  if (from == to || from == "tests" || from == "fuzz" || from == "bench") return ""
  if (rank(from) >= 0) {
    if (rank(to) < 0) return "product code includes " to "/"
    if (rank(to) > rank(from)) return from "/ sits below " to "/"
    return ""
  }
  if (from == "tools" || from == "testing") {
    if (to == from || (rank(to) >= 0 && to != "run")) return ""
    if (from == "testing" && to == "tools") return ""
    return from "/ may not include " to "/"
  }
  return ""
}
# Whether an include in angle brackets names a header of this project.
function projectHeader(h) {
  return h ~ /^(host|console|returns|labels|run|testing|tools|tests|fuzz|bench)\//
}
# The room of a host that a path lies in, "posix" or "windows", or "".
function room(path) {
  if (path ~ /^host\/posix\//) return "posix"
  if (path ~ /^host\/windows\//) return "windows"
  return ""
}
# Why `file` may not include the room of the host `to`, or "" when it may.
function roomRefusal(from, to) {
  if (to == "" || from == to) return ""
  if (folder == "tests" || folder == "fuzz" || folder == "bench") return ""
  if (from != "") return "host/" from "/ may not include host/" to "/"
  return "only host/" to "/ includes host/" to "/"
}
function checkInclude(target) {
  if (target !~ /\//) return
  to = target; sub(/\/.*/, "", to)
  why = refusal(folder, to)
  if (why == "") why = roomRefusal(room(file), room(target))
  if (why != "") { print file ":" FNR ": " $0 "  -- " why; bad = 1 }
}
function platformHeader(h) {
  return h ~ /^(sys|arpa|netinet|net)\// ||
         h ~ /^(unistd|fcntl|dirent|signal|termios|termio|poll|spawn|stdio_ext|pwd|grp)\.h$/ ||
         h ~ /^(glob|fnmatch|pthread|pty|utmp|sched|semaphore|dlfcn|netdb|syslog|wait)\.h$/ ||
         h ~ /^(utime|libgen|err|ftw|wordexp|mqueue|aio|sysexits|paths|ucontext)\.h$/ ||
         h ~ /^(linux|asm)\// || h ~ /^(langinfo|curses|term|ncurses)\.h$/ ||
         h ~ /^(windows|winbase|wincon|winspool|winuser|winternl|winioctl|io|direct|conio|process|shlobj)\.h$/
}
FNR == 1 {
  file = FILENAME
  folder = file; sub(/\/.*/, "", folder)
  isTest = file ~ /_test\.cpp$/ || file ~ /_test\.h$/
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  if (isTest) next
  target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
  checkInclude(target)
}
/^[ \t]*#[ \t]*include[ \t]*</ {
  if (isTest) next
  target = $0; sub(/^[^<]*</, "", target); sub(/>.*/, "", target)
  if (projectHeader(target)) { checkInclude(target); next }
  if (rank(folder) < 0 || room(file) != "") next
  if (!platformHeader(target)) next
  if (folder == "host") print file ":" FNR ": " $0 "  -- platform header outside host/posix/ and host/windows/"
  else print file ":" FNR ": " $0 "  -- platform header outside host/"
  bad = 1
}
END { exit bad }
' $found
status=$?
if [ $status -ne 0 ]; then
  echo "include_check: includes above break the layering (see tests/include_check.sh)" >&2
  exit 1
fi
echo "include_check: all includes keep to the layers"

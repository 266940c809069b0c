#!/bin/sh
# What a packager and a user get: the manual pages read clean, an install
# into a prefix holds the programs and pages, and the Debian package,
# unpacked into a temporary folder (nothing is installed on the machine),
# converts a sample return and prints its labels.
#
#   install_test.sh manual|install|package BUILD SOURCE
#
# A tool the check needs that is missing makes the check report itself
# skipped, with the reason; under CI (CI set, not 0 or false) it fails.
set -u
mode=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
work=$(mktemp -d /tmp/rfinstXXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install_test $mode: FAILED: $*" >&2
  exit 1
}

# Skips (or fails under CI) when a program is missing.
need() {
  for program in "$@"; do
    command -v "$program" >/dev/null 2>&1 && continue
    case "${CI:-}" in
      "" | 0 | false)
        echo "install_test $mode: Skipped"
        echo "$program is not installed (scripts/test installs it)"
        echo "[  SKIPPED ] install_test $mode"
        exit 0
        ;;
      *) fail "$program is not installed, and under CI every check must run" ;;
    esac
  done
}

# check_pages DIR: both pages lint clean and render.
check_pages() {
  for page in "$1/rollfwd.1" "$1/retfile.1"; do
    [ -f "$page" ] || fail "no $page"
    lint=$(mandoc -Tlint -W warning "$page" 2>&1) || fail "mandoc -Tlint $page: $lint"
    [ -z "$lint" ] || fail "mandoc -Tlint $page: $lint"
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff -man -ww $page: $warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>&1 </dev/null) || fail "man -l $page: $text"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
      printf '%s\n' "$text" | grep -q "^$section" || fail "man -l $page shows no $section section"
    done
  done
}

# run_sample BIN: the programs in BIN build a sample return, convert it and
# print labels from the result, and retfile check finds both returns sound.
run_sample() {
  bin=$1
  mkdir -p "$work/1992" "$work/1993" || fail "cannot make the sample folders"
  "$bin/retfile" build "$source/samples/SMITH.txt" "$work/1992/SMITH.R92" || fail "retfile build"
  out=$(cd "$work" && echo | "$bin/rollfwd" -2 -A1992 -C1993 2>&1 </dev/null)
  status=$?
  [ "$status" = 0 ] || fail "rollfwd -2 ended with $status: $out"
  [ -s "$work/1993/SMITH.R93" ] || fail "no 1993/SMITH.R93: $out"
  "$bin/retfile" check "$work/1992/SMITH.R92" "$work/1993/SMITH.R93" >"$work/check.txt" ||
    fail "retfile check: $(cat "$work/check.txt")"
  printf '  %s\nxL0106350199000001\n  %s\n  2SMITH\n' "$work/1993" "$work/labels.txt" >"$work/labels.ctl"
  out=$(cd "$work" && "$bin/rollfwd" "-X$work/labels.ctl" -Y/bin/true 2>&1 </dev/null)
  status=$?
  [ "$status" = 0 ] || fail "labels run ended with $status: $out"
  grep -q 'SMITH' "$work/labels.txt" || fail "no label for SMITH in $(cat "$work/labels.txt")"
}

case "$mode" in
  manual)
    need mandoc groff man
    check_pages "$source/man"
    ;;
  install)
    need cmake
    cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
      fail "cmake --install: $(cat "$work/install.log")"
    for file in bin/rollfwd bin/retfile share/man/man1/rollfwd.1 share/man/man1/retfile.1 \
                share/doc/rollfwd/README.md share/doc/rollfwd/samples/convert.ctl \
                share/doc/rollfwd/samples/labels.ctl; do
      [ -e "$work/prefix/$file" ] || fail "the install has no $file"
    done
    run_sample "$work/prefix/bin"
    ;;
  package)
    need cpack dpkg-deb mandoc groff man
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
      fail "cpack -G DEB: $(cat "$work/cpack.log")"
    deb=$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "cpack made no .deb: $(cat "$work/cpack.log")"
    info=$(dpkg-deb --info "$deb") || fail "dpkg-deb --info $deb"
    printf '%s\n' "$info" | grep -q 'Package: rollfwd' || fail "the package is not named rollfwd: $info"
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x $deb"
    check_pages "$work/root/usr/share/man/man1"
    run_sample "$work/root/usr/bin"
    ;;
  *) fail "unknown mode" ;;
esac
echo "install_test $mode: passed"

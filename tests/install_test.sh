#!/bin/sh
# What a packager and a user get: the manual pages read clean; an install
# into a prefix holds the programs, pages, licence and changelog; the Debian
# package is lintian-clean, its programs are hardened, and unpacked into a
# temporary folder (nothing is installed on the machine) it converts a
# sample return and prints its labels; and a build from scratch without the
# tests needs no GoogleTest and installs the same.
#
#   install_test.sh manual|install|package|without-tests BUILD SOURCE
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

# bounded SECONDS COMMAND...: the command, killed if it runs longer.
bounded() {
  limit=$1
  shift
  timeout -k 10 "$limit" "$@"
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

# check_installed_pages DIR: DIR holds both pages gzip-compressed, each the
# page of the source, and they read clean.
check_installed_pages() {
  mkdir -p "$work/pages" || fail "cannot make $work/pages"
  for page in rollfwd.1 retfile.1; do
    [ -f "$1/$page.gz" ] || fail "no $1/$page.gz"
    gzip -dc "$1/$page.gz" >"$work/pages/$page" || fail "$1/$page.gz is not gzip-compressed"
    cmp -s "$work/pages/$page" "$source/man/$page" || fail "$1/$page.gz is not man/$page"
  done
  check_pages "$work/pages"
}

# check_hardened PROGRAM...: each is a position-independent executable with
# the stack protector, the checking variants of the string and memory
# functions, and a relocation table resolved at start and then read-only.
# Control-flow protection is left out: it needs start files and libraries
# built for it, which the toolchain need not have.
check_hardened() {
  report=$(hardening-check --nocfprotection "$@" 2>&1) || fail "hardening-check: $report"
}

# check_install ROOT: ROOT (a prefix, or /usr of the package) holds every
# installed file.
check_install() {
  for file in bin/rollfwd bin/retfile share/man/man1/rollfwd.1.gz share/man/man1/retfile.1.gz \
              share/doc/rollfwd/README.md share/doc/rollfwd/copyright share/doc/rollfwd/changelog.gz \
              share/doc/rollfwd/samples/SMITH.txt share/doc/rollfwd/samples/convert.ctl \
              share/doc/rollfwd/samples/labels.ctl; do
    [ -e "$1/$file" ] || fail "the install has no $file"
  done
  # The installed README speaks of the installed programs, not of the
  # sources' scripts and build folders.
  readme=$1/share/doc/rollfwd/README.md
  grep -q '^## Using it' "$readme" || fail "the installed README has no \"Using it\""
  if grep -nE 'scripts/|build/|build-|cmake ' "$readme" >"$work/readme-sources.txt"; then
    fail "the installed README speaks of the sources: $(cat "$work/readme-sources.txt")"
  fi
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
    need cmake gzip mandoc groff man
    bounded 120 cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
      fail "cmake --install: $(cat "$work/install.log")"
    check_install "$work/prefix"
    check_installed_pages "$work/prefix/share/man/man1"
    run_sample "$work/prefix/bin"
    ;;
  package)
    need cpack dpkg-deb dpkg-shlibdeps file lintian hardening-check gzip mandoc groff man
    # Under a umask that keeps everything private, so that a mode the
    # package took from the packager's umask shows.
    (umask 077 && bounded 240 cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package") \
      >"$work/cpack.log" 2>&1 || fail "cpack -G DEB: $(cat "$work/cpack.log")"
    deb=$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "cpack made no .deb: $(cat "$work/cpack.log")"
    info=$(dpkg-deb --info "$deb") || fail "dpkg-deb --info $deb"
    printf '%s\n' "$info" | grep -q 'Package: rollfwd' || fail "the package is not named rollfwd: $info"
    # Every error, warning, note and pedantic remark lintian has fails the
    # check; an override would hide its tag from this output.
    TMPDIR=$work bounded 240 lintian --pedantic --display-info --info "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"
    status=$?
    grep -qE '^[EWIP]: ' "$work/lintian.txt" &&
      fail "lintian --pedantic --display-info:
$(cat "$work/lintian.txt")"
    [ "$status" = 0 ] || fail "lintian ended with $status: $(cat "$work/lintian.err" "$work/lintian.txt")"
    # Depends comes from the libraries the programs link, with the
    # versions their symbols need.
    depends=$(dpkg-deb --field "$deb" Depends)
    printf '%s\n' "$depends" | grep -q 'libc6 (>= ' || fail "Depends has no versioned libc6: $depends"
    printf '%s\n' "$depends" | grep -q 'libstdc++6 (>= ' || fail "Depends has no versioned libstdc++6: $depends"
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x $deb"
    check_install "$work/root/usr"
    check_installed_pages "$work/root/usr/share/man/man1"
    check_hardened "$work/root/usr/bin/rollfwd" "$work/root/usr/bin/retfile"
    # The changelog's latest entry is this version's.
    version=$(dpkg-deb --field "$deb" Version)
    latest=$(gzip -dc "$work/root/usr/share/doc/rollfwd/changelog.gz" | head -n 1)
    case "$latest" in
      "rollfwd ($version) "*) ;;
      *) fail "the changelog's latest entry is not version $version: $latest" ;;
    esac
    # The copyright file grants what LICENSE grants: its last stanza is the
    # licence text, lines indented by one space, empty lines as " .".
    awk '/^License: Expat$/ { terms = ""; next } { terms = terms $0 "\n" } END { printf "%s", terms }' \
        "$work/root/usr/share/doc/rollfwd/copyright" | sed 's/^ //; s/^\.$//' >"$work/copyright-terms.txt"
    sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" >"$work/license-terms.txt"
    cmp -s "$work/copyright-terms.txt" "$work/license-terms.txt" ||
      fail "the package's copyright file does not carry LICENSE's terms:
$(diff "$work/license-terms.txt" "$work/copyright-terms.txt")"
    grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")\$" \
        "$work/root/usr/share/doc/rollfwd/copyright" ||
      fail "the package's copyright file names another holder than LICENSE"
    run_sample "$work/root/usr/bin"
    ;;
  without-tests)
    # A user's Release build from scratch with the tests turned off, where
    # any use of GoogleTest fails: the configure refuses find_package(GTest),
    # and the compile finds headers of that name that stop it.
    need cmake hardening-check gzip mandoc groff man
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    mkdir -p "$work/no-gtest/gtest" "$work/no-gtest/gmock" || fail "cannot make $work/no-gtest"
    for header in gtest/gtest.h gmock/gmock.h; do
      echo '#error "a build without the tests includes GoogleTest"' >"$work/no-gtest/$header"
    done
    tree=$build/without-tests
    rm -rf "$tree"
    bounded 120 cmake -S "$source" -B "$tree" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
        -DROLLFWD_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="-I$work/no-gtest" >"$work/configure.log" 2>&1 ||
      fail "configure with ROLLFWD_BUILD_TESTS=OFF: $(cat "$work/configure.log")"
    bounded 240 cmake --build "$tree" -j2 >"$work/build.log" 2>&1 ||
      fail "build with ROLLFWD_BUILD_TESTS=OFF: $(cat "$work/build.log")"
    for program in rollfwd retfile; do
      [ -x "$tree/$program" ] || fail "the build made no $program"
    done
    for extra in return_recorder e2e_tests host_tests bench/bench_make_returns; do
      [ ! -e "$tree/$extra" ] || fail "the build without tests made $extra"
    done
    bounded 120 cmake --install "$tree" --strip --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
      fail "cmake --install: $(cat "$work/install.log")"
    check_install "$work/prefix"
    check_installed_pages "$work/prefix/share/man/man1"
    check_hardened "$work/prefix/bin/rollfwd" "$work/prefix/bin/retfile"
    run_sample "$work/prefix/bin"
    rm -rf "$tree"
    ;;
  *) fail "unknown mode" ;;
esac
echo "install_test $mode: passed"

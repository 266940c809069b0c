#!/bin/sh
# The Windows programs under Wine against the POSIX ones, end to end: the
# samples and a few hundred generated returns converted at both levels and
# their labels printed must come out byte for byte the same, with the same
# exit statuses; the hand-over ends with the return program's status; and
# what only Windows has (drive letters, device names) behaves as on DOS.
#
#   matches_posix.sh WINDOWS_BUILD POSIX_BUILD [RETURNS]
#
# RETURNS generated returns (300 unless given). Everything is written in a
# folder under WINDOWS_BUILD. Skipped, with its reason, when the POSIX
# programs or Wine are missing; under CI (CI set, not 0 or false) that fails.
windows=$(cd "$1" && pwd) || exit 2
posix=$(cd "$2" && pwd) || exit 2
returns=${3:-300}
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
check=windows_end_to_end
. "$here/check_support.sh"

for program in rollfwd retfile bench/bench_make_returns; do
  [ -x "$posix/$program" ] || skip "no POSIX $program in $posix (scripts/test builds it)"
done
for program in rollfwd retfile return_recorder; do
  [ -f "$windows/$program.exe" ] || skip "no $program.exe in $windows"
done
wine_prefix=$windows/wineprefix
# Wine reads the arguments and the names on the disk as UTF-8.
LC_ALL=C.UTF-8
export LC_ALL
. "$here/wine_env.sh" || skip "Wine cannot run here"
# Every run is bounded: a program that waits for a key or a device fails.
win() { timeout -k 5 120 wine "$@"; }
win "$windows/rollfwd.exe" --version >/dev/null 2>&1 || skip "Wine cannot start a Windows program here"

work=$(mktemp -d "$windows/end-to-end.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
# The Windows programs are run from here by relative paths, as DOS ones
# would be; they are copied in so that -Y paths stay short.
cp "$windows/rollfwd.exe" "$windows/return_recorder.exe" .

# The return program records how it was started, in the folder it runs in,
# and ends with status 42.
ROLLFWD_RECORD=record.txt
export ROLLFWD_RECORD

# same WHAT A B: the files A and B (or the folders) hold the same bytes.
same() {
  if ! diff -r "$2" "$3" >/dev/null 2>&1; then fail "$1: the Windows build differs from the POSIX build"; fi
}
# status WHAT WANT GOT
status() {
  [ "$2" = "$3" ] || fail "$1: exit status $3, not $2"
}

# The samples, and the generated returns, each in a folder for each build.
mkdir 1992 && for text in "$source"/samples/*.txt; do
  "$posix/retfile" build "$text" "1992/$(basename "$text" .txt).R92" || exit 2
done
"$posix/bench/bench_make_returns" many "$returns" >/dev/null || exit 2
for build in posix windows; do
  mkdir -p "$build/1992" "$build/1993" && cp 1992/* "$build/1992/"
  cp "$source/samples/convert.ctl" "$source/samples/labels.ctl" "$build/"
done

# A batch run of the samples, then their labels.
(cd posix && "$posix/rollfwd" -Xconvert.ctl -Y/bin/true </dev/null >/dev/null 2>&1; echo $? >status)
(cd windows && win ../rollfwd.exe -Xconvert.ctl -Y..\\return_recorder.exe </dev/null >/dev/null 2>&1; echo $? >status)
status "samples, Windows batch run" 42 "$(cat windows/status)"
status "samples, POSIX batch run" 0 "$(cat posix/status)"
[ -e windows/convert.ctl ] && fail "samples: the control file was kept"
same "the samples converted" posix/1993 windows/1993
(cd posix && "$posix/rollfwd" -Xlabels.ctl -Y/bin/true </dev/null >/dev/null 2>&1)
(cd windows && win ../rollfwd.exe -Xlabels.ctl -Y..\\return_recorder.exe </dev/null >/dev/null 2>&1)
[ -s windows/labels.txt ] || fail "samples: no labels printed"
same "the samples' labels" posix/labels.txt windows/labels.txt

# The generated returns at both levels, in interactive runs whose keys come
# from an empty input (the end of input answers the banner).
for level in 1 2; do
  mkdir -p posix/level$level windows/level$level
  "$posix/rollfwd" -$level -Amany -Cposix/level$level </dev/null >/dev/null 2>&1
  posix_status=$?
  win rollfwd.exe -$level -Amany -Cwindows\\level$level </dev/null >/dev/null 2>&1
  status "$returns returns at level $level" "$posix_status" $?
  [ "$(ls windows/level$level | wc -l)" -gt $((returns / 2)) ] || fail "level $level: too few returns written"
  same "$returns returns at level $level" posix/level$level windows/level$level
done
# Their labels, three across on pages of ten rows with a margin, from a
# control file that names every return.
for build in posix windows; do
  {
    printf '  level2\n L0306300110020101\n  labels.txt\n'
    ls many | sed 's/\.R92$//; s/^/  2/'
  } >"$build/many.ctl"
done
(cd posix && "$posix/rollfwd" -Xmany.ctl -Y/bin/true </dev/null >/dev/null 2>&1)
(cd windows && win ../rollfwd.exe -Xmany.ctl -Y..\\return_recorder.exe </dev/null >/dev/null 2>&1)
[ -s windows/labels.txt ] || fail "generated returns: no labels printed"
same "the generated returns' labels" posix/labels.txt windows/labels.txt

# The hand-over: the return program starts with an empty command tail and
# the run ends with its status; one that cannot start gives 255 and why.
cp "$source/samples/convert.ctl" windows/again.ctl
rm -f windows/record.txt
(cd windows && printf 'nnnn' | win ../rollfwd.exe -Xagain.ctl -Y..\\return_recorder.exe \
   >/dev/null 2>&1; echo $? >status)
status "the hand-over" 42 "$(cat windows/status)"
[ "$(tr -d '\r' <windows/record.txt)" = "$(printf '1\n[]')" ] || fail "the hand-over: the return program got $(cat windows/record.txt)"
cp "$source/samples/convert.ctl" windows/again.ctl
(cd windows && printf 'nnnn' | win ../rollfwd.exe -Xagain.ctl -YNOWHERE.EXE >/dev/null 2>log; echo $? >status)
status "a return program that is not there" 255 "$(cat windows/status)"
grep -q "Cannot start return program:" windows/log && grep -q "NOWHERE.EXE" windows/log ||
  fail "a return program that is not there: $(cat windows/log)"

# A batch file as the return program runs in the command interpreter.
printf '@exit 7\r\n' >windows/RETURN.BAT
cp "$source/samples/convert.ctl" windows/again.ctl
(cd windows && printf 'nnnn' | win ../rollfwd.exe -Xagain.ctl -YRETURN.BAT >/dev/null 2>&1; echo $? >status)
status "a batch file as the return program" 7 "$(cat windows/status)"

# Drive letters: drive A holds no disk here, as the usage text's example
# finds it (status 2); a folder given with its drive converts.
win rollfwd.exe -1 -AA: -BMYTAX.R92 -CB: </dev/null >/dev/null 2>&1
status "-AA:" 2 $?
drive_path=$(printf 'Z:%s' "$work/1992" | tr / '\\')
if [ ${#drive_path} -le 69 ]; then
  mkdir drive
  win rollfwd.exe -2 "-A$drive_path" -Cdrive -BSMITH </dev/null >/dev/null 2>&1
  status "-A with a drive letter" 0 $?
  same "-A with a drive letter" posix/1993/SMITH.R93 drive/SMITH.R93
fi

# Names in code page 437 reach the program as DOS gave them, whatever the
# system's ANSI code page: MÜLLER (0x9A) is found on the disk and written.
mkdir umlaut && cp 1992/SMITH.R92 "1992/MÜLLER.R92"
win rollfwd.exe -2 -A1992 -Cumlaut -BMÜLLER </dev/null >/dev/null 2>&1
status "a return named MÜLLER" 0 $?
same "a return named MÜLLER" posix/1993/SMITH.R93 "umlaut/MÜLLER.R93"
rm "1992/MÜLLER.R92"

# Outputs are never returns nor the control file: a report named like a
# return, and a labels output that is the control file in another
# spelling, end the run with status 3 before anything is written.
cp "$source/samples/convert.ctl" windows/again.ctl
cp windows/1993/SMITH.R93 smith.before
(cd windows && win ../rollfwd.exe -Xagain.ctl -Y..\\return_recorder.exe '--report=1993\smith.r93' \
   </dev/null >/dev/null 2>log; echo $? >status)
status "a report named like a return" 3 "$(cat windows/status)"
grep -q "it is a tax return" windows/log || fail "a report named like a return: $(cat windows/log)"
cmp -s windows/1993/SMITH.R93 smith.before || fail "a report named like a return: the return was written"
[ -e windows/again.ctl ] || fail "a report named like a return: the control file was removed"
printf '  1993\r\n L0106350099000001\r\n  again.ctl\r\n  2SMITH\r\n' >windows/again.ctl
cp windows/again.ctl control.before
(cd windows && win ../rollfwd.exe -Xagain.ctl -Y..\\return_recorder.exe </dev/null >/dev/null 2>log; echo $? >status)
status "a labels output that is the control file" 3 "$(cat windows/status)"
grep -q "it is the control file" windows/log || fail "a labels output that is the control file: $(cat windows/log)"
cmp -s windows/again.ctl control.before || fail "a labels output that is the control file: it was written"

# DOS's upper case of code page 437 on both hosts: a name typed in either
# case finds the return spelled in the other, and its new return keeps the
# name found.
mkdir -p cased/1992 cased/posix cased/windows
for names in "müller:MÜLLER" "MÜLLER:müller" "café:CAFÉ" "Åse:åse" "peña:PEÑA"; do
  found=${names%%:*}
  typed=${names#*:}
  rm -f cased/1992/* cased/posix/* cased/windows/* && cp 1992/SMITH.R92 "cased/1992/$found.R92"
  "$posix/rollfwd" -2 -Acased/1992 -Ccased/posix "-B$typed" </dev/null >/dev/null 2>&1
  status "POSIX: -B$typed for $found.R92" 0 $?
  win rollfwd.exe -2 -Acased\\1992 -Ccased\\windows "-B$typed" </dev/null >/dev/null 2>&1
  status "Windows: -B$typed for $found.R92" 0 $?
  [ -f "cased/windows/$found.R93" ] || fail "Windows: -B$typed made $(ls cased/windows)"
  same "-B$typed for $found.R92" cased/posix cased/windows
done

# Device names are never returns: a new return named CON is refused before
# anything is opened, and an old one named NUL is not found.
mkdir devices
win rollfwd.exe -2 -A1992 -Cdevices -BSMITH -DCON </dev/null >/dev/null 2>log
status "a new return named CON" 8 $?
grep -q "Cannot open 1993 tax return:" log || fail "a new return named CON: $(cat log)"
win rollfwd.exe -2 -A1992 -Cdevices -BNUL </dev/null >/dev/null 2>&1
status "an old return named NUL" 6 $?
[ -z "$(ls devices)" ] || fail "devices: $(ls devices) written"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "the Windows build matches the POSIX build"

#!/bin/sh
# The Windows program under Wine as an unlucky tax office meets it, each
# case the way the office saw it go wrong:
# - a link at a return's name (seen by Windows as a plain file, as a share's
#   server-side link is): Y replaces the link, and its target is untouched;
# - a link at the labels output and at the report: refused, target untouched;
# - a short name: the new return's name is the short alias of another
#   client's return, which is refused with the reason, without the question;
# - four runs replacing into one folder at once: no temporary file left, and
#   every return whole;
# - the new folder renamed from the POSIX side while the run waits at a
#   question: every return lands in the folder the run began in.
#
#   office_files.sh WINDOWS_BUILD POSIX_BUILD
#
# Skipped, with its reason, when the POSIX programs or Wine are missing;
# under CI (CI set, not 0 or false) that fails.
windows=$(cd "$1" && pwd) || exit 2
posix=$(cd "$2" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
check=windows_office_files
. "$here/check_support.sh"

for program in rollfwd retfile; do
  [ -x "$posix/$program" ] || skip "no POSIX $program in $posix (scripts/test builds it)"
done
[ -f "$windows/rollfwd.exe" ] || skip "no rollfwd.exe in $windows"
wine_prefix=$windows/wineprefix
LC_ALL=C.UTF-8
export LC_ALL
. "$here/wine_env.sh" || skip "Wine cannot run here"
win() { timeout -k 5 120 wine "$@"; }
win "$windows/rollfwd.exe" --version >/dev/null 2>&1 || skip "Wine cannot start a Windows program here"

work=$(mktemp -d "$windows/office-files.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
cp "$windows/rollfwd.exe" .

# The samples as old returns, and what the POSIX build makes of them.
mkdir 1992 expected
for text in "$source"/samples/*.txt; do
  "$posix/retfile" build "$text" "1992/$(basename "$text" .txt).R92" || exit 2
done
"$posix/rollfwd" -2 -A1992 -Cexpected </dev/null >/dev/null 2>&1
[ -s expected/SMITH.R93 ] || exit 2

# left_behind FOLDER: the temporary files standing in it.
left_behind() { ls -a "$1" | grep -i -E '\.tmp$' ; }

# A link at a return's name: Y replaces the link as itself.
mkdir link && echo "another file, not a return" >precious.txt
ln -s ../precious.txt link/SMITH.R93
printf 'xYYYY' | win rollfwd.exe -2 -A1992 -Clink -BSMITH >/dev/null 2>log
status=$?
[ "$status" = 0 ] || fail "a link at the return's name: status $status: $(cat log)"
[ "$(cat precious.txt)" = "another file, not a return" ] || fail "a link at the return's name: its target was written"
[ -L link/SMITH.R93 ] && fail "a link at the return's name: the link still stands"
cmp -s link/SMITH.R93 expected/SMITH.R93 || fail "a link at the return's name: the return is not the converted one"
[ -z "$(left_behind link)" ] || fail "a link at the return's name: left $(left_behind link)"

# A link at the labels output and at the report: refused, target untouched.
ln -s precious.txt labels.txt
ln -s precious.txt run.log
printf '  level2\n L0106350199000001\n  labels.txt\n  2SMITH\n' >labels.ctl
mkdir level2 && cp expected/SMITH.R93 level2/
win rollfwd.exe -Xlabels.ctl -Yrollfwd.exe </dev/null >/dev/null 2>log
status=$?
[ "$status" = 3 ] || fail "a link at the labels output: status $status, not 3"
grep -q "Cannot open LABELS file" log || fail "a link at the labels output: $(cat log)"
[ "$(cat precious.txt)" = "another file, not a return" ] || fail "a link at the labels output: its target was written"
win rollfwd.exe -2 -A1992 -Cexpected -BSMITH --report=run.log </dev/null >/dev/null 2>log
grep -q "Cannot open report file:" log || fail "a link at the report: $(cat log)"
[ "$(cat precious.txt)" = "another file, not a return" ] || fail "a link at the report: its target was written"

# Labels for the printer where there is none: every return gathered into
# the row that could not be printed is reported.
mkdir printer && cp expected/BROWN.R93 expected/JONES.R93 expected/SMITH.R93 printer/
printf '  printer\n L0206350199000001\n  LPT1\n  2BROWN\n  2JONES\n  2SMITH\n' >printer.ctl
win rollfwd.exe -Xprinter.ctl -Yrollfwd.exe --report=printer.txt </dev/null >/dev/null 2>log
status=$?
if grep -q "no default printer" log; then
  [ "$status" = 3 ] || fail "labels with no printer: status $status, not 3"
  grep -q "^JONES.R93: gathered for LPT1" printer.txt && grep -q "^total: 2 returns, 2 gathered, 0 not gathered" printer.txt ||
    fail "labels with no printer: the report says $(cat printer.txt)"
else
  echo "labels with no printer: not tried, this Wine prefix has a default printer"
fi

# A short name: OLD\<alias>.R92 is a return of its own name, and the new
# return's name is the short alias of NEW\MyReturnFile.R93, another client's.
mkdir NEW && echo "another client's return" >NEW/MyReturnFile.R93
alias=$(win cmd /c 'dir /x NEW' 2>/dev/null | tr -d '\r' | sed -n 's/.* \([^ ]*~[^ ]*\.R93\) *MyReturnFile\.R93$/\1/p')
if [ -z "$alias" ]; then
  fail "no short name for NEW\\MyReturnFile.R93 from Wine's dir /x"
else
  mkdir OLD && cp 1992/SMITH.R92 "OLD/${alias%.R93}.R92"
  printf 'YYYY' | win rollfwd.exe -2 -AOLD -CNEW >/dev/null 2>log
  status=$?
  [ "$status" = 8 ] || fail "a short name: status $status, not 8"
  grep -q "already exists" log && fail "a short name: the question was asked"
  grep -q "Cannot open 1993 tax return:" log && grep -q "it is the short name of MYRETURNFILE.R93" log ||
    fail "a short name: $(cat log)"
  [ "$(cat NEW/MyReturnFile.R93)" = "another client's return" ] || fail "a short name: the other client's return was replaced"
  [ "$(ls NEW)" = MyReturnFile.R93 ] || fail "a short name: NEW holds $(ls NEW)"
fi

# Names that code page 437 cannot spell: a folder is reached by its short
# name, one without any is refused with the reason, and an old return passed
# over for its name is reported.
mkdir Łódź spelt && cp 1992/SMITH.R92 Łódź/ && cp 1992/JONES.R92 Łódź/ŁUK.R92
win rollfwd.exe -2 -AŁódź -Cspelt --report=spelt.txt </dev/null >/dev/null 2>log
status=$?
[ "$status" = 0 ] || fail "a folder named Łódź: status $status: $(cat log)"
cmp -s spelt/SMITH.R93 expected/SMITH.R93 || fail "a folder named Łódź: SMITH.R93 not converted"
grep -qF '?UK.R92: passed over: not a DOS name' spelt.txt ||
  fail "ŁUK.R92 not in the report: $(cat spelt.txt)"
win rollfwd.exe -2 -AŁUK -Cspelt </dev/null >/dev/null 2>log
status=$?
[ "$status" = 2 ] || fail "-AŁUK: status $status, not 2"
# The message, the folder as the program spells it, then the reason.
grep -A1 "Invalid -A parameter" log | grep -q '^?UK' || fail "-AŁUK: no folder: $(cat log)"
grep -A2 "Invalid -A parameter" log | grep -q "code page 437" || fail "-AŁUK: no reason: $(cat log)"

# retfile expands * and ? in its file arguments itself, as DOS programs did.
cp "$windows/retfile.exe" .
win retfile.exe check '1992\*.R92' >check.txt 2>&1
grep -qF '1992\SMITH.R92: converts' check.txt && grep -qF '1992\JONES.R92: converts' check.txt ||
  fail "retfile check 1992\\*.R92: $(cat check.txt)"

# Four runs replacing the same returns in one folder at once.
mkdir many many93
i=0
while [ $i -lt 40 ]; do
  cp 1992/SMITH.R92 "many/R$i.R92"
  cp expected/JONES.R93 "many93/R$i.R93"
  i=$((i + 1))
done
"$posix/rollfwd" -2 -Amany -Cexpected </dev/null >/dev/null 2>&1
keys=$(printf 'x%0100d' 0 | tr 0 Y)
for run in 1 2 3 4; do
  (printf '%s' "$keys" | win rollfwd.exe -2 -Amany -Cmany93 >/dev/null 2>"log$run"; echo $? >"status$run") &
done
wait
[ -z "$(left_behind many93)" ] || fail "four runs at once: left $(left_behind many93 | wc -l) temporary files"
[ -z "$(ls "$wine_prefix/drive_c/users/"*/Temp 2>/dev/null | grep -i '^rf.*\.tmp$')" ] ||
  fail "four runs at once: temporary files left in Wine's temporary folder"
for file in many93/*.R93; do
  cmp -s "$file" expected/R0.R93 2>/dev/null || cmp -s "$file" "expected/$(basename "$file")" ||
    fail "four runs at once: $file is not whole"
done
[ "$(ls many93 | wc -l)" = 40 ] || fail "four runs at once: $(ls many93 | wc -l) returns, not 40"
for run in 1 2 3 4; do
  # A run that could not write a return says so; none may fail silently.
  if [ "$(cat status$run)" != 0 ] && ! grep -q -e "Cannot write 1993 tax return:" -e "Cannot open 1993 tax return:" "log$run"; then
    fail "four runs at once: run $run ended with $(cat status$run): $(cat log$run)"
  fi
done

# The new folder renamed from the POSIX side while the run waits at the
# question of its first return; a new folder of the old name appears.
mkdir held92 held93 && cp 1992/*.R92 held92/ && cp expected/JONES.R93 held93/
mkfifo keys
(win rollfwd.exe -2 -Aheld92 -Cheld93 <keys >/dev/null 2>held.log; echo $? >held.status) &
exec 3>keys
printf 'x' >&3
waited=0
until grep -q "already exists" held.log 2>/dev/null || [ $waited -ge 100 ]; do
  sleep 0.2
  waited=$((waited + 1))
done
mv held93 moved93 && mkdir held93
printf 'YYYY' >&3
exec 3>&-
wait
[ -z "$(ls held93)" ] || fail "the folder renamed mid-run: $(ls held93) written in the new folder of the old name"
# Under Wine a file in a folder renamed from the POSIX side can be read,
# made and written through the folder's handle, but the wine server names
# it by the folder's old path, so that renaming or removing it fails: such
# a return is reported, never written elsewhere.
for file in held92/*.R92; do
  name=$(basename "$file" .R92).R93
  upper=$(echo "$name" | tr a-z A-Z)
  cmp -s "moved93/$name" "expected/$name" || grep -qF "HELD93\\$upper" held.log ||
    fail "the folder renamed mid-run: moved93/$name is neither converted nor reported"
done
grep -q "Cannot write 1993 tax return:" held.log && [ "$(cat held.status)" != 8 ] &&
  fail "the folder renamed mid-run: a return not written, yet status $(cat held.status)"
# A temporary file that could not be removed there is told, never silent.
if [ -n "$(left_behind moved93)" ] && ! grep -q "Cannot remove temporary file:" held.log; then
  fail "the folder renamed mid-run: $(left_behind moved93) left behind without a word"
fi

# Fresh returns are made durable a group at a time: every return's data is
# flushed before the first of them takes its name, and their folder once
# after the names (Wine's relay trace shows the calls in order).
mkdir group
WINEDEBUG=+relay win rollfwd.exe -2 -A1992 -Cgroup </dev/null 2>&1 >/dev/null |
  grep -a -e 'Call KERNEL32.FlushFileBuffers' -e 'Call ntdll.NtSetInformationFile(.*,0000000a)' |
  sed 's/.*Call KERNEL32.FlushFileBuffers.*/F/; s/.*NtSetInformationFile.*/R/' | tr -d '\n' >order.txt
returns=$(ls 1992 | wc -l)
expected=$(printf "%${returns}s" | tr ' ' F)$(printf "%${returns}s" | tr ' ' R)F
[ "$(cat order.txt)" = "$expected" ] || fail "group commit: flushes and renames came as $(cat order.txt), not $expected"
[ "$(ls group | wc -l)" = "$returns" ] || fail "group commit: $(ls group | wc -l) returns, not $returns"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "the Windows program keeps an office's files"

#!/bin/sh
# The documents of the Windows zip are a Windows user's: unzipped, README.txt,
# rollfwd.txt and retfile.txt are there, every line ends with carriage return
# and line feed (Notepad's text), and none speaks of the POSIX build (lp(1),
# CUPS, /dev/null, the host root, shell tools a command prompt lacks); the
# README shows the command prompt's ways to answer the questions, and the
# drives as the program takes them.
#
#   zip_documents.sh ZIP
#
# Skipped, with its reason, when the zip is missing (scripts/build-windows
# makes it) or unzip is; under CI (CI set, not 0 or false) that fails.
zip=$1
check=windows_zip_documents
. "$(dirname "$0")/check_support.sh"
[ -f "$zip" ] || skip "no $zip (scripts/build-windows makes it)"
command -v unzip >/dev/null 2>&1 || skip "unzip is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/zip-documents.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work" || { echo "FAIL: cannot unzip $zip"; exit 1; }
top=$(ls "$work")
[ "$(echo "$top" | wc -l)" = 1 ] || fail "the zip has more than one top folder: $top"
for document in README.txt rollfwd.txt retfile.txt; do
  file=$work/$top/$document
  [ -s "$file" ] || { fail "$document is missing"; continue; }
  # Every line ends with CR LF: no line feed without its carriage return.
  if grep -q "$(printf '[^\r]$')" "$file" || grep -qx "" "$file"; then
    fail "$document has lines ending in a line feed alone"
  fi
  for posix in "lp(1)" "/dev/null" "CUPS" "host root" "yes Y" "tr -d" "mkdir -p" "/usr/" "/home/" "head -c"; do
    grep -qF -- "$posix" "$file" && fail "$document speaks of the POSIX build: $posix"
  done
done
readme=$work/$top/README.txt
for wanted in "type nul | " "echo YY| " "-AD: is D:\\" "ren C:\\$top ROLLFWD" ".BAT" "LPT1" \
              "echo %ERRORLEVEL%" "retfile check 1992\\*.R92"; do
  grep -qF -- "$wanted" "$readme" || fail "README.txt does not say: $wanted"
done
grep -qF "lp" "$work/$top/rollfwd.txt" && grep -q "\blp\b" "$work/$top/rollfwd.txt" && fail "rollfwd.txt names lp"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "the zip's documents are a Windows user's"

#!/bin/sh
# Writes the seed inputs of the fuzz targets into fuzz/corpus/ from the text
# fixtures (tests/data/*.txt, samples/*.txt). Old-year fixtures seed the
# conversion, new-year ones (stamped ROLLFWD1) the labels, and every text
# the text form target. Usage: fuzz/seed_corpora.sh BUILD_DIR (with retfile).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
retfile="$1/retfile"
corpus="$here/corpus"
mkdir -p "$corpus/return_text" "$corpus/convert" "$corpus/labels" "$corpus/driver"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Label layouts as the labels target reads them (see labels_fuzz.cpp): the
# run's defaults, and 3 across at width 20, gap 2, 2 rows a page, margin 4,
# one top line and 2 copies of each return.
printf '\000\017\054\011\143\000\011\012' > "$scratch/layout_default"
printf '\002\014\035\013\002\004\012\013' > "$scratch/layout_three"

for text in "$source_dir"/tests/data/*.txt "$source_dir"/samples/*.txt; do
  name=$(basename "$text" .txt)
  cp "$text" "$corpus/return_text/seed_$name.txt"
  "$retfile" build "$text" "$scratch/$name.bin"
  if grep -q 'stamp="ROLLFWD1"' "$text"; then
    cat "$scratch/layout_default" "$scratch/$name.bin" > "$corpus/labels/seed_$name"
    { cat "$scratch/layout_three" "$scratch/$name.bin"; printf 'NEXT'; cat "$scratch/$name.bin"; } \
      > "$corpus/labels/seed_${name}_three"
  else
    cp "$scratch/$name.bin" "$corpus/convert/seed_$name.r92"
  fi
done

# Runs of the whole program (see driver_fuzz.cpp): arguments one per line, a
# NUL, then the control file.
seed() { printf "%b" "$2" > "$corpus/driver/seed_$1"; }
seed interactive_one '-1\n-AC:\\OLD\n-BSMITH\n-CC:\\NEW'
seed interactive_all '-2\n-AC:\\OLD\n-B*.R92\n-CC:\\NEW\n-ZP'
seed current_directory '-BSMITH.TXT\n-DNEW.TXT'
seed wildcard_with_name '-B*.*\n-DNEW'
seed usage 'foo\n-3'
seed batch '-XC:\\TAX\\RUN.CTL\n-YC:\\TAX\\MAIN.EXE\000  C:\\OLD\r\n  C:\\NEW\r\n  2SMITH\r\n  1CUT\r\n  2GONE\r\n  2NONE   \r\n'
seed batch_labels '-XC:\\TAX\\RUN.CTL\n-YC:\\TAX\\MAIN.EXE\000  C:\\OLD\n L0206400010990402\n  C:\\TAX\\LABELS.TXT\n  2SMITH\n  2SMITH\n  2NONE\n'
seed batch_labels_printer '-XC:\\TAX\\RUN.CTL\n-YC:\\TAX\\MAIN.EXE\000  C:\\OLD\n L03 6-9 5 1 0 0 3\n  LPT1   \n  2SMITH\n'

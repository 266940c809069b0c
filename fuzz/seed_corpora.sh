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
mkdir -p "$corpus/return_text" "$corpus/convert" "$corpus/labels"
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

#!/usr/bin/env bash
# Makes the seed corpus: the builder-made seeds of the seed_corpus tool,
# then archives made by GNU tar and gzip from a small tree.
#   fuzz/make_corpus.sh OUT_DIR SEED_CORPUS_TOOL
# OUT_DIR gets gz_reader/, header/, pax_sparse/, run/, inflater/,
# deflate_decoder/ (the inflater's seeds: the same form), gz_parallel/ and
# links/;
# existing files are kept, so a corpus grown by earlier runs stays.
set -euo pipefail
out=$1
seed_tool=$2
mkdir -p "$out/gz_reader" "$out/header" "$out/pax_sparse" "$out/run" "$out/inflater" \
  "$out/deflate_decoder" "$out/gz_parallel" "$out/links"
"$seed_tool" "$out"
cp -n "$out"/inflater/* "$out/deflate_decoder/" || true  # kept where present
# links_fuzz.cc's encoding: a chain that climbs out through "a -> .", with
# "a" first and last, and a hard link to a link that climbs two levels.
a_dot='\x12\x40'
b_out='\xf2\x01\x00\x00\x00\x55\x55\x55\x55'
printf "\x00$a_dot$b_out" > "$out/links/chain-link-first"
printf "\x01$b_out$a_dot" > "$out/links/chain-link-last"
printf '\x00\x3a\x10\x52\x05\x33\x03\x21' > "$out/links/hard-link-to-link"

if ! command -v tar >/dev/null || ! command -v gzip >/dev/null; then
  echo "make_corpus: tar or gzip missing; builder seeds only" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  mkdir -p tree/sub/deeper "tree/$(printf 'L%.0s' {1..90})"
  printf 'hello\n' > tree/a.txt
  head -c 3000 /dev/zero > tree/sub/zeros
  seq 1 400 > tree/sub/deeper/numbers
  : > tree/sub/empty
  printf 'x\n' > "tree/$(printf 'L%.0s' {1..90})/$(printf 'n%.0s' {1..80})"
  ln -s a.txt tree/link
  chmod 4755 tree/a.txt
  # -b 1: no padding to tar's usual 10 KiB blocks, so the seeds stay small.
  for format in ustar gnu pax v7; do
    if [ "$format" = v7 ]; then members=(tree/a.txt tree/sub tree/link); else members=(tree); fi
    tar --format=$format -b 1 -cf $format.tar "${members[@]}" 2>/dev/null
  done
  gzip -9 -c ustar.tar > ustar-9.tgz
  gzip -1 -c gnu.tar > gnu-1.tgz
  gzip -n -c pax.tar > pax-n.tgz
  cat ustar-9.tgz gnu-1.tgz > two-members.tgz
  gzip -c tree/sub/deeper/numbers > numbers.gz
  # Members of tens of KiB, so that the parallel decoder's small chunks
  # join, and two of them back to back.
  seq 1 40000 | gzip -6 > long-numbers.gz
  seq 1 3 100000 | gzip -9 > long-steps.gz
  cat long-numbers.gz long-steps.gz > long-two.gz
)
cp "$work"/*.tar "$work"/*.tgz "$out/run/"
for file in "$work"/ustar.tar "$work"/gnu.tar "$work"/pax.tar; do
  head -c 512 "$file" > "$out/header/$(basename "$file" .tar)-first"
done
for file in "$work"/numbers.gz "$work"/ustar-9.tgz; do
  { head -c 9 /dev/zero; cat "$file"; } > "$out/gz_reader/tool-$(basename "$file")"
done
# Byte 0 of a gz_parallel input is its setup: a few of them for each seed.
for file in "$work"/long-*.gz "$work"/numbers.gz; do
  for setup in 0 7 22 53 131 255; do
    { printf "\\$(printf %o $setup)"; cat "$file"; } \
      > "$out/gz_parallel/tool-$setup-$(basename "$file")"
  done
done

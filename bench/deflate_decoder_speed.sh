#!/usr/bin/env bash
# Speed of vext's own deflate decoder next to zlib's and ISA-L's, on one
# core (bench/deflate_decoder_speed.cc), as Markdown tables. Builds the
# program with -O2 against the decoder's sources, and decodes FILE.gz, or
# else a tar of /usr/share/doc and /usr/bin made here with gzip -6.
#   bash bench/deflate_decoder_speed.sh [FILE.gz [ROUNDS]]   (default: best of 5)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${2:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -e /usr/include/isa-l/igzip_lib.h ] || die "the comparison needs ISA-L's header (libisal-dev)"
sources=()
for name in decoder find header resolve tables; do
  sources+=("$project_dir/src/input/deflate_$name.cc")
done
c++ -std=c++17 -O2 -I "$project_dir/src" "$bench_dir/deflate_decoder_speed.cc" "${sources[@]}" \
  -o "$scratch/deflate_decoder_speed" -lisal -lz
archive=${1:-}
if [ -z "$archive" ]; then
  archive=$scratch/doc-bin.tar.gz
  tar -cf - /usr/share/doc /usr/bin 2>/dev/null | gzip -6 -n > "$archive"
fi
echo "One thread; $(basename "$archive"), $(stat -c %s "$archive") bytes; best of $rounds."
echo
"$scratch/deflate_decoder_speed" "$archive" "$rounds"

#!/usr/bin/env bash
# CRC-32 speed of each implementation the reader can take (bench/crc32_loop.cc),
# as a Markdown table: builds the loop with the compilers' -O2 against
# src/input/crc32.cc built without ISA-L (so that the fold is measured),
# and with ISA-L's where its header is installed.
#   bash bench/crc32_speed.sh [MIB [ROUNDS]]       (default: 4096 MiB, best of 5)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
mib=${1:-4096}
rounds=${2:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
isal=()
[ -e /usr/include/isa-l/crc.h ] && isal=(-DVEXT_HAVE_ISAL=1 -lisal)
[ -e /usr/include/libdeflate.h ] || die "the CRC-32 loop needs libdeflate's header (libdeflate-dev)"
c++ -std=c++17 -O2 -I "$project_dir/src" -c "$project_dir/src/input/crc32.cc" \
  -o "$scratch/crc32.o"
c++ -std=c++17 -O2 -I "$project_dir/src" "${isal[@]:0:1}" "$bench_dir/crc32_loop.cc" \
  "$scratch/crc32.o" -o "$scratch/crc32_loop" ${isal[@]:1} -ldeflate -lz
echo "Each figure: the best of $rounds runs over $mib MiB of random bytes, fed in 64 KiB pieces from a 1 MiB buffer that stays in cache, as the reader feeds its freshly decoded output. GB/s is 10^9 bytes a second."
echo
echo "| implementation | GB/s |"
echo "|---|---:|"
"$scratch/crc32_loop" "$mib" "$rounds"

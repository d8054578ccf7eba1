#!/usr/bin/env bash
# Peak resident memory of vext on a 1 MiB archive, a 1 GiB archive, a
# gzip bomb that expands a thousandfold, a header that declares 4 GiB
# with almost no data behind it, 10,000 entries with 4000-byte paths and
# (listed) a 9 GiB file. Memory must stay flat: the buffers are
# fixed, whatever the archive, the declared sizes or the decoded bytes,
# and the same with -p, which restores times and owners.
#   bench/memory.sh [VEXT_BINARY]    (default: build/vext)
# Uses GNU time (/usr/bin/time -v), tar, gzip, head, truncate and numfmt; needs
# about 3 GiB of room under the temporary directory.
set -euo pipefail
vext=$(realpath "${1:-build/vext}")
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making the archives..." >&2
head -c 1M /dev/urandom > small.bin
tar -cf - small.bin | gzip -1 > 1MiB.tgz
head -c 1G /dev/urandom > large.bin
tar -cf - large.bin | gzip -1 > 1GiB.tgz
rm large.bin
truncate -s 1G zeros.bin          # read by tar as 1 GiB of zeros
tar -cf - zeros.bin | gzip -9 > bomb.tgz
rm zeros.bin
# A header declaring 2^32 - 1 bytes, and one record of data.
head -c 1000 /dev/zero > lying.bin
tar -cf lying.tar lying.bin
printf '37777777777' | dd of=lying.tar bs=1 seek=124 conv=notrunc status=none
sum=$(head -c 512 lying.tar | od -An -v -tu1 |
      awk '{ for (i = 1; i <= NF; i++) { n++; s += (n > 148 && n <= 156) ? 32 : $i } } END { print s }')
printf '%06o\0 ' "$sum" | dd of=lying.tar bs=1 seek=148 conv=notrunc status=none
head -c 1024 lying.tar > lying-4GiB.tar

# A 9 GiB file behind a GNU base-256 size field, its data a hole: no room
# needed, and listed only (extracting it would write 9 GiB).
header_sum() {
  head -c 512 "$1" | od -An -v -tu1 |
    awk '{ for (i = 1; i <= NF; i++) { n++; s += (n > 148 && n <= 156) ? 32 : $i } } END { print s }'
}
: > nine.bin
tar -cf nine.tar nine.bin
head -c 512 nine.tar > 9GiB.tar
printf '\x80\0\0\0\0\0\0\x02\x40\0\0\0' | dd of=9GiB.tar bs=1 seek=124 conv=notrunc status=none
printf '%06o\0 ' "$(header_sum 9GiB.tar)" | dd of=9GiB.tar bs=1 seek=148 conv=notrunc status=none
truncate -s $((512 + 9 * 1024 * 1024 * 1024)) 9GiB.tar
head -c 1024 /dev/zero >> 9GiB.tar
# 10,000 entries whose paths are 4000 bytes long, in GNU long-name records.
deep=$(printf "$(printf '%099d' 0 | tr 0 d)/%.0s" $(seq 38))
mkdir -p "names/$deep"
(cd "names/$deep" && for i in $(seq -w 10000); do : > "$i$(printf '%0195d' 0 | tr 0 f)"; done)
(cd names && tar --format=gnu -cf - d* | gzip -1 > ../names-4000.tgz)
rm -rf names

# peak KiB, seconds and status of one run of vext with $1 on standard input
measure() {
  local input=$1
  shift
  rm -rf out && mkdir out
  local status=0
  (cd out && /usr/bin/time -v "$vext" "$@" < "../$input" > /dev/null 2> ../time.txt) || status=$?
  local rss seconds
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' time.txt)
  seconds=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
  printf '%-16s %8s %-6s %10s KiB %10s %6s\n' "$input" "$(numfmt --to=iec "$(stat -c %s "$input")")" \
    "$*" "$rss" "$seconds" "$status"
  rm -rf out
}

printf '%-16s %8s %-6s %14s %10s %6s\n' input size args "peak RSS" "wall" status
for input in 1MiB.tgz 1GiB.tgz bomb.tgz lying-4GiB.tar names-4000.tgz; do
  measure "$input" -t
  measure "$input" -l
  measure "$input" -lp
done
measure 9GiB.tar -t

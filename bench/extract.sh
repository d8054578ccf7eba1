#!/usr/bin/env bash
# Times vext extracting a large archive of large random files, so that the
# cost of writing the output files can be compared between builds.
#   bench/extract.sh [VEXT_BINARY]
# Settings (environment): FILES (default 5) files of SIZE_MB (default 64)
# MiB each, RUNS (default 5) timed runs, COMPRESS=1 to feed a gzip archive
# instead of plain tar, BENCH_DIR for the scratch folder's parent.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
vext=${1:-$root/build/vext}
files=${FILES:-5}
size_mb=${SIZE_MB:-64}
runs=${RUNS:-5}

if [ ! -x "$vext" ]; then
  echo "no vext binary at $vext; build it first (bash scripts/test) or pass its path" >&2
  exit 1
fi
vext=$(cd "$(dirname "$vext")" && pwd)/$(basename "$vext")

scratch=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/vext-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "making $files files of $size_mb MiB in $scratch"
mkdir "$scratch/tree"
for i in $(seq 1 "$files"); do
  head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$scratch/tree/file$i"
done
tar --format=ustar -cf "$scratch/archive.tar" -C "$scratch" tree
rm -rf "$scratch/tree"
archive=$scratch/archive.tar
if [ "${COMPRESS:-0}" = 1 ]; then
  gzip -1 -c "$archive" > "$scratch/archive.tgz"
  rm "$archive"
  archive=$scratch/archive.tgz
fi
echo "archive: $(du -m "$archive" | cut -f1) MiB, vext: $vext"

if command -v strace >/dev/null 2>&1; then
  mkdir "$scratch/out"
  writes=$(cd "$scratch/out" && strace -f -c -e trace=write "$vext" < "$archive" 2>&1 >/dev/null |
           awk '$NF == "write" { print $4 }')
  echo "write calls in one run: ${writes:-unknown}"
  rm -rf "$scratch/out"
fi

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --runs "$runs" --warmup 1 \
    --prepare "rm -rf '$scratch/out' && mkdir '$scratch/out'" \
    "cd '$scratch/out' && '$vext' < '$archive'"
  exit 0
fi

# Without hyperfine: GNU time for each run, then the median elapsed time.
elapsed=()
for run in $(seq 1 "$runs"); do
  rm -rf "$scratch/out" && mkdir "$scratch/out"
  line=$(cd "$scratch/out" &&
         /usr/bin/time -f "%e %U %S %M" "$vext" < "$archive" 2>&1 >/dev/null | tail -n 1)
  read -r real user sys rss <<< "$line"
  echo "run $run: ${real} s elapsed, ${user} s user, ${sys} s system, ${rss} KiB max RSS"
  elapsed+=("$real")
done
median=$(printf '%s\n' "${elapsed[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median elapsed: $median s over $runs runs"

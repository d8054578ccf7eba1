#!/usr/bin/env bash
# Counts the system calls of each extractor on a many-small-files archive,
# per archive entry, with strace -f -c (child processes included: GNU tar's
# gzip, busybox's decompressor), and vext's most frequent calls. Prints
# Markdown tables.
#   bash bench/syscalls.sh [VEXT_BINARY [ARCHIVE.tgz]]
# Without an archive it makes the small-file corpus of compare.sh at SCALE
# (default 1). Without a binary it builds a Release vext in build-bench.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

have strace || die "strace is not installed (apt-get install strace)"
vext=$(vext_binary "${1:-}")
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/vext-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT

archive=${2:-}
if [ -z "$archive" ]; then
  note "making the small-file corpus (SCALE=${SCALE:-1})"
  python3 "$bench_dir/corpus.py" small "$work/src/small" "${SCALE:-1}"
  tar --format=ustar --sort=name -cf - -C "$work/src" small | gzip -6 -n > "$work/small.tgz"
  rm -rf "$work/src"
  archive=$work/small.tgz
fi
archive=$(realpath "$archive")
entries=$(tar -tzf "$archive" | wc -l)

# strace -c summary of one extraction of the archive by COMMAND...
trace() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work/out" && strace -f -c -o "$work/trace" "$@" < "$archive" > /dev/null) ||
    die "$* failed under strace"
}

# Total calls in the summary: the fourth column of its 'total' line.
total_calls() {
  awk '$NF == "total" { print $4 }' "$work/trace"
}

per_entry() {
  awk -v n="$1" -v e="$entries" 'BEGIN { printf "%.2f", n / e }'
}

rows=("vext|$vext" "GNU tar (and its gzip)|tar -xzf -")
have bsdtar && rows+=("bsdtar|bsdtar -xf -")
if have busybox && busybox tar --help > /dev/null 2>&1; then
  rows+=("busybox tar (and its decompressor)|busybox tar -xzf -")
fi

echo "Extraction of \`$(basename "$archive")\` ($entries entries) under \`strace -f -c\`."
echo
echo "| extractor | command | calls | calls per entry |"
echo "|---|---|---:|---:|"
for row in "${rows[@]}"; do
  name=${row%%|*} command=${row#*|}
  note "tracing $name"
  if [ "$name" = vext ]; then
    trace "$vext"
    cp "$work/trace" "$work/vext.trace"
    command=vext
  else
    read -ra argv <<< "$command"
    trace "${argv[@]}"
  fi
  calls=$(total_calls)
  printf '| %s | `%s` | %s | %s |\n' "$name" "$command" "$calls" "$(per_entry "$calls")"
done

echo
echo "vext's most frequent calls:"
echo
echo "| call | calls | per entry |"
echo "|---|---:|---:|"
awk '$NF != "total" && $4 ~ /^[0-9]+$/ { print $4, $NF }' "$work/vext.trace" |
  sort -rn | awk "NR <= 8" | while read -r calls name; do
    printf '| %s | %s | %s |\n' "$name" "$calls" "$(per_entry "$calls")"
  done

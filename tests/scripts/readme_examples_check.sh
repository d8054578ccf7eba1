#!/usr/bin/env bash
# Runs the usage examples of the README against a built vext, so that what
# the README shows is what vext does.
#   readme_examples_check.sh README VEXT_BINARY
# Under the heading "## Usage examples", every line of an indented block
# that begins with "$ " is a command. The lines after it, up to the next
# command or the end of the block, are its expected output: its standard
# output followed by its standard error, as a terminal shows them when the
# errors come last. A command without such lines is only run. Each command
# runs with bash -e in one scratch directory, in the order of the README,
# with `vext` on PATH and the archives the examples use made there. As in an
# interactive shell, a pipeline's status is its last command's: vext stops
# reading at the end of the archive, so what writes into it may meet SIGPIPE.
# Exits 77 (skipped) when GNU tar, gzip or xz is missing.
set -euo pipefail
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

for tool in tar gzip xz; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not installed: skipped"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/examples" "$scratch/sources" "$scratch/parsed"
ln -s "$binary" "$scratch/bin/vext"
export PATH="$scratch/bin:$PATH"

# The archives, made with fixed modes, owners and order so that listings
# come out the same everywhere.
(
  umask 022
  cd "$scratch/sources"
  mkdir -p project/src download
  printf 'project: a small example\n\nBuild it with ./build.sh.\n' > project/README
  printf '#!/bin/sh\ncc -o hello src/main.c\n' > project/build.sh
  chmod 755 project/build.sh
  printf '#include <stdio.h>\n\nint main(void) { puts("hello"); return 0; }\n' \
    > project/src/main.c
  printf 'Run make.\n' > download/INSTALL
  printf 'echo gotcha\n' > .profile
  printf 'Remember the milk.\n' > notes.txt
  tar_options=(--sort=name --owner=0 --group=0 --numeric-owner --mtime=@0)
  tar czf "$scratch/examples/project.tgz" "${tar_options[@]}" project
  tar cJf "$scratch/examples/project.tar.xz" "${tar_options[@]}" project
  # An archive whose last entry climbs out of the directory it is unpacked in.
  tar czf "$scratch/examples/download.tgz" "${tar_options[@]}" \
    --transform='s,^\.profile$,../.profile,' download .profile
  gzip -c notes.txt > "$scratch/examples/notes.txt.gz"
)

# Cuts the section into parsed/cmd.N and parsed/out.N.
awk -v dir="$scratch/parsed" '
  /^## / { in_section = ($0 == "## Usage examples"); in_block = 0; next }
  !in_section { next }
  /^    \$ / {
    n++
    print substr($0, 7) > (dir "/cmd." n)
    printf "" > (dir "/out." n)
    close(dir "/cmd." n)
    in_block = 1
    next
  }
  /^    / && in_block { print substr($0, 5) >> (dir "/out." n); next }
  /^$/ { next }
  { in_block = 0 }
' "$readme"

count=$(find "$scratch/parsed" -name 'cmd.*' | wc -l)
[ "$count" -gt 0 ] || { echo "no commands under \"## Usage examples\" in $readme"; exit 1; }

failures=0
for ((i = 1; i <= count; i++)); do
  command=$(cat "$scratch/parsed/cmd.$i")
  status=0
  (cd "$scratch/examples" && bash -e -c "$command") \
    > "$scratch/stdout" 2> "$scratch/stderr" || status=$?
  if [ "$status" -ne 0 ]; then
    printf 'FAILED (status %d): %s\n' "$status" "$command"
    cat "$scratch/stdout" "$scratch/stderr"
    failures=$((failures + 1))
    continue
  fi
  # Blank lines between a block and the next text belong to neither.
  expected=$(cat "$scratch/parsed/out.$i")
  if [ -n "$expected" ]; then
    actual=$(cat "$scratch/stdout" "$scratch/stderr")
    if [ "$expected" != "$actual" ]; then
      printf 'WRONG OUTPUT: %s\n' "$command"
      diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
      failures=$((failures + 1))
      continue
    fi
  fi
  printf 'ok: %s\n' "$command"
done

echo "README examples: $((count - failures)) of $count ran as shown"
[ "$failures" -eq 0 ]

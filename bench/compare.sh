#!/usr/bin/env bash
# Compares vext with the tar extractors and gzip decoders of a Debian system
# on generated corpora: wall time (median of alternated runs), peak resident
# memory, vext's cost per MB as the archive grows tenfold, and system calls
# per entry. Prints the results and writes them as Markdown.
#   bash bench/compare.sh [VEXT_BINARY]      (default: a Release build here)
# Settings (environment): SCALE (1), RUNS (5), QUICK=1 (SCALE 0.05, RUNS 3),
# BENCH_DIR (scratch parent), RESULTS (bench/results.md), BENCH_INSTALL=1
# (apt-get install the missing peers), CPUS (a taskset list: every timed
# command on those CPUs alone; TWO_CORES=1 is CPUS=0,1), TABLES (which
# sections to run). bench/README.md explains the output.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if [ "${QUICK:-0}" = 1 ]; then
  scale=${SCALE:-0.05} runs=${RUNS:-3}
else
  scale=${SCALE:-1} runs=${RUNS:-5}
fi
results=${RESULTS:-$bench_dir/results.md}
python3 -c "import sys; assert 0 < float(sys.argv[1]) <= 2" "$scale" 2> /dev/null ||
  die "SCALE must be a number above 0 and at most 2, not '$scale'"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, not '$runs'"

all_tables="large small multi plain onecore memory growth syscalls crc32"
tables=${TABLES:-$all_tables}
tables=${tables//,/ }
for table in $tables; do
  [[ " $all_tables " == *" $table "* ]] || die "TABLES takes some of: $all_tables; not '$table'"
done
wanted() { [[ " $tables " == *" $1 "* ]]; }

# CPUS pins every timed command, vext and each peer alike (children such as
# GNU tar's gzip inherit it), to those CPUs; unset, they run on all of them.
cpus=${CPUS:-}
[ "${TWO_CORES:-0}" != 1 ] || cpus=${cpus:-0,1}
pin=()
if [ -n "$cpus" ]; then
  have taskset || die "CPUS needs taskset (package util-linux)"
  taskset -c "$cpus" true 2> /dev/null || die "taskset -c $cpus fails on this machine"
  pin=(taskset -c "$cpus")
  cpu_note="every timed command under \`taskset -c $cpus\`"
else
  cpu_note="not pinned: all $(nproc) CPUs"
fi
# The one-core figure runs vext on the first CPU of the set.
one_cpu=${cpus:-0}
one_cpu=${one_cpu%%[,-]*}

start_load=$(cut -d' ' -f1-3 /proc/loadavg)
check_tools
vext=$(vext_binary "${1:-}")
"$vext" -V > /dev/null || die "$vext -V failed"

parent=${BENCH_DIR:-${TMPDIR:-/tmp}}
mkdir -p "$parent"
need_mb=$(python3 -c "print(int(2400 * float('$scale')) + 100)")
free_mb=$(df -Pm "$parent" | awk 'NR == 2 { print $4 }')
[ "$free_mb" -ge "$need_mb" ] ||
  die "$parent has $free_mb MB free; SCALE=$scale needs about $need_mb MB (set BENCH_DIR)"
scratch=$(mktemp -d "$parent/vext-compare-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
note "scratch folder: $scratch"

q() { printf '%q' "$1"; }
q_scratch=$(q "$scratch")
q_vext=$(q "$vext")

# Peers that are installed, each with the command for every mode.
peers=(gnu)
have bsdtar && peers+=(bsd)
if have busybox && busybox tar --help > /dev/null 2>&1; then peers+=(busybox); fi
# GNU tar with igzip (ISA-L's gzip) or pigz as its decompressor: what a
# user can already type for speed.
have igzip && peers+=(igzip)
have pigz && peers+=(pigz)
declare -A extract_gz=([gnu]="tar -xzf -" [bsd]="bsdtar -xf -" [busybox]="busybox tar -xzf -"
                       [igzip]="tar -I igzip -xf -" [pigz]="tar -I pigz -xf -")
# Plain tar needs no decompressor: those two are GNU tar there, and are
# timed only once, as GNU tar.
declare -A extract_plain=([gnu]="tar -xf -" [bsd]="bsdtar -xf -" [busybox]="busybox tar -xf -"
                          [igzip]="tar -xf -" [pigz]="tar -xf -")
declare -A list_gz=([gnu]="tar -tzf -" [bsd]="bsdtar -tf -" [busybox]="busybox tar -tzf -"
                    [igzip]="tar -I igzip -tf -" [pigz]="tar -I pigz -tf -")
decoders=("gzip -dc")
have igzip && decoders+=("igzip -dc")
have pigz && decoders+=("pigz -dc")
if have busybox && busybox gunzip --help > /dev/null 2>&1; then decoders+=("busybox gunzip -c"); fi
skipped=()
have bsdtar || skipped+=("bsdtar (libarchive-tools)")
[[ " ${peers[*]} " == *" busybox "* ]] || skipped+=("busybox tar and gunzip (busybox)")
have pigz || skipped+=("pigz")
have igzip || skipped+=("igzip (isal)")

inflate_loop=
if have cc && cc -O2 -o "$scratch/inflate_loop" "$bench_dir/inflate_loop.c" -lz 2> "$scratch/cc.log"; then
  inflate_loop=$scratch/inflate_loop
  decoders+=("$(q "$inflate_loop")" "$(q "$inflate_loop") -w 512")
else
  skipped+=("the bare inflate loop (needs cc and zlib1g-dev)")
fi
# The bound for any decoder built on ISA-L, the gzip CRC-32 included.
isal_loop=
if have cc && cc -O2 -o "$scratch/isal_loop" "$bench_dir/isal_loop.c" -lisal 2>> "$scratch/cc.log"; then
  isal_loop=$scratch/isal_loop
  decoders+=("$(q "$isal_loop")")
else
  skipped+=("the bare ISA-L loop (needs cc and libisal-dev)")
fi
[ ${#skipped[@]} -eq 0 ] || note "skipped, not installed: ${skipped[*]}"

# ---------------------------------------------------------------- corpora
declare -A files entries unpacked tar_bytes gz_bytes tar_md5
mkdir "$scratch/tree"

# Generates the tree KIND at SCALE as the corpus NAME: NAME.tar, the
# reference listing NAME.sum and the counts; the tree itself is removed.
make_corpus() {
  local name=$1 kind=$2 corpus_scale=$3
  python3 "$bench_dir/corpus.py" "$kind" "$scratch/tree/$kind" "$corpus_scale"
  make_tar "$scratch/$name.tar" "$scratch/tree" "$kind"
  bash "$bench_dir/tree_sum.sh" "$scratch/tree" > "$scratch/$name.sum"
  files[$name]=$(find "$scratch/tree" -type f | wc -l)
  entries[$name]=$(tar -tf "$scratch/$name.tar" | wc -l)
  unpacked[$name]=$(file_bytes "$scratch/tree")
  tar_bytes[$name]=$(stat -c %s "$scratch/$name.tar")
  tar_md5[$name]=$(md5sum < "$scratch/$name.tar" | cut -d' ' -f1)
  rm -rf "${scratch:?}/tree/$kind"
}

# Copies the counts of corpus FROM to the archive NAME, compressed as FILE.
alias_corpus() {
  local name=$1 from=$2 file=$3
  files[$name]=${files[$from]} entries[$name]=${entries[$from]}
  unpacked[$name]=${unpacked[$from]} tar_bytes[$name]=${tar_bytes[$from]}
  tar_md5[$name]=${tar_md5[$from]}
  gz_bytes[$name]=$(stat -c %s "$scratch/$file")
}

note "generating the corpora (SCALE=$scale)"
started=$SECONDS
tenth=$(python3 -c "print(float('$scale') / 10)")
make_corpus large large "$scale"
gzip -6 -n -c "$scratch/large.tar" > "$scratch/large.tgz" &
gzip_large=$!
make_corpus small small "$scale"
gzip -6 -n -c "$scratch/small.tar" > "$scratch/small.tgz" &
gzip_small=$!
# The multi-member archive: the small-file tar cut into 1 MiB pieces, each
# its own gzip member, concatenated.
mkdir "$scratch/pieces"
split -b 1M -d -a 5 "$scratch/small.tar" "$scratch/pieces/piece."
for piece in "$scratch"/pieces/piece.*; do gzip -6 -n -c "$piece"; done > "$scratch/multi.tgz"
members=$(find "$scratch/pieces" -type f | wc -l)
rm -rf "$scratch/pieces"
make_corpus growth large "$tenth"
gzip -6 -n "$scratch/growth.tar"
wait "$gzip_large"
wait "$gzip_small"
rm "$scratch/small.tar"
gz_bytes[large]=$(stat -c %s "$scratch/large.tgz")
gz_bytes[small]=$(stat -c %s "$scratch/small.tgz")
gz_bytes[growth]=$(stat -c %s "$scratch/growth.tar.gz")
alias_corpus multi small multi.tgz
alias_corpus plain large large.tar
cp "$scratch/large.sum" "$scratch/plain.sum"
cp "$scratch/small.sum" "$scratch/multi.sum"
note "corpora made in $((SECONDS - started)) s"
# Writes the archives to disk now, so that their writeback does not land in
# the timed runs; before each table, sync does the same for earlier trees.
sync

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

# ---------------------------------------------------------------- timing
md=$scratch/md
mkdir "$md"
summary=$md/summary.md
timings=$md/timings.md
printf '| corpus, mode | vext s | fastest peer | its s | vext ÷ peer |\n|---|---:|---|---:|---:|\n' > "$summary"
: > "$timings"

plan=$scratch/plan.tsv
group_title= group_corpus= group_how=

begin_group() {
  group_title=$1 group_corpus=$2 group_how=$3
  : > "$plan"
}

# add LABEL ROLE COMMAND [CHECK]
add() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" >> "$plan"
}

extraction() {  # ARCHIVE EXTRACTOR [DIR]: the timed command of an extraction into DIR
  local out=${3:-out}
  echo "cd $q_scratch && rm -rf $out && mkdir $out && cd $out && $2 < $q_scratch/$1"
}

tree_check() {  # CORPUS [DIR]
  echo "bash $(q "$bench_dir/tree_sum.sh") $q_scratch/${2:-out} | diff - $q_scratch/$1.sum >&2"
}

stream_check() {  # ARCHIVE COMMAND CORPUS: the decoded stream must be the tar
  echo "$2 < $q_scratch/$1 | md5sum | grep -q '^${tar_md5[$3]} '"
}

count_check() {  # ARCHIVE COMMAND CORPUS: one listing line an entry
  echo "test \"\$($2 < $q_scratch/$1 | wc -l)\" = ${entries[$3]}"
}

run_group() {
  sync
  note "timing $group_title ($(wc -l < "$plan") commands, a warm-up round and $runs timed)"
  "${pin[@]}" python3 "$bench_dir/alternate.py" "$runs" "$plan" "$scratch/result.tsv"
  local bytes=${tar_bytes[$group_corpus]}
  {
    echo "### $group_title"
    echo
    echo "$group_how"
    echo
    echo "| command | median s | fastest s | slowest s | tar MB/s | vext ÷ this |"
    echo "|---|---:|---:|---:|---:|---:|"
  } >> "$timings"
  local label status median fastest slowest vext_median= best_label= best=
  while IFS=$'\t' read -r label status median fastest slowest; do
    if [ "$status" != ok ]; then
      echo "| \`$label\` | $status | | | | |" >> "$timings"
      continue
    fi
    [ -n "$vext_median" ] || vext_median=$median
    local rate ratio=—
    rate=$(awk -v b="$bytes" -v s="$median" 'BEGIN { printf "%.0f", b / 1e6 / s }')
    if [[ $label != vext* ]]; then
      ratio=$(awk -v v="$vext_median" -v p="$median" 'BEGIN { printf "%.2f", v / p }')
      if [[ $label != inflate_loop* && $label != isal_loop* ]] &&
         { [ -z "$best" ] || awk -v a="$median" -v b="$best" 'BEGIN { exit !(a < b) }'; }; then
        best=$median best_label=$label
      fi
    fi
    printf '| `%s` | %.3f | %.3f | %.3f | %s | %s |\n' "$label" "$median" "$fastest" \
      "$slowest" "$rate" "$ratio" >> "$timings"
  done < "$scratch/result.tsv"
  echo >> "$timings"
  if [ -n "$best" ]; then
    printf '| %s | %.3f | `%s` | %.3f | %.2f |\n' "$group_title" "$vext_median" "$best_label" \
      "$best" "$(awk -v v="$vext_median" -v p="$best" 'BEGIN { print v / p }')" >> "$summary"
  fi
}

how_extract="Each run: \`rm -rf out && mkdir out && cd out && COMMAND < ARCHIVE\`, the removal of the tree that the command before it made (the same files) included."
how_stream="Each run: \`COMMAND < ARCHIVE > /dev/null\`."

time_extraction() {  # CORPUS ARCHIVE TITLE PLAIN(0|1)
  local corpus=$1 archive=$2 peer command
  local how_loop=
  [ "$4" = 1 ] || how_loop=" \`isal_loop\` (bench/isal_loop.c) only decodes, to /dev/null: the bound of a decoder built on ISA-L."
  begin_group "$3" "$corpus" "$how_extract Archive: \`$archive\`.$how_loop"
  add vext vext "$(extraction "$archive" "$q_vext")" "$(tree_check "$corpus")"
  for peer in "${peers[@]}"; do
    if [ "$4" = 1 ]; then
      [ "$peer" != igzip ] && [ "$peer" != pigz ] || continue
      command=${extract_plain[$peer]}
    else
      command=${extract_gz[$peer]}
    fi
    add "$command" peer "$(extraction "$archive" "$command")" "$(tree_check "$corpus")"
  done
  # The bare decoding loop, no extraction: how close to it vext gets.
  if [ "$4" = 0 ] && [ -n "$isal_loop" ]; then
    add isal_loop peer "$(q "$isal_loop") < $q_scratch/$archive > /dev/null" \
      "$(stream_check "$archive" "$(q "$isal_loop")" "$corpus")"
  fi
  run_group
}

time_listing() {  # CORPUS ARCHIVE TITLE
  local corpus=$1 archive=$2 peer
  begin_group "$3" "$corpus" "$how_stream Archive: \`$archive\`."
  add "vext -t" vext "$q_vext -t < $q_scratch/$archive > /dev/null" \
    "$(count_check "$archive" "$q_vext -t" "$corpus")"
  for peer in "${peers[@]}"; do
    add "${list_gz[$peer]}" peer "${list_gz[$peer]} < $q_scratch/$archive > /dev/null" \
      "$(count_check "$archive" "${list_gz[$peer]}" "$corpus")"
  done
  run_group
}

time_decompression() {  # CORPUS ARCHIVE TITLE
  local corpus=$1 archive=$2 decoder label
  begin_group "$3" "$corpus" "$how_stream Archive: \`$archive\`. \`inflate_loop\` is bench/inflate_loop.c: zlib raw inflate alone, 16 KiB reads, a 64 KiB output window per call or, with \`-w 512\`, one 512-byte record per call. \`isal_loop\` is bench/isal_loop.c: ISA-L's isal_inflate alone, CRC-32 and trailer check included, 16 KiB reads, a 64 KiB window."
  add "vext -c" vext "$q_vext -c < $q_scratch/$archive > /dev/null" \
    "$(stream_check "$archive" "$q_vext -c" "$corpus")"
  for decoder in "${decoders[@]}"; do
    label=$decoder
    [ -z "$inflate_loop" ] || label=${label/"$(q "$inflate_loop")"/inflate_loop}
    [ -z "$isal_loop" ] || label=${label/"$(q "$isal_loop")"/isal_loop}
    add "$label" peer "$decoder < $q_scratch/$archive > /dev/null" \
      "$(stream_check "$archive" "$decoder" "$corpus")"
  done
  run_group
}

# vext's extraction as the rest of the run has it and pinned to one CPU,
# alternated: what a second thread of its own could gain or lose.
onecore=$md/onecore.md
time_one_core() {
  local row corpus archive
  begin_group "vext on one CPU" large ""
  # Each archive has its own folder, so that each run removes the tree of
  # the same archive that the run before it made.
  for row in "large large.tgz" "small small.tgz" "plain large.tar"; do
    read -r corpus archive <<< "$row"
    add "$archive" vext "$(extraction "$archive" "$q_vext" "out.$corpus")" \
      "$(tree_check "$corpus" "out.$corpus")"
    add "$archive one" vext "$(extraction "$archive" "taskset -c $one_cpu $q_vext" "out.$corpus")" \
      "$(tree_check "$corpus" "out.$corpus")"
  done
  sync
  note "timing vext on one CPU ($(wc -l < "$plan") commands)"
  "${pin[@]}" python3 "$bench_dir/alternate.py" "$runs" "$plan" "$scratch/result.tsv"
  rm -rf "$scratch"/out.{large,small,plain}
  local -A median
  local label m
  while IFS=$'\t' read -r label _ m _; do median[$label]=$m; done < "$scratch/result.tsv"
  {
    echo "vext's extraction as in the rest of this report ($cpu_note) and under"
    echo "\`taskset -c $one_cpu\`, alternated, $runs rounds. $how_extract"
    echo
    echo "| archive | vext s | vext s on one CPU | one CPU ÷ the run's |"
    echo "|---|---:|---:|---:|"
    for archive in large.tgz small.tgz large.tar; do
      printf '| `%s` | %.3f | %.3f | %.2f |\n' "$archive" "${median[$archive]}" \
        "${median[$archive one]}" \
        "$(awk -v o="${median[$archive one]}" -v a="${median[$archive]}" 'BEGIN { print o / a }')"
    done
  } > "$onecore"
}
echo "Not run: TABLES left it out." > "$onecore"

if wanted large; then
  time_extraction large large.tgz "large files, extraction" 0
  time_listing large large.tgz "large files, listing"
  time_decompression large large.tgz "large files, decompression"
fi
if wanted small; then
  time_extraction small small.tgz "small files, extraction" 0
  time_listing small small.tgz "small files, listing"
  time_decompression small small.tgz "small files, decompression"
fi
if wanted multi; then
  time_extraction multi multi.tgz "multi-member gzip, extraction" 0
  time_decompression multi multi.tgz "multi-member gzip, decompression"
fi
wanted plain && time_extraction plain large.tar "plain tar (large files), extraction" 1
wanted onecore && time_one_core

# ---------------------------------------------------------------- memory
memory=$md/memory.md
peak() {  # ARCHIVE COMMAND...: peak KiB of one extraction
  local archive=$1
  shift
  rm -rf "$scratch/out" && mkdir "$scratch/out"
  (cd "$scratch/out" && /usr/bin/time -f %M -o "$scratch/peak" "$@" < "$scratch/$archive") ||
    die "$* failed while its memory was measured"
  cat "$scratch/peak"
}

if ! wanted memory; then
  echo "Not run: TABLES left it out." > "$memory"
elif have /usr/bin/time; then
  note "measuring peak memory"
  {
    echo "Peak resident set size in KiB (GNU time \`%M\`) of one extraction each."
    echo "For \`tar -xzf -\` and \`busybox tar -xzf -\` the decompressor is a second process; time"
    echo "reports the larger of the extractor and its waited-for child, not their sum. The"
    echo "\`gzip -dc | tar -xf -\` column measures the two processes of GNU tar's pipeline apart."
    echo
    printf '| archive | vext'
    for peer in "${peers[@]}"; do
      printf ' | `%s`' "${extract_gz[$peer]}"
      [ "$peer" != gnu ] || printf ' | `gzip -dc` + `tar -xf -`'
    done
    printf ' |\n|---|---:'
    for peer in "${peers[@]}"; do
      printf '|---:'
      [ "$peer" != gnu ] || printf '|---:'
    done
    printf '|\n'
    for archive in large.tgz small.tgz large.tar; do
      row="| \`$archive\` | $(peak "$archive" "$vext")"
      for peer in "${peers[@]}"; do
        if [ "$archive" = large.tar ]; then command=${extract_plain[$peer]}; else command=${extract_gz[$peer]}; fi
        read -ra argv <<< "$command"
        row+=" | $(peak "$archive" "${argv[@]}")"
        [ "$peer" = gnu ] || continue
        if [ "$archive" = large.tar ]; then
          row+=" | —"
          continue
        fi
        rm -rf "$scratch/out" && mkdir "$scratch/out"
        /usr/bin/time -f %M -o "$scratch/peak.gzip" gzip -dc < "$scratch/$archive" |
          (cd "$scratch/out" && /usr/bin/time -f %M -o "$scratch/peak.tar" tar -xf -)
        row+=" | $(cat "$scratch/peak.gzip") + $(cat "$scratch/peak.tar")"
      done
      echo "$row |"
    done
  } > "$memory"
else
  echo "Not measured: GNU time (/usr/bin/time, package time) is not installed." > "$memory"
fi

# ---------------------------------------------------------------- growth
growth=$md/growth.md
if wanted growth; then
  note "timing vext as the archive grows tenfold"
  # An archive of one empty directory gives the fixed cost of a run (process
  # starts, mkdir, rm). Each extraction has its own folder, so that each run
  # removes a tree of its own size.
  mkdir "$scratch/tree/empty"
  tar --format=ustar -cf - -C "$scratch/tree" empty | gzip -6 -n > "$scratch/empty.tgz"
  rmdir "$scratch/tree/empty"
  begin_group growth growth ""
  sync
  add "extract empty" vext "$(extraction empty.tgz "$q_vext" out.empty)"
  add "extract 1x" vext "$(extraction growth.tar.gz "$q_vext" out.1x)" "$(tree_check growth out.1x)"
  add "extract 10x" vext "$(extraction large.tgz "$q_vext" out.10x)" "$(tree_check large out.10x)"
  add "-c empty" vext "$q_vext -c < $q_scratch/empty.tgz > /dev/null"
  add "-c 1x" vext "$q_vext -c < $q_scratch/growth.tar.gz > /dev/null" \
    "$(stream_check growth.tar.gz "$q_vext -c" growth)"
  add "-c 10x" vext "$q_vext -c < $q_scratch/large.tgz > /dev/null" \
    "$(stream_check large.tgz "$q_vext -c" large)"
  # Twice the rounds: the smaller archive's runs are short, so noisier.
  "${pin[@]}" python3 "$bench_dir/alternate.py" "$((2 * runs))" "$plan" "$scratch/result.tsv"
  declare -A median
  while IFS=$'\t' read -r label _ m _; do median[$label]=$m; done < "$scratch/result.tsv"
  per_mb() {  # SECONDS FIXED_SECONDS BYTES
    awk -v s="$1" -v f="$2" -v b="$3" 'BEGIN { printf "%.2f", (s - f) * 1000 / (b / 1e6) }'
  }
  {
    echo "vext on the large-file corpus at SCALE/10 (1x) and at SCALE (10x), and on an archive"
    echo "of one empty directory, which gives the fixed cost of a run; timed alternately as above,"
    echo "with $((2 * runs)) rounds. ms/MB is the median wall time less that fixed cost, per MB of"
    echo "tar stream: it should stay flat as the archive grows. Each extraction here removes"
    echo "its own previous tree."
    echo
    echo "| archive | tar MB | extraction s | extraction ms/MB | \`-c\` s | \`-c\` ms/MB |"
    echo "|---|---:|---:|---:|---:|---:|"
    printf '| empty | 0 | %.3f | | %.3f | |\n' "${median[extract empty]}" "${median[-c empty]}"
    for step in "1x growth" "10x large"; do
      read -r size corpus <<< "$step"
      printf '| %s | %s | %.3f | %s | %.3f | %s |\n' "$size" "$(mb "${tar_bytes[$corpus]}")" \
        "${median[extract $size]}" \
        "$(per_mb "${median[extract $size]}" "${median[extract empty]}" "${tar_bytes[$corpus]}")" \
        "${median[-c $size]}" \
        "$(per_mb "${median[-c $size]}" "${median[-c empty]}" "${tar_bytes[$corpus]}")"
    done
  } > "$growth"
else
  echo "Not run: TABLES left it out." > "$growth"
fi

# ---------------------------------------------------------------- syscalls
syscalls=$md/syscalls.md
if ! wanted syscalls; then
  echo "Not run: TABLES left it out." > "$syscalls"
elif have strace; then
  bash "$bench_dir/syscalls.sh" "$vext" "$scratch/small.tgz" > "$syscalls"
else
  echo "Not measured: strace is not installed." > "$syscalls"
fi

# ---------------------------------------------------------------- crc32
crc32=$md/crc32.md
if ! wanted crc32; then
  echo "Not run: TABLES left it out." > "$crc32"
elif [ -e /usr/include/libdeflate.h ]; then
  "${pin[@]}" bash "$bench_dir/crc32_speed.sh" > "$crc32"
else
  echo "Not measured: libdeflate's header is not installed (libdeflate-dev)." > "$crc32"
fi

# ---------------------------------------------------------------- report
version() { "$@" 2>&1 | head -n 1; }
{
  echo "# vext compared with its peers"
  echo
  echo "Made by \`bash bench/compare.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "## Machine"
  echo
  echo "- system: $(uname -srm), $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "- CPU: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), nproc $(nproc)"
  echo "- memory: $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "- load average (1, 5, 15 min) at the start: $start_load; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- CPUs: $cpu_note"
  echo "- sections run: $tables"
  echo "- scratch filesystem: $(df -PT "$scratch" | awk 'NR == 2 { print $2 }')"
  echo "- vext: commit $(git -C "$project_dir" rev-parse --short HEAD 2> /dev/null || echo unknown)$(
    [ -z "$(git -C "$project_dir" status --porcelain -- src CMakeLists.txt 2> /dev/null)" ] ||
      echo ' with uncommitted changes to src'), binary ${1:-built here, Release}"
  echo "- GNU tar: $(version tar --version)"
  have bsdtar && echo "- bsdtar: $(version bsdtar --version)"
  have busybox && echo "- busybox: $(version busybox)"
  echo "- gzip: $(version gzip --version)"
  have pigz && echo "- pigz: $(version pigz --version)"
  have igzip && echo "- igzip: $(version igzip --version) (package isal $(dpkg-query -W -f '${Version}' isal 2> /dev/null || echo unknown))"
  echo "- zlib: $([ -z "$inflate_loop" ] || "$inflate_loop" -V) (package zlib1g $(dpkg-query -W -f '${Version}' zlib1g 2> /dev/null || echo unknown))"
  [ ${#skipped[@]} -eq 0 ] || echo "- skipped, not installed: ${skipped[*]}"
  echo
  echo "## Settings and corpora"
  echo
  echo "SCALE=$scale, RUNS=$runs timed rounds after one warm-up round, commands alternated"
  echo "within each table. MB is 10^6 bytes; tar MB/s is the size of the uncompressed tar"
  echo "stream divided by the median. vext ÷ this below 1 means vext is faster."
  echo
  echo "| corpus | archive | regular files | entries | unpacked MB | tar MB | archive MB |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for row in "large large.tgz" "small small.tgz" "multi multi.tgz" "plain large.tar" "growth growth.tar.gz"; do
    read -r corpus archive <<< "$row"
    printf '| %s | `%s` | %s | %s | %s | %s | %s |\n' "$corpus" "$archive" "${files[$corpus]}" \
      "${entries[$corpus]}" "$(mb "${unpacked[$corpus]}")" "$(mb "${tar_bytes[$corpus]}")" \
      "$(mb "${gz_bytes[$corpus]}")"
  done
  echo
  echo "large: two thirds text (prose and source-like lines), one third random bytes;"
  echo "small: a tree up to 8 levels deep, file sizes from 16 B to 400 kB (median about 4 kB);"
  echo "multi: the small-file tar cut into $members pieces of 1 MiB, each gzipped, concatenated;"
  echo "plain: the large-file tar uncompressed; growth: the large-file corpus at SCALE/10."
  echo "Archives: GNU tar --format=ustar, gzip -6 -n."
  echo
  echo "## Summary"
  echo
  echo "The fastest installed peer of each table (the bare decoding loops left out)."
  echo
  cat "$summary"
  echo
  echo "## Wall time"
  echo
  cat "$timings"
  echo "## vext on one CPU"
  echo
  cat "$onecore"
  echo
  echo "## Peak memory"
  echo
  cat "$memory"
  echo
  echo "## vext as the archive grows"
  echo
  cat "$growth"
  echo
  echo "## System calls per entry"
  echo
  cat "$syscalls"
  echo
  echo "## CRC-32 of decoded data"
  echo
  cat "$crc32"
  # Figures measured apart from this script are carried over as they were.
  if [ -f "$results" ] && grep -q '^## Measured apart' "$results"; then
    echo
    sed -n '/^## Measured apart/,$p' "$results"
  fi
} > "$md/results.md"

cp "$md/results.md" "$results"
cat "$results"
note "written to $results"

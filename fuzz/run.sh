#!/usr/bin/env bash
# Builds the fuzz targets and runs them side by side, each for SECONDS with
# WORKERS parallel jobs, on a corpus seeded by make_corpus.sh and kept in
# fuzz/corpus-work/. Fails when any target finds a fault; the input that
# found it is left in fuzz/corpus-work/artifacts/, and counts as a finding
# in every later run until it is moved to tests/regression_inputs/.
#   fuzz/run.sh [SECONDS [WORKERS [TARGET...]]]    (default: 60 1 gz_reader header pax_sparse run inflater deflate_decoder gz_parallel links)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(gz_reader header pax_sparse run inflater deflate_decoder gz_parallel links)
build=build-fuzz
work=$PWD/fuzz/corpus-work

cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXT_FUZZ=ON -DVEXT_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build $build -j "$(nproc)" --target seed_corpus "${targets[@]/%/_fuzz}" >/dev/null
bash fuzz/make_corpus.sh "$work" "$build/fuzz/seed_corpus"

declare -A max_len=([gz_reader]=8192 [header]=1024 [pax_sparse]=4096 [run]=32768 [inflater]=8192 [deflate_decoder]=8192
                   [gz_parallel]=65536 [links]=512)
pids=()
for target in "${targets[@]}"; do
  logs=$work/logs/$target
  rm -rf "$logs" && mkdir -p "$logs" "$work/artifacts"
  (
    cd "$logs"
    "$OLDPWD/$build/fuzz/${target}_fuzz" "$work/$target" \
      -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
      -max_len="${max_len[$target]}" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
      >"$logs/main.log" 2>&1 || true
  ) &
  pids+=($!)
done
wait "${pids[@]}"

status=0
for target in "${targets[@]}"; do
  logs=$work/logs/$target
  # With several jobs main.log repeats the workers' logs: count those alone.
  counted=("$logs"/fuzz-*.log)
  [ -e "${counted[0]}" ] || counted=("$logs/main.log")
  runs=$(cat "${counted[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' |
         awk '{ total += $1 } END { print total + 0 }')
  findings=$(ls "$work/artifacts" | grep -c "^$target-" || true)
  echo "$target: $runs executions, $findings findings"
  if [ "$findings" -gt 0 ] || grep -qE '^==[0-9]+==ERROR|^SUMMARY: ' "$logs"/*.log; then
    grep -hE -A3 'ERROR|check failed|SUMMARY' "$logs"/*.log | head -40
    status=1
  fi
done
exit $status

# Helpers shared by compare.sh and syscalls.sh; sourced, not run.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project_dir=$(cd "$bench_dir/.." && pwd)

die() {
  echo "bench: $*" >&2
  exit 1
}

note() {
  echo "bench: $*" >&2
}

# The vext to measure: the path given, or a Release build made here.
vext_binary() {
  local given=${1:-}
  if [ -n "$given" ]; then
    [ -x "$given" ] || die "no executable vext at $given"
    realpath "$given"
    return
  fi
  have cmake || die "cmake is needed to build vext; install it or pass a vext binary"
  local build=$project_dir/build-bench
  local log=$build/bench-build.log
  note "building a Release vext in $build"
  mkdir -p "$build"
  cmake -S "$project_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXT_TESTS=OFF \
      > "$log" 2>&1 &&
    cmake --build "$build" -j "$(nproc)" >> "$log" 2>&1 ||
    { tail -n 30 "$log" >&2; die "the vext build failed (log: $log)"; }
  echo "$build/vext"
}

# Package that brings each optional tool, for the install hint.
declare -A tool_package=(
  [bsdtar]=libarchive-tools [busybox]=busybox [pigz]=pigz [igzip]=isal
  [/usr/bin/time]=time [strace]=strace
)

have() {
  command -v "$1" > /dev/null 2>&1
}

# Checks the tools; lists the missing optional ones and, with BENCH_INSTALL=1
# as root, installs them with apt-get.
check_tools() {
  local tool missing=()
  for tool in tar gzip python3 split md5sum find; do
    have "$tool" || die "$tool is needed and not installed"
  done
  for tool in "${!tool_package[@]}"; do
    have "$tool" || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local packages=()
  for tool in "${missing[@]}"; do packages+=("${tool_package[$tool]}"); done
  if [ "${BENCH_INSTALL:-0}" = 1 ]; then
    [ "$(id -u)" = 0 ] || die "BENCH_INSTALL=1 needs root to apt-get install ${packages[*]}"
    note "installing ${packages[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" \
      > /dev/null || die "apt-get install ${packages[*]} failed"
    return
  fi
  note "not installed, skipped: ${missing[*]} (BENCH_INSTALL=1 as root installs ${packages[*]})"
}

# Makes the ustar archive ARCHIVE of PARENT/ENTRY, stored as ENTRY; the same
# tree always gives the same bytes.
make_tar() {
  local archive=$1 parent=$2 entry=$3
  tar --format=ustar --sort=name --mtime=@1700000000 --owner=0 --group=0 \
      --numeric-owner -cf "$archive" -C "$parent" "$entry"
}

# Sum of the sizes of the regular files under DIR, in bytes.
file_bytes() {
  find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'
}

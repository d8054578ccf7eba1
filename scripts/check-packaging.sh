#!/usr/bin/env bash
# Checks what installing and packaging vext produce, from one build tree:
#   1. `cmake --install` into a scratch prefix puts exactly bin/vext and the
#      manual page there, and the installed vext runs;
#   2. with VEXT_INSTALL_GUNZIP_LINK, installed under DESTDIR, the relative
#      libexec/vext/gunzip link is added and decompresses;
#   3. `cpack -G DEB` makes a package that holds exactly the binary, the
#      compressed manual page and the copyright file, depends on zlib1g
#      (and on libisal2 where the build decodes with ISA-L), and whose vext
#      runs once unpacked.
#   scripts/check-packaging.sh [BUILD_DIR]
# BUILD_DIR (default build/) is configured as a Release tree if it has not
# been configured yet, and built. Its VEXT_INSTALL_GUNZIP_LINK setting is
# put back as it was at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)

fail() { echo "check-packaging: $*" >&2; exit 1; }

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build_dir=$(cd "$build_dir" && pwd)
link_setting=$(sed -n 's/^VEXT_INSTALL_GUNZIP_LINK:BOOL=//p' "$build_dir/CMakeCache.txt")
version=$(sed -n 's/^project(vext VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no VERSION in project() of CMakeLists.txt"

scratch=$(mktemp -d)
cleanup() {
  rm -rf "$scratch"
  cmake -S "$source_dir" -B "$build_dir" \
    -DVEXT_INSTALL_GUNZIP_LINK="${link_setting:-OFF}" >/dev/null
}
trap cleanup EXIT

# Every file and symbolic link under a directory, relative to it, sorted.
list_tree() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

expect_equal() {  # what, expected, actual
  [ "$2" = "$3" ] && return 0
  printf 'check-packaging: %s differs\n--- expected\n%s\n--- actual\n%s\n' \
    "$1" "$2" "$3" >&2
  exit 1
}

# A vext that runs prints its identification line.
expect_runs() {
  local ident
  ident=$("$1" -V) || fail "$1 -V failed"
  case $ident in vext\ *) ;; *) fail "$1 -V printed: $ident" ;; esac
}

printf 'The quick brown fox\n' > "$scratch/sample"
gzip -c "$scratch/sample" > "$scratch/sample.gz"

echo "== cmake --install"
cmake -S . -B "$build_dir" -DVEXT_INSTALL_GUNZIP_LINK=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" >/dev/null
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
expect_equal "installed files" "bin/vext
share/man/man1/vext.1" "$(list_tree "$scratch/prefix")"
expect_runs "$scratch/prefix/bin/vext"
cmp -s doc/vext.1 "$scratch/prefix/share/man/man1/vext.1" ||
  fail "the installed manual page is not doc/vext.1"

echo "== cmake --install with VEXT_INSTALL_GUNZIP_LINK=ON, under DESTDIR"
cmake -S . -B "$build_dir" -DVEXT_INSTALL_GUNZIP_LINK=ON >/dev/null
DESTDIR="$scratch/destdir" cmake --install "$build_dir" --prefix /usr/local >/dev/null
expect_equal "installed files" "usr/local/bin/vext
usr/local/libexec/vext/gunzip
usr/local/share/man/man1/vext.1" "$(list_tree "$scratch/destdir")"
link="$scratch/destdir/usr/local/libexec/vext/gunzip"
expect_equal "gunzip link target" "../../bin/vext" "$(readlink "$link")"
"$link" < "$scratch/sample.gz" > "$scratch/sample.out" || fail "the gunzip link failed"
cmp -s "$scratch/sample" "$scratch/sample.out" || fail "the gunzip link decoded wrongly"
cmake -S . -B "$build_dir" -DVEXT_INSTALL_GUNZIP_LINK=OFF >/dev/null

echo "== cpack -G DEB"
rm -f "$build_dir"/vext_*.deb
(cd "$build_dir" && cpack -G DEB) > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
package=$(ls "$build_dir"/vext_*.deb)
[ "$(printf '%s\n' "$package" | wc -l)" -eq 1 ] || fail "more than one package: $package"
echo "$package"
dpkg -c "$package"
expect_equal "package contents" "./usr/
./usr/bin/
./usr/bin/vext
./usr/share/
./usr/share/doc/
./usr/share/doc/vext/
./usr/share/doc/vext/copyright
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/vext.1.gz" "$(dpkg -c "$package" | awk '{print $6}' | LC_ALL=C sort)"
expect_equal "package owners and modes" "drwxr-xr-x root/root
-rwxr-xr-x root/root
-rw-r--r-- root/root" "$(dpkg -c "$package" | awk '{print $1, $2}' | LC_ALL=C sort -u -r)"

field() { dpkg-deb -f "$package" "$1"; }
expect_equal "Package" "vext" "$(field Package)"
expect_equal "Version" "$version" "$(field Version)"
expect_equal "Section" "utils" "$(field Section)"
expect_equal "Priority" "optional" "$(field Priority)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
case $depends in *zlib1g*) ;; *) fail "Depends does not name zlib1g: $depends" ;; esac
if [ "$(sed -n 's/^VEXT_DECODER:INTERNAL=//p' "$build_dir/CMakeCache.txt")" = isa-l ]; then
  case $depends in *libisal2*) ;; *) fail "Depends does not name libisal2: $depends" ;; esac
fi

dpkg-deb -x "$package" "$scratch/unpacked"
expect_runs "$scratch/unpacked/usr/bin/vext"
man_gz="$scratch/unpacked/usr/share/man/man1/vext.1.gz"
gzip -dc "$man_gz" | cmp -s doc/vext.1 - || fail "the packaged manual page is not doc/vext.1"
# gzip -n: no file name (flag byte 0) and no time stamp (bytes 4 to 7).
expect_equal "manual page gzip header" "00 00 00 00 00" \
  "$(od -An -tx1 -j3 -N5 "$man_gz" | xargs)"
head -1 "$scratch/unpacked/usr/share/doc/vext/copyright" | grep -q '^Format: ' ||
  fail "the copyright file is not in the machine-readable format"

echo "check-packaging: all checks passed"

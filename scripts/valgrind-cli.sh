#!/usr/bin/env bash
# Runs the whole test suite of a separate build tree whose command-line
# tests start the binary under valgrind memcheck (scripts/valgrind-vext).
# Fails on any invalid access, use of an uninitialised value or definitely
# lost block; the reports are left in BUILD_DIR/valgrind-logs/.
#   scripts/valgrind-cli.sh [BUILD_DIR [CTEST_ARGS...]]  (default: build-valgrind)
# CTEST_ARGS choose tests, e.g. -E 'FaultsTest.CutInput' to leave out a slow
# one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-valgrind}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

# -g1: reports with function names and lines, but no copy of constant data
# in the debug information, which the identification test would count.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g1 -DVEXT_WERROR=ON \
  -DVEXT_CLI_WRAPPER="$PWD/scripts/valgrind-vext" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -rf "$build/valgrind-logs"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 3000 "$@" || status=1
reports=$(find "$build/valgrind-logs" -name '*.log' 2>/dev/null | wc -l)
if [ "$reports" -gt 0 ]; then
  echo "valgrind reported errors in $reports runs:" >&2
  find "$build/valgrind-logs" -name '*.log' | head -5 | xargs cat >&2
  status=1
fi
exit $status

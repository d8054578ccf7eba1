#!/usr/bin/env bash
# Prints what an extraction must reproduce of the tree under DIR: the type
# and permission bits of every entry, and the MD5 of every regular file.
# Times, owners and directory sizes are left out.
#   bench/tree_sum.sh DIR
set -euo pipefail
cd "$1"
find . -mindepth 1 -printf '%y %m %P\n' | LC_ALL=C sort
find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum

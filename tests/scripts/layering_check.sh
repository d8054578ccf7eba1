#!/usr/bin/env bash
# Includes run one way: between folders from the command down to what every
# folder shares, and between units (a .h/.cc pair of one name) never in a
# circle. Usage: layering_check.sh SRC_DIR
set -euo pipefail
cd "$1"

# A folder may include the folders ranked below it. The character sets and
# what every folder shares stand together at the bottom.
rank() {
  case "$1" in
    main) echo 6 ;; walk) echo 5 ;; disk) echo 4 ;; format) echo 3 ;;
    input) echo 2 ;; charset | .) echo 0 ;; *) echo 99 ;;
  esac
}

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
faults=0
while IFS= read -r file; do
  unit=${file%.*}
  while IFS= read -r target; do
    [ -f "$target" ] || continue
    other=${target%.*}
    [ "$other" = "$unit" ] && continue
    echo "$unit $other" >> "$edges"
    here=$(dirname "$file")
    there=$(dirname "$target")
    if [ "$here" != "$there" ] && [ "$(rank "$there")" -gt "$(rank "$here")" ]; then
      echo "$file includes $target: upwards"
      faults=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cc' | sed 's|^\./||' | sort)

# tsort names the units of every circle it meets.
if ! sort -u "$edges" | tsort > /dev/null 2> "$edges.loops"; then
  echo "units that include each other in a circle:"
  grep -v 'input contains a loop' "$edges.loops" | sed 's/^tsort: /  /'
  faults=1
fi
rm -f "$edges.loops"
exit $faults

#!/usr/bin/env bash
# The manual page renders without a single groff warning, on the default
# device and on a terminal, and its title line names the project's version.
#   man_page_check.sh MAN_PAGE VERSION
# Exits 77 (skipped) when groff is not installed.
set -euo pipefail
page=$1
version=$2

command -v groff >/dev/null 2>&1 || { echo "groff not installed: skipped"; exit 77; }

status=0
for device in ps utf8; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -T"$device" -z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf 'groff -T%s warns:\n%s\n' "$device" "$warnings"
    status=1
  fi
done

if ! grep -q "^\.TH VEXT 1 .*\"vext $version\"" "$page"; then
  echo "the .TH line does not name vext $version:"
  grep '^\.TH' "$page" || true
  status=1
fi
exit $status

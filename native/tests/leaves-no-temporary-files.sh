#!/bin/sh
# Runs a test program with a temporary directory of its own and fails, naming them, when the
# program leaves anything in it.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/leftovers-XXXXXX") || exit 1
TMPDIR="$tmp" "$@"
status=$?
left=$(cd "$tmp" && find . -mindepth 1 -maxdepth 2 | sort)
rm -rf "$tmp"
if [ -n "$left" ]; then
  echo "left in the temporary directory by $1:" >&2
  echo "$left" >&2
  exit 1
fi
exit "$status"

#!/usr/bin/env bash
# Runs every test suite named on the command line (make targets), keeps going after a failure,
# and ends with one summary line and a non-zero exit when any suite failed.
set -uo pipefail
passed=0
failed=0
failed_names=()
for suite in "$@"; do
  echo
  echo "=== $suite ==="
  if make --no-print-directory "$suite"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$suite")
  fi
done
echo
if [ -d build/screenshots ] && [ -n "$(ls -A build/screenshots 2>/dev/null)" ]; then
  echo "Screenshots of the pages the browser tests visited: $(pwd)/build/screenshots"
fi
[ $failed -eq 0 ] || echo "Failed suites: ${failed_names[*]}"
echo "suites: $passed passed, $failed failed"
[ $failed -eq 0 ]

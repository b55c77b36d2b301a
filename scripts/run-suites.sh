#!/usr/bin/env bash
# Runs every test suite named on the command line (make targets), keeps going after a failure,
# and ends with one summary line and a non-zero exit when any suite failed.
set -uo pipefail
passed=0
failed=0
failed_names=()
times=()
for suite in "$@"; do
  echo
  echo "=== $suite ==="
  started=$(date +%s)
  if make --no-print-directory "$suite"; then
    passed=$((passed + 1))
    outcome=passed
  else
    failed=$((failed + 1))
    failed_names+=("$suite")
    outcome=FAILED
  fi
  times+=("$(printf '%-28s %-6s %5d s' "$suite" "$outcome" $(($(date +%s) - started)))")
done
echo
echo "Time per suite (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  %s\n' "${times[@]}"
if [ -d build/screenshots ] && [ -n "$(ls -A build/screenshots 2>/dev/null)" ]; then
  echo "Screenshots of the pages the browser tests visited: $(pwd)/build/screenshots"
fi
[ $failed -eq 0 ] || echo "Failed suites: ${failed_names[*]}"
echo "suites: $passed passed, $failed failed"
[ $failed -eq 0 ]

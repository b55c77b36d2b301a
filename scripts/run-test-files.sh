#!/usr/bin/env bash
# Runs node test files side by side, at most JOBS at a time, each in network and process
# namespaces of its own (scripts/isolated.sh): every file's servers take the ports the build
# expects, so files need not wait for each other. Each file's output comes whole once it has
# ended, with its time; the last lines are every file's time and the files that failed.
# Usage: run-test-files.sh JOBS [node --test option...] -- FILE...
set -uo pipefail
jobs=$1
shift
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
shift
[ $# -gt 0 ] || { echo "usage: $0 JOBS [option...] -- FILE..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/test-files-XXXXXX")
trap 'rm -rf "$logs"' EXIT

declare -A started=() file_of=() log_of=()
times=()
failed=()
# Each file gets a namespace of its own, also when this runner already runs in one.
run_one() { TARVEL_ISOLATED= exec "$here/isolated.sh" node --import tsx --test "${options[@]}" "$1"; }

report() {
  local pid=$1 status=$2 file=${file_of[$1]}
  local seconds=$(( $(date +%s) - ${started[$1]} ))
  echo "=== $file: $( [ "$status" -eq 0 ] && echo passed || echo "failed ($status)" ) in ${seconds} s"
  cat "${log_of[$1]}"
  times+=("$(printf '%5d s  %s' "$seconds" "$file")")
  [ "$status" -eq 0 ] || failed+=("$file")
  unset "started[$pid]" "file_of[$pid]" "log_of[$pid]"
}

# Waits for one running file to end and reports it.
reap() {
  local pid status
  while :; do
    for pid in "${!started[@]}"; do
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        status=$?
        report "$pid" "$status"
        return
      fi
    done
    wait -n 2>/dev/null || sleep 0.2
  done
}

# Stopped (a time limit): what the running files said so far, before this ends.
stopped() {
  local pid
  for pid in "${!started[@]}"; do
    [ -n "${file_of[$pid]:-}" ] || continue
    echo "=== ${file_of[$pid]}: stopped after $(( $(date +%s) - ${started[$pid]} )) s"
    cat "${log_of[$pid]}" 2>/dev/null
  done
  exit 143
}
trap stopped TERM INT HUP

# Each file's log has a name of its own before the file starts: the started file opens it itself,
# maybe only after this loop has gone on.
n=0
for file in "$@"; do
  while [ "${#started[@]}" -ge "$jobs" ]; do reap; done
  n=$((n + 1))
  run_one "$file" > "$logs/$n.log" 2>&1 &
  pid=$!
  started[$pid]=$(date +%s)
  file_of[$pid]=$file
  log_of[$pid]=$logs/$n.log
done
while [ "${#started[@]}" -gt 0 ]; do reap; done

echo
echo "time of each file ($jobs at a time):"
printf '%s\n' "${times[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all ${#times[@]} files passed"

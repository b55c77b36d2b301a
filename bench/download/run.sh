#!/usr/bin/env bash
# Downloads one large file from a loopback server with download_file and with `curl -o`, in
# turns, and prints the throughput ratio (ours / curl) and the peak resident memory of both.
# download_file answers once the file and its name are on the disk; its peer is curl followed by
# `sync` of the file and its folder, which waits for the same. curl alone is shown beside.
# Usage: bench/download/run.sh [SIZE_MIB] [ROUNDS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SIZE_MIB="${1:-1024}"
ROUNDS="${2:-3}"
BUILD="$ROOT/build/bench-download"

source "$ROOT/bench/lib/loopback.sh"
build_program "$ROOT/bench/download" "$BUILD"
CLI="$BUILD/download_cli"
make_work

mkdir -p "$WORK/served" "$WORK/out"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/served/sample.bin"
serve_folder "$WORK/served" sample.bin
URL="http://127.0.0.1:$PORT/sample.bin"

# Runs a command under GNU time; prints "<wall seconds> <peak RSS KiB>".
measure() {
  /usr/bin/time -v "$@" > /dev/null 2> "$WORK/time.txt"
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { print s, rss }' "$WORK/time.txt"
}

best_ours=""; best_curl=""; best_unsynced=""; rss_ours=0; rss_curl=0
for round in $(seq "$ROUNDS"); do
  read -r t m < <(measure "$CLI" "$URL" sample.bin "$WORK/out")
  cmp -s "$WORK/out/sample.bin" "$WORK/served/sample.bin" || { echo "download_file: bytes differ" >&2; exit 1; }
  rm -f "$WORK/out/sample.bin"
  [ -z "$best_ours" ] || awk "BEGIN{exit !($t < $best_ours)}" && best_ours=$t
  [ "$m" -gt "$rss_ours" ] && rss_ours=$m

  read -r t m < <(measure sh -c 'curl -s -o "$1/curl.bin" "$2" && sync "$1/curl.bin" "$1"' - "$WORK/out" "$URL")
  rm -f "$WORK/out/curl.bin"
  [ -z "$best_curl" ] || awk "BEGIN{exit !($t < $best_curl)}" && best_curl=$t
  [ "$m" -gt "$rss_curl" ] && rss_curl=$m

  read -r t m < <(measure curl -s -o "$WORK/out/curl.bin" "$URL")
  rm -f "$WORK/out/curl.bin"
  [ -z "$best_unsynced" ] || awk "BEGIN{exit !($t < $best_unsynced)}" && best_unsynced=$t
  echo "round $round done"
done

awk -v size="$SIZE_MIB" -v to="$best_ours" -v tc="$best_curl" -v tu="$best_unsynced" -v mo="$rss_ours" -v mc="$rss_curl" 'BEGIN {
  printf "file: %d MiB over loopback, best of the rounds\n", size
  printf "download_file:      %.2f s, %.0f MiB/s, peak RSS %.1f MiB\n", to, size / to, mo / 1024
  printf "curl -o, then sync: %.2f s, %.0f MiB/s, peak RSS %.1f MiB\n", tc, size / tc, mc / 1024
  printf "curl -o alone:      %.2f s, %.0f MiB/s (not on the disk yet)\n", tu, size / tu
  printf "throughput ratio (download_file / curl then sync): %.2f (target >= 0.90)\n", tc / to
  printf "peak memory of download_file: %.1f MiB (target < 64 MiB)\n", mo / 1024
}'

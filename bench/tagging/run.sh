#!/usr/bin/env bash
# Tags copies of an MP3, WAV and FLAC file of 1 s, 1 min and 10 min with our tag command
# (tag_file, one process for all copies) and with peer writers given the same files in one
# process: id3v2 and TagLib for MP3, metaflac for FLAC, TagLib's RIFF INFO writer for WAV.
# Prints the best time per file of ROUNDS runs, peer/ours, the same ratio net of each writer's
# process start (the best of ROUNDS runs given no file: ours loads many more libraries, while the
# program's writer runs in a process that has started long before), and the peak resident memory
# of each process. Usage: bench/tagging/run.sh; SIZES (seconds of audio), COPIES (of the 1 s files)
# and ROUNDS may be set.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build/native"
SIZES="${SIZES:-1 60 600}"
COPIES="${COPIES:-1000}"
ROUNDS="${ROUNDS:-3}"

"$ROOT/scripts/cmake-configure.sh" "$ROOT/native" "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target tag_file > /dev/null
OURS="$BUILD/src/audio_metadata/tag_file"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
g++ -O2 -std=c++17 -o "$WORK/taglib_peer" "$ROOT/bench/tagging/taglib_peer.cpp" $(pkg-config --cflags --libs taglib)

TITLE="Kick 808"
ARTIST="Drum Pack"
SAMPLE_ID="4242"
COMMENT="Downloaded from 127.0.0.1/sample/$SAMPLE_ID"

# Fewer copies of the longer files (a tenth at 1 min, a fiftieth at 10 min): still enough that the
# start of the process weighs little beside the work.
copies_of() { awk -v s="$1" -v c="$COPIES" 'BEGIN { n = s >= 600 ? int(c / 50) : s >= 60 ? int(c / 10) : c; print n < 1 ? 1 : n }'; }

copies() {  # copies SECONDS EXT WHO: fresh copies of the tone, one folder per writer
  rm -rf "$WORK/$3-$2"
  mkdir -p "$WORK/$3-$2"
  for i in $(seq 1 "$(copies_of "$1")"); do cp "$WORK/tone-$1.$2" "$WORK/$3-$2/$i.$2"; done
}

# Runs a command on fresh copies under GNU time; prints "<wall seconds> <peak RSS KiB>".
measure() {  # measure SECONDS EXT WHO COMMAND...
  copies "$1" "$2" "$3"
  local dir="$WORK/$3-$2" ext=$2
  shift 3
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$WORK/time.txt" "$@" "$dir"/*."$ext" > /dev/null
  awk -v end="$EPOCHREALTIME" -v start="$start" -v rss="$(cat "$WORK/time.txt")" 'BEGIN { printf "%.6f %d\n", end - start, rss }'
}

# The best of ROUNDS runs of a writer given no file: the cost of its process start.
start_cost() {  # start_cost COMMAND...
  local best_time="" t
  for _ in $(seq 1 "$ROUNDS"); do
    local start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1 || true
    t=$(awk -v end="$EPOCHREALTIME" -v start="$start" 'BEGIN { printf "%.6f", end - start }')
    if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then best_time=$t; fi
  done
  echo "$best_time"
}

# The best of ROUNDS runs (the machine may be busy), and the largest peak memory.
best() {
  local best_time="" best_rss=0 t r
  for _ in $(seq 1 "$ROUNDS"); do
    read -r t r < <(measure "$@")
    if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then best_time=$t; fi
    [ "$r" -gt "$best_rss" ] && best_rss=$r
  done
  echo "$best_time $best_rss"
}

printf "%-6s %-5s %-9s %6s %12s %12s %9s %9s %10s %10s\n" audio format peer files "ours ms/file" "peer ms/file" peer/ours \
  "net ratio" "ours MiB" "peer MiB"
row() {  # row SECONDS EXT PEER_NAME PEER_COMMAND...
  local seconds=$1 ext=$2 name=$3
  shift 3
  local ours ours_rss peer peer_rss ours_start peer_start
  read -r ours ours_rss < <(best "$seconds" "$ext" ours "$OURS" "$TITLE" "$ARTIST" "$SAMPLE_ID")
  read -r peer peer_rss < <(best "$seconds" "$ext" peer "$@")
  ours_start=$(start_cost "$OURS" "$TITLE" "$ARTIST" "$SAMPLE_ID")
  peer_start=$(start_cost "$@")
  awk -v s="$seconds" -v e="$ext" -v p="$name" -v n="$(copies_of "$seconds")" -v o="$ours" -v q="$peer" \
    -v os="$ours_start" -v qs="$peer_start" -v om="$ours_rss" -v qm="$peer_rss" 'BEGIN {
    net = o - os > 0 ? (q - qs) / (o - os) : 0
    printf "%-6s %-5s %-9s %6d %12.3f %12.3f %9.2f %9.2f %10.1f %10.1f\n", s "s", e, p, n, 1000 * o / n, 1000 * q / n, q / o, net,
      om / 1024, qm / 1024 }'
}

for seconds in $SIZES; do
  sox -n -r 44100 -c 2 -b 16 "$WORK/tone-$seconds.wav" synth "$seconds" sine 440
  lame --quiet -b 128 "$WORK/tone-$seconds.wav" "$WORK/tone-$seconds.mp3"
  flac --silent -o "$WORK/tone-$seconds.flac" "$WORK/tone-$seconds.wav"
  row "$seconds" mp3 id3v2 id3v2 -2 -t "$TITLE" -a "$ARTIST" -c "$COMMENT"
  row "$seconds" mp3 taglib "$WORK/taglib_peer" "$TITLE" "$ARTIST" "$COMMENT"
  row "$seconds" flac metaflac metaflac --remove-tag=TITLE --remove-tag=ARTIST --remove-tag=COMMENT \
    "--set-tag=TITLE=$TITLE" "--set-tag=ARTIST=$ARTIST" "--set-tag=COMMENT=$COMMENT"
  row "$seconds" wav taglib "$WORK/taglib_peer" "$TITLE" "$ARTIST" "$COMMENT"
  rm -rf "$WORK"/ours-* "$WORK"/peer-* "$WORK/tone-$seconds".*
done
echo "(one process per writer for all its files; peer/ours above 1 means ours is faster; the net ratio leaves out"
echo " each writer's process start)"

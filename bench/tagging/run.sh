#!/usr/bin/env bash
# Tags 1,000 copies each of a small MP3, WAV and FLAC file with our tag command (tag_file, one
# process for all files) and with a peer writer given the same files in one process: id3v2 for
# MP3, metaflac for FLAC, TagLib's RIFF INFO writer for WAV. Prints the times and peer/ours.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build/native"
COPIES="${COPIES:-1000}"

cmake -S "$ROOT/native" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BUILD" --target tag_file > /dev/null
OURS="$BUILD/src/audio_metadata/tag_file"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
g++ -O2 -std=c++17 -o "$WORK/taglib_wav_peer" "$ROOT/bench/tagging/taglib_wav_peer.cpp" $(pkg-config --cflags --libs taglib)

sox -n -r 44100 -c 2 -b 16 "$WORK/tone.wav" synth 1 sine 440
lame --quiet -b 128 "$WORK/tone.wav" "$WORK/tone.mp3"
flac --silent -o "$WORK/tone.flac" "$WORK/tone.wav"

TITLE="Kick 808"
ARTIST="Drum Pack"
SAMPLE_ID="4242"
COMMENT="Downloaded from 127.0.0.1/sample/$SAMPLE_ID"

copies() {  # copies EXT WHO: fresh copies of the tone, one folder per writer
  mkdir -p "$WORK/$2-$1"
  for i in $(seq 1 "$COPIES"); do cp "$WORK/tone.$1" "$WORK/$2-$1/$i.$1"; done
}

seconds() {  # seconds COMMAND...: wall time of one run
  local start=$EPOCHREALTIME
  "$@" > /dev/null
  awk -v end="$EPOCHREALTIME" -v start="$start" 'BEGIN { printf "%.6f", end - start }'
}

printf "%-5s %10s %10s %-10s %s\n" format "ours (s)" "peer (s)" peer "peer/ours"
row() {  # row EXT PEER_NAME PEER_COMMAND...
  local ext=$1 name=$2
  shift 2
  copies "$ext" ours
  copies "$ext" peer
  local ours peer
  ours=$(seconds "$OURS" "$TITLE" "$ARTIST" "$SAMPLE_ID" "$WORK/ours-$ext"/*."$ext")
  peer=$(seconds "$@" "$WORK/peer-$ext"/*."$ext")
  printf "%-5s %10.3f %10.3f %-10s %.2f\n" "$ext" "$ours" "$peer" "$name" "$(awk -v p="$peer" -v o="$ours" 'BEGIN { print p / o }')"
}

row mp3 id3v2 id3v2 -2 -t "$TITLE" -a "$ARTIST" -c "$COMMENT"
row flac metaflac metaflac --remove-tag=TITLE --remove-tag=ARTIST --remove-tag=COMMENT \
  "--set-tag=TITLE=$TITLE" "--set-tag=ARTIST=$ARTIST" "--set-tag=COMMENT=$COMMENT"
row wav taglib "$WORK/taglib_wav_peer" "$TITLE" "$ARTIST" "$COMMENT"
echo "($COPIES files per writer, one process each; peer/ours above 1 means ours is faster)"

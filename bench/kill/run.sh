#!/usr/bin/env bash
# Kill trials: a download and a tag write of a WAV, an MP3 and a FLAC file, each killed with
# SIGKILL at a random moment of its run, TRIALS times. After each kill the program's next start
# runs (its sweep of leftovers); then the file must be byte for byte the old one or the new one,
# an independent reader (mutagen; metaflac for FLAC) must open it, and none of our temporary files
# may remain. Prints per kind: ok (old / new), broken, leftovers after the next start.
# Usage: bench/kill/run.sh [TRIALS] [SECONDS_OF_AUDIO]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
TRIALS="${1:-20}"
AUDIO_SECONDS="${2:-300}"
BUILD="$ROOT/build/bench-kill"
PYTHON=/usr/bin/python3  # Debian's, which has mutagen

source "$ROOT/bench/lib/loopback.sh"
build_program "$ROOT/bench/kill" "$BUILD"
TRIAL="$BUILD/kill_trial"
make_work
RECORD="$WORK/data/tarvel/temp_folders"

# The files: noise (so that FLAC cannot shrink it much), old tags written by the tag
# command itself; the FLAC without padding, so that its tag write moves the audio. The plain WAV is
# tagged in place; "early.wav" has an INFO list before its audio, so that its tag write moves it.
mkdir -p "$WORK/fixtures" "$WORK/served" "$WORK/trial"
sox -n -r 44100 -c 2 -b 16 "$WORK/fixtures/raw.wav" synth "$AUDIO_SECONDS" pinknoise vol 0.5 > /dev/null 2>&1
lame --quiet -b 128 --tt "Old title" "$WORK/fixtures/raw.wav" "$WORK/fixtures/old.mp3"
flac --silent --force -T TITLE="Old title" -o "$WORK/fixtures/old.flac" "$WORK/fixtures/raw.wav"
metaflac --remove --block-type=PADDING --dont-use-padding "$WORK/fixtures/old.flac"
cp "$WORK/fixtures/raw.wav" "$WORK/fixtures/old.wav"
$PYTHON "$ROOT/native/tests/audio_metadata/make_info_first_wav.py" "$WORK/fixtures/raw.wav" "$WORK/fixtures/old.early.wav"
for ext in wav mp3 flac early.wav; do
  cp "$WORK/fixtures/old.$ext" "$WORK/fixtures/new.$ext"
  "$TRIAL" "$RECORD" tag "$WORK/fixtures/new.$ext"
  cp "$WORK/fixtures/new.$ext" "$WORK/served/sample.$ext"
done

serve_folder "$WORK/served" sample.wav

# The command of one trial of a kind: "download EXT" or "tag EXT".
trial_command() {
  if [ "$1" = download ]; then
    echo "$TRIAL" "$RECORD" download "http://127.0.0.1:$PORT/sample.$2" "sample.$2" "$WORK/trial"
  else
    echo "$TRIAL" "$RECORD" tag "$WORK/trial/sample.$2"
  fi
}
# The files of each kind: a download does not look inside, so the early WAV is only tagged.
extensions() { if [ "$1" = download ]; then echo wav mp3 flac; else echo wav early.wav mp3 flac; fi; }

leftovers() { find "$WORK/trial" -maxdepth 1 \( -name '.tarvel-*.part' -o -name '.*.tmp-*' \) | wc -l; }

printf "%-14s %6s %6s %6s %8s %10s %9s\n" kind trials old new broken "left by" "leftovers"
printf "%-14s %6s %6s %6s %8s %10s %9s\n" "" "" "" "" "" "the kill" "at start"
for kind in download tag; do
  for ext in $(extensions "$kind"); do
    # The length of an undisturbed run sets the range of the kill moments.
    cp "$WORK/fixtures/old.$ext" "$WORK/trial/sample.$ext"
    start=$EPOCHREALTIME
    $(trial_command "$kind" "$ext")
    span=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print e - s }')
    old=0 new=0 broken=0 left=0 remaining=0
    for _ in $(seq 1 "$TRIALS"); do
      rm -rf "$WORK/trial" && mkdir -p "$WORK/trial"
      cp "$WORK/fixtures/old.$ext" "$WORK/trial/sample.$ext"
      delay=$(awk -v span="$span" -v r="$RANDOM" 'BEGIN { printf "%.4f", span * 1.1 * r / 32767 }')
      $(trial_command "$kind" "$ext") 2> /dev/null &
      pid=$!
      sleep "$delay"
      kill -KILL "$pid" 2> /dev/null || true
      wait "$pid" 2> /dev/null || true
      left=$((left + $(leftovers)))
      "$TRIAL" "$RECORD"  # the next start
      remaining=$((remaining + $(leftovers)))
      outcome=$($PYTHON "$ROOT/bench/kill/check.py" "$WORK/trial/sample.$ext" "$WORK/fixtures/old.$ext" "$WORK/fixtures/new.$ext")
      case "$outcome" in
        old) old=$((old + 1)) ;;
        new) new=$((new + 1)) ;;
        *) broken=$((broken + 1)); echo "  $kind $ext: $outcome" ;;
      esac
    done
    printf "%-14s %6d %6d %6d %8d %10d %9d\n" "$kind $ext" "$TRIALS" "$old" "$new" "$broken" "$left" "$remaining"
  done
done
echo "(ok = old + new; $AUDIO_SECONDS s of audio; each kill at a random moment of an undisturbed run's length)"

#!/usr/bin/env bash
# Lengths through every external encoder, by the program's batch path (build/bench/batch_convert):
# each conversion must end converted, its written file checked by the program as in a batch.
#  - Speex: every length from 3 s to 3 s + 320 samples at 16 kHz (a 440 Hz tone as 16 kHz mono WAV,
#    so that the length is what speexenc is sent), where speexenc ends short of its input for about
#    a quarter of the remainders.
#  - Every format an external program writes, Speex included, at 441,123, 100,001, 441,360 and
#    777,777 samples of 44.1 kHz stereo pink noise.
# Prints one line per conversion that fails and the counts; exits 1 when any failed.
#
#   bench/encoder_lengths.sh [BUILD_FOLDER]     (default: build; about two minutes)
#   STEP=8 bench/encoder_lengths.sh             (every 8th Speex length only)
#   FORMATS="mp3 ogg" bench/encoder_lengths.sh  (those formats at the four lengths; "" for none)
#
# Needs sox and the encoders (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
step="${STEP:-1}"
formats="${FORMATS-mp3 ogg mpc wma wv flac ape tta spx}"
ours="$(realpath "$build/bench/batch_convert")"
[ -x "$ours" ] || { echo "build $build/bench/batch_convert first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is missing (scripts/install-deps.sh)" >&2; exit 1; }
work="$(mktemp -d /tmp/quillet-lengths-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

runs=0
failed=0
# convert FORMAT WAV: one conversion, its failure told.
convert() {
  runs=$((runs + 1))
  rm -rf "$work/out"
  local said
  if ! said="$("$ours" --format "$1" --out "$work/out" "$2" 2>&1)"; then
    failed=$((failed + 1))
    echo "$1 $(soxi -s "$2") samples: ${said##*$'\n'}"
  fi
}

# Speex's own rate and one channel: the source's length is the length sent. (Where speexenc's pages
# end depends on the sizes of its packets: pink noise at 3 s ends whole at every length.)
sox -r 16000 -n -c 1 -b 16 "$work/tone16k.wav" synth 48320s sine 440 vol 0.5
for ((r = 0; r < 320; r += step)); do
  sox "$work/tone16k.wav" "$work/spx.wav" trim 0 "$((48000 + r))s"
  convert spx "$work/spx.wav"
done

sox -r 44100 -n -c 2 -b 16 "$work/noise44k.wav" synth 777777s pinknoise vol 0.5
for length in 441123 100001 441360 777777; do
  [ -n "$formats" ] || break
  sox "$work/noise44k.wav" "$work/long.wav" trim 0 "${length}s"
  for format in $formats; do
    convert "$format" "$work/long.wav"
  done
done
echo "$failed of $runs conversions failed"
[ "$failed" -eq 0 ]

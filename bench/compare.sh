#!/usr/bin/env bash
# Whole processes side by side: the program's batch path (build/bench/batch_convert)
# beside ffmpeg, sox and the encoders doing the same job on the same 10-minute files
# (the Monkey's Audio file is made by the program itself, at its default level).
# Every case runs its commands in turn, RUNS times, with the order reversed on every
# other round, so that a change in the machine's load hits every command alike; it
# prints each command's median wall time and peak memory, the ratio of the medians and
# the median of the per-round ratios (ours / theirs; below 1 is faster).
#
#   bench/compare.sh [BUILD_FOLDER]        (default: build)
#   RUNS=7 SECONDS_OF_AUDIO=600 CASES="copy resample" bench/compare.sh
#   OURS=/path/to/another/batch_convert bench/compare.sh   (an older build, say)
#   INPUTS=/tmp/quillet-inputs bench/compare.sh   (makes the inputs there once, then reuses them)
#   CASES="program program-batch" bench/compare.sh   (the real program; not among the defaults)
#   CASES="flac-decode:180 wv-decode:300" bench/compare.sh   (a case on inputs of that many seconds)
#   OVERWRITE=1 bench/compare.sh   (every command replaces the file its last run wrote)
#
# The cases "program" and "program-batch" time the real program (build/quillet) through
# bench/program_batch.sh: started with the files on a private X server (Xvfb, openbox),
# "Convert all tracks" clicked on the toolbar once the list is filled, until the batch ends; "program"
# converts the 10-minute WAV file to MP3 beside lame, "program-batch" copies 1,000
# one-second WAV files (BATCH_FILES) beside sox run once per file (ffmpeg, which starts
# slower, would take minutes), and shows the tracks per second.
#
# Each case keeps the program's settings in a folder of its own: the untimed first
# round stores the output format and destination there, the timed rounds find them, as
# a batch started from the program finds the choices the user made before.
# The encoders run with the same lower priority (nice 10) the program gives them, once
# reading the WAV file and once reading it from a pipe (cat), as they read it from the
# program.
#
# The script runs in a session of its own. Niceness counts only against the processes
# of the same session (the kernel's automatic scheduling groups): started from a shell
# that also builds, an encoder at nice 10 competes with every compiler at nice 0 and is
# starved, all the more when it never waits for input (lame reading a WAV file took
# 28-47 s in place of 5, while the same lame at nice 10 fed from a pipe, as the program
# feeds it, took 7-12 s). Alone in its session each command meets only the other
# sessions' load, alike for all of them. Every command reads /dev/null as its input and
# its CPU time (its own and its children's) is shown beside the wall time: the CPU time
# hardly depends on the load and shows the work done, the wall time shows waits too.
# Every command writes a new file, as a first conversion does: the outputs of the run
# before are removed first (untimed). Replacing a file costs differently: the program
# writes a temporary file and renames it over the old one, which makes the file system
# (ext4) write the new file's blocks out at once, about 70 ms for 10 minutes of WAV, where
# ffmpeg truncates the old file; OVERWRITE=1 measures that case.
# A case named with ":SECONDS" runs on inputs of that length, made once beside the others
# ("$INPUTS/SECONDS-s/"); the decoding cases of WavPack, Opus, Speex and Ogg Vorbis make
# their inputs with wavpack, opusenc, speexenc and oggenc (the Speex input at 16 kHz mono,
# the program's own Speex output format; "ogg-chain-decode" the Vorbis file twice, end to
# end, as cat joins files), and "speex-encode" times the program writing Speex, its check of
# the written file included, beside speexenc. The AAC (M4A) and WMA inputs of "aac-decode" and
# "wma-decode" are ffmpeg's, and "wma-encode" times the program writing WMA at its default
# format beside ffmpeg's wmav2 at that format's bit rate.
# Needs sox, ffmpeg, ffprobe, lame, flac, setsid and GNU time; wavpack, wvunpack, opusenc, opusdec,
# speexenc, speexdec, oggenc and oggdec for the cases that use them.
set -euo pipefail
if [ "$(ps -o sid= -p $$ | tr -d ' ')" != "$$" ]; then
  # A child of a non-interactive shell leads no process group, so setsid starts no
  # further process: $! is the new session, and an interruption ends all of it.
  setsid bash "$0" "$@" </dev/null &
  session=$!
  trap 'kill -TERM -- -$session 2>/dev/null' INT TERM
  wait $session
  exit
fi
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${RUNS:-5}"
audio_seconds="${SECONDS_OF_AUDIO:-600}"
cases="${CASES:-copy resample mp3-decode mp3-cbr-decode mp3-encode flac-encode flac-decode ape-decode
  flac-decode:180 flac-decode:300 wv-decode:180 wv-decode:300 opus-decode:180 opus-decode:600
  speex-decode:180 speex-decode:600 speex-encode:300 aac-decode:180 aac-decode:600 wma-decode:180
  wma-decode:600 wma-encode:180 wma-encode:600}"
ours="$(realpath "${OURS:-$build/bench/batch_convert}")"
[ -x "$ours" ] || { echo "build $build/bench/batch_convert first" >&2; exit 1; }
for tool in sox ffmpeg lame flac setsid /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/quillet-compare-XXXXXX)"
helpers=()
cleanup() {
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/out"
inputs="${INPUTS:-$work}"
mkdir -p "$inputs"
in="$inputs/in.wav"
if [ ! -s "$inputs/in.flac" ]; then
  echo "making ${audio_seconds} s of 44.1 kHz 16-bit stereo in $inputs" >&2
  sox -R -n -r 44100 -c 2 -b 16 "$in" synth "$audio_seconds" sine 100-8000 pinknoise vol 0.5
  lame --quiet -V 2 "$in" "$inputs/in.mp3"
  flac --silent -5 -o "$inputs/in.flac" "$in"
fi
# Constant bit rate without the LAME header that counts the frames (lame -t), as many
# encoders write it: the decoder must find its length from the frame headers alone.
if [ ! -s "$inputs/in-cbr.mp3" ]; then
  lame --quiet -t --cbr -b 128 "$in" "$inputs/in-cbr.mp3.part"
  mv "$inputs/in-cbr.mp3.part" "$inputs/in-cbr.mp3"
fi

# An input of the format and length (seconds; the default length's are the ones above),
# made once.
input_file() {  # format seconds
  local dir="$inputs"
  [ "$2" = "$audio_seconds" ] || dir="$inputs/$2-s"
  mkdir -p "$dir"
  local file="$dir/in.$1"
  if [ ! -s "$file" ]; then
    local wav="$dir/in.wav"
    [ -s "$wav" ] || sox -R -n -r 44100 -c 2 -b 16 "$wav" synth "$2" sine 100-8000 pinknoise vol 0.5
    case "$1" in
      wav) ;;
      flac) flac --silent -5 -o "$file.part" "$wav" ;;
      wv) wavpack -q -h -m -y "$wav" -o "$file.part" ;;
      opus) opusenc --quiet "$wav" "$file.part" ;;
      ogg) oggenc -Q -q 4 -o "$file.part" "$wav" ;;
      chain.ogg) cat "$(input_file ogg "$2")" "$(input_file ogg "$2")" >"$file.part" ;;
      16k.wav) sox "$wav" -r 16000 -c 1 -t wav "$file.part" ;;
      spx) speexenc --quality 5 --comp 5 --vbr "$(input_file 16k.wav "$2")" "$file.part" 2>/dev/null ;;
      m4a) ffmpeg -nostdin -v error -i "$wav" -c:a aac -b:a 192k -f ipod "$file.part" ;;
      wma) ffmpeg -nostdin -v error -i "$wav" -c:a wmav2 -b:a 128k -f asf "$file.part" ;;
      *) echo "no input of format $1" >&2; exit 2 ;;
    esac
    [ "$1" = wav ] || mv "$file.part" "$file"
  fi
  echo "$file"
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
}

# The encoder's own command line, as the program runs it, reading the WAV file itself (or
# what the third argument names: "-" for its standard input, as from the program).
encoder_line() {  # format output [input]
  local line
  line=" $("$ours" --encoder-line --format "$1") "
  line="${line//%s/$2}"
  line="${line/ - / ${3:-$in} }"
  echo $line
}

# Runs one command; appends "microseconds peak_kB cpu_seconds" to the file $1. A command
# that times itself (bench/program_batch.sh) writes that line to $work/own instead.
run_one() {
  local result="$1"
  shift
  local t0 t1
  rm -f "$work/own"
  if [ -z "${OVERWRITE:-}" ]; then find "$out" -maxdepth 1 -type f -delete; fi
  t0=$(date +%s%N)
  /usr/bin/time -f "%M %U %S" -o "$work/mem" "$@" </dev/null >/dev/null 2>"$work/err" || {
    local line="$*"
    echo "failed: ${line:0:300}" >&2
    cat "$work/err" >&2
    exit 1
  }
  t1=$(date +%s%N)
  if [ -s "$work/own" ]; then
    cat "$work/own" >>"$result"
  else
    echo "$(( (t1 - t0) / 1000 )) $(tail -1 "$work/mem" | awk '{ print $1, $2 + $3 }')" >>"$result"
  fi
}

# A private X server with a window manager for the cases of the real program, once.
display_started=
start_display() {
  [ -n "$display_started" ] && return
  for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
  mkfifo "$work/display"
  # Xvfb picks a free display number and writes it to the descriptor.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  helpers+=($!)
  local number
  read -r -t 20 number <"$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  openbox >"$work/openbox.log" 2>&1 &
  helpers+=($!)
  # The window manager is up once it names itself on the root window.
  timeout 20 sh -c 'until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.05; done' ||
    { echo "openbox did not start" >&2; exit 1; }
  display_started=1
}

# Settings for the program with the output format and folder chosen (stored by the batch
# harness as the program's dialogs store them), made once per case.
program_settings() {  # case format
  local folder="$work/program-settings-$1"
  if [ ! -d "$folder" ]; then
    "$ours" --settings "$folder" --format "$2" --out "$out" "$work/one-second.wav" </dev/null >/dev/null
  fi
  echo "$folder"
}

median() {  # numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare NAME "ours command" "label|their command" ...
compare() {
  local name="$1"
  shift
  local -a labels=(ours) commands=("$1")
  shift
  for spec in "$@"; do
    labels+=("${spec%%|*}")
    commands+=("${spec#*|}")
  done
  local n=${#commands[@]} i r
  for ((i = 0; i < n; i++)); do : >"$work/t$i"; done
  # One untimed round fills the file cache.
  for ((i = 0; i < n; i++)); do eval "run_one $work/warm ${commands[$i]}"; done
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$(( r % 2 ? n - 1 - k : k ))
      eval "run_one $work/t$i ${commands[$i]}"
    done
  done
  echo "== $name ($runs rounds, alternating; wall time, CPU time, peak memory)"
  local ours_median ours_cpu
  ours_median=$(cut -d' ' -f1 "$work/t0" | median)
  ours_cpu=$(cut -d' ' -f3 "$work/t0" | median)
  for ((i = 0; i < n; i++)); do
    local med cpu mem ratio paired cpu_ratio
    med=$(cut -d' ' -f1 "$work/t$i" | median)
    cpu=$(cut -d' ' -f3 "$work/t$i" | median)
    mem=$(cut -d' ' -f2 "$work/t$i" | sort -g | tail -1)
    if ((i == 0)); then
      printf '  %-34s %8.3f s %7.2f s CPU %7.1f MB\n' "${labels[$i]}" "$(echo "$med / 1000000" | bc -l)" \
        "$cpu" "$(echo "$mem / 1024" | bc -l)"
    else
      ratio=$(echo "$ours_median / $med" | bc -l)
      paired=$(paste -d' ' <(cut -d' ' -f1 "$work/t0") <(cut -d' ' -f1 "$work/t$i") | awk '{ print $1 / $2 }' | median)
      cpu_ratio=$(echo "$ours_cpu / $cpu" | bc -l)
      printf '  %-34s %8.3f s %7.2f s CPU %7.1f MB   ours/this %.2fx (paired %.2fx, CPU %.2fx)\n' \
        "${labels[$i]}" "$(echo "$med / 1000000" | bc -l)" "$cpu" "$(echo "$mem / 1024" | bc -l)" "$ratio" \
        "$paired" "$cpu_ratio"
    fi
  done
}

out="$work/out"
program_run="$(realpath bench/program_batch.sh) $(realpath "${PROGRAM:-$build/quillet}")"
batch_files="${BATCH_FILES:-1000}"
sox -R -n -r 44100 -c 2 -b 16 "$work/one-second.wav" synth 1 sine 440 vol 0.5
for c in $cases; do
  # "name:seconds": the case on inputs of that length.
  seconds="$audio_seconds"
  if [ "${c#*:}" != "$c" ]; then seconds="${c#*:}"; fi
  ours_in_case="$ours --settings $work/settings-${c%%:*}"
  case "${c%%:*}" in
    copy)
      compare "WAV -> WAV copy" "$ours_in_case --out $out $in" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $in $out/ff.wav"
      ;;
    resample)
      compare "WAV 44.1 -> 48 kHz" "$ours_in_case --rate 48000 --out $out $in" \
        "ffmpeg (default resampler)|ffmpeg -nostdin -v error -y -i $in -ar 48000 $out/ff.wav" \
        "ffmpeg (soxr)|ffmpeg -nostdin -v error -y -i $in -af aresample=resampler=soxr -ar 48000 $out/ff.wav" \
        "sox (rate -h)|sox $in -r 48000 $out/sox.wav rate -h"
      ;;
    mp3-decode)
      compare "MP3 -> WAV" "$ours_in_case --out $out $inputs/in.mp3" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $inputs/in.mp3 $out/ff.wav"
      ;;
    mp3-cbr-decode)
      compare "MP3 (128 kbit/s CBR, no LAME header) -> WAV" "$ours_in_case --out $out $inputs/in-cbr.mp3" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $inputs/in-cbr.mp3 $out/ff.wav"
      ;;
    mp3-encode)
      compare "WAV -> MP3 (lame as the program runs it)" "$ours_in_case --format mp3 --out $out $in" \
        "lame (nice 10)|nice -n 10 $(encoder_line mp3 "$out/lame.mp3")" \
        "lame from a pipe (nice 10)|sh -c \"cat $in | nice -n 10 $(encoder_line mp3 "$out/lame.mp3" -)\""
      ;;
    flac-encode)
      compare "WAV -> FLAC (flac as the program runs it)" "$ours_in_case --format flac --out $out $in" \
        "flac (nice 10)|nice -n 10 $(encoder_line flac "$out/alone.flac")" \
        "flac from a pipe (nice 10)|sh -c \"cat $in | nice -n 10 $(encoder_line flac "$out/alone.flac" -)\""
      ;;
    flac-decode)
      f="$(input_file flac "$seconds")"
      compare "FLAC -> WAV ($seconds s)" "$ours_in_case --out $out $f" \
        "flac -d|flac --silent --force -d -o $out/flac.wav $f" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f $out/ff.wav"
      ;;
    wv-decode)
      need wavpack wvunpack
      f="$(input_file wv "$seconds")"
      compare "WavPack -> WAV ($seconds s)" "$ours_in_case --out $out $f" \
        "wvunpack|wvunpack -q -y $f -o $out/wvunpack.wav" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f $out/ff.wav"
      ;;
    ogg-decode | ogg-chain-decode)
      need oggenc oggdec
      if [ "${c%%:*}" = ogg-decode ]; then
        f="$(input_file ogg "$seconds")"
        what="Ogg Vorbis -> WAV ($seconds s)"
      else
        f="$(input_file chain.ogg "$seconds")"
        what="Ogg Vorbis, the file twice (cat) -> WAV (2 x $seconds s)"
      fi
      compare "$what" "$ours_in_case --out $out $f" \
        "oggdec|oggdec --quiet -o $out/oggdec.wav $f" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f $out/ff.wav"
      ;;
    opus-decode)
      need opusenc opusdec
      f="$(input_file opus "$seconds")"
      # Opus decodes at 48 kHz. ffmpeg writes that; opusdec resamples to the rate the file's
      # header names as the source's (44.1 kHz here) unless it is asked for 48 kHz.
      compare "Opus -> WAV ($seconds s, at the codec's 48 kHz)" "$ours_in_case --rate 48000 --out $out $f" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f $out/ff.wav" \
        "opusdec --rate 48000|opusdec --quiet --rate 48000 $f $out/opusdec.wav"
      ;;
    speex-decode)
      need speexenc speexdec
      f="$(input_file spx "$seconds")"
      compare "Speex (16 kHz mono) -> WAV ($seconds s, 16 kHz mono as the decoders write it)" \
        "$ours_in_case --rate 16000 --channels 1 --out $out $f" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f $out/ff.wav" \
        "speexdec|speexdec --quiet $f $out/speexdec.wav"
      ;;
    aac-decode)
      f="$(input_file m4a "$seconds")"
      compare "AAC (M4A, 192 kbit/s) -> WAV ($seconds s)" "$ours_in_case --out $out $f" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f $out/ff.wav"
      ;;
    wma-decode)
      f="$(input_file wma "$seconds")"
      compare "WMA v2 (128 kbit/s) -> WAV ($seconds s)" "$ours_in_case --out $out $f" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f $out/ff.wav"
      ;;
    wma-encode)
      f="$(input_file wav "$seconds")"
      # ffmpeg writes at the bit rate of the program's default WMA format.
      $ours_in_case --format wma --out "$work/wma-rate" "$work/one-second.wav" </dev/null
      wma_kbits=$(( $(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 \
        "$work/wma-rate/one-second.wav.wma") / 1000 ))
      compare "WAV -> WMA v2 ($seconds s, $wma_kbits kbit/s, the program's default)" \
        "$ours_in_case --format wma --out $out $f" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $f -c:a wmav2 -b:a ${wma_kbits}k $out/ff.wma"
      ;;
    speex-encode)
      need speexenc
      f="$(input_file 16k.wav "$seconds")"
      compare "WAV (16 kHz mono) -> Speex ($seconds s, speexenc as the program runs it)" \
        "$ours_in_case --format spx --out $out $f" \
        "speexenc (nice 10)|nice -n 10 $(encoder_line spx "$out/alone.spx" "$f")"
      ;;
    program)
      start_display
      compare "WAV -> MP3, the program (quillet, Convert run)" \
        "$program_run $(program_settings program mp3) $work/own $in" \
        "the batch harness|$ours_in_case --format mp3 --out $out $in" \
        "lame (nice 10)|nice -n 10 $(encoder_line mp3 "$out/lame.mp3")" \
        "lame from a pipe (nice 10)|sh -c \"cat $in | nice -n 10 $(encoder_line mp3 "$out/lame.mp3" -)\""
      ;;
    program-batch)
      start_display
      batch="$inputs/batch-$batch_files"
      if [ ! -d "$batch" ]; then
        mkdir -p "$batch.part"
        for ((i = 1; i <= batch_files; i++)); do cp "$work/one-second.wav" "$batch.part/t$i.wav"; done
        mv "$batch.part" "$batch"
      fi
      mkdir -p "$out/loop"
      compare "$batch_files one-second WAV files -> WAV, the program (quillet, Convert run)" \
        "$program_run $(program_settings program-batch wav) $work/own $batch/*.wav" \
        "sox, once per file|sh -c 'for f in $batch/*.wav; do sox \"\$f\" $out/loop/x.wav || exit 1; done'"
      printf '  the program: %.0f tracks/s from its start, %.0f tracks/s from the command to the end\n' \
        "$(echo "$batch_files * 1000000 / $(cut -d' ' -f1 "$work/t0" | median)" | bc -l)" \
        "$(echo "$batch_files * 1000000 / $(cut -d' ' -f4 "$work/t0" | median)" | bc -l)"
      ;;
    ape-decode)
      # Monkey's Audio has no encoder among the Debian tools: the program makes the file,
      # at its default level, once.
      if [ ! -s "$inputs/in.ape" ]; then
        "$ours" --settings "$work/settings-make-ape" --format ape --out "$work/ape" "$in" </dev/null
        mv "$work/ape/$(basename "$in").ape" "$inputs/in.ape"
      fi
      compare "APE -> WAV" "$ours_in_case --out $out $inputs/in.ape" \
        "ffmpeg|ffmpeg -nostdin -v error -y -i $inputs/in.ape $out/ff.wav"
      ;;
    *)
      echo "unknown case $c" >&2
      exit 2
      ;;
  esac
done

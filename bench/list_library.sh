#!/usr/bin/env bash
# The real program listing a library: `quillet --convert-files FOLDER` started on a
# virtual display (Xvfb, with openbox when it is installed) with a folder of COUNT
# files, timed from its start until its status line shows "Total tracks: COUNT", with
# its CPU time, its peak memory (VmHWM) and the bytes it has read (rchar) at that
# moment; and, first, the start-up alone: from the start until the main window shows,
# with an empty list.
#
#   bench/list_library.sh [BUILD_FOLDER]           (default: build)
#   RUNS=5 COUNT=10000 bench/list_library.sh
#   LIBRARY=/tmp/quillet-library bench/list_library.sh   (makes the files there once, then reuses them)
#   KIND=mp3-vbr COUNT=100 bench/list_library.sh   (copies of one MP3 of LENGTH seconds, 180 by default)
#   KIND=mixed COUNT=1000 ...                      (every kind below in turn, LENGTH 1 by default)
#   COLD=1 ...                                     (the library's files dropped from the page cache first)
#   LIST_DISPLAY=50 ...                            (the X display number; default: a free one)
#   LEAD=1 ...                                     (a long quiet WAV file listed first, see below)
#   FACTORS=1 ...                                  (one more listing under strace: each format's reads)
#
# KIND: wav (one-second WAV files, 44.1 kHz 16-bit stereo; the default), mp3-vbr (lame -V 2,
# with its Info header), mp3-cbr (lame -t -b 128: a constant bit rate without one), mp3-vbr-bare
# (lame -t -V 2: a variable bit rate without one, whose length the list estimates from its
# frames at a few places), ogg-vorbis (oggenc's default quality), opus (opusenc's default bit
# rate), speex (speexenc's wideband, of the signal at 16 kHz mono), flac, m4a (ffmpeg's AAC),
# wavpack, tta (ffmpeg), ape (the program's own encoder, bench/batch_convert, at its default
# level), mpc (mpcenc), wma (ffmpeg's WMA 2), and mixed: the files of all those kinds but the
# MP3 variants without an Info header, one kind after the other. The bytes read are also
# given as a share of the library's bytes.
#
# At the end of a listing the program starts playing the list's first file. With LEAD=1 a WAV
# file named to come first takes that part: ten minutes of silence at 8 kHz, 8-bit mono, which
# the player reads at 8 kB a second and never leaves while the listing is measured, so that
# the bytes read are the listing's (and the start's) alone, give or take what the player read
# of that file by then. It is counted among the tracks, not among the library's bytes.
#
# FACTORS=1 lists the library once more under strace and prints, for each file name extension,
# the bytes read from the library's files of that extension over their size (1.000: each byte
# read once), counted until the status line shows every track; the lead file is not counted
# among them, its own bytes read (the player's) are given apart.
#
# The program says what its status line shows on its standard output when
# QUILLET_PRINT_STATUS is set; that is how the end of the listing is seen. Every run has
# fresh settings and data folders of its own, as a first start has. Prints each run and
# the medians. Needs Xvfb, xdotool and sox (and lame, oggenc, opusenc, speexenc, flac,
# ffmpeg, wavpack or mpcenc for their kinds; strace for FACTORS).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${RUNS:-5}"
count="${COUNT:-10000}"
kind="${KIND:-wav}"
seconds="${LENGTH:-180}"
cold="${COLD:-0}"
program="$(realpath "$build/quillet")"
[ -x "$program" ] || { echo "build $build/quillet first" >&2; exit 1; }
for tool in Xvfb xdotool sox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/quillet-list-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

library="${LIBRARY:-$work/library}"
mkdir -p "$library"
kinds_of_mixed=(wav mp3-vbr ogg-vorbis opus speex flac m4a wavpack tta ape mpc wma)
case "$kind" in
  wav)
    kinds=(wav)
    seconds=1
    ;;
  mp3-vbr | mp3-cbr | mp3-vbr-bare | ogg-vorbis | opus | speex | flac | m4a | wavpack | tta | ape | mpc | wma)
    kinds=("$kind") ;;
  mixed)
    kinds=("${kinds_of_mixed[@]}")
    seconds="${LENGTH:-1}"
    ;;
  *) echo "KIND is wav, mp3-vbr, mp3-cbr, mp3-vbr-bare, ogg-vorbis, opus, speex, flac, m4a, wavpack, tta, ape, mpc, wma or mixed" >&2; exit 1 ;;
esac

extension_of() {
  case "$1" in
    wav) echo wav ;;
    mp3-*) echo mp3 ;;
    ogg-vorbis) echo ogg ;;
    speex) echo spx ;;
    wavpack) echo wv ;;
    *) echo "$1" ;;
  esac
}

# One file of a kind, made from the signal in $work/one.wav.
make_one() {
  local kind=$1 out=$2 wav=$work/one.wav
  case "$kind" in
    wav) cp "$wav" "$out" ;;
    mp3-vbr) lame --quiet -V 2 "$wav" "$out" ;;
    mp3-cbr) lame --quiet -t --cbr -b 128 "$wav" "$out" ;;
    mp3-vbr-bare) lame --quiet -t -V 2 "$wav" "$out" ;;
    ogg-vorbis) oggenc -Q -o "$out" "$wav" ;;
    opus) opusenc --quiet "$wav" "$out" ;;
    speex)
      sox "$wav" -r 16000 -c 1 "$work/speech.wav"
      speexenc --quiet -w "$work/speech.wav" "$out"
      ;;
    flac) flac --silent --force -o "$out" "$wav" ;;
    m4a) ffmpeg -nostdin -loglevel error -y -i "$wav" -c:a aac "$out" ;;
    wavpack) wavpack -q -y "$wav" -o "$out" ;;
    tta) ffmpeg -nostdin -loglevel error -y -i "$wav" -c:a tta "$out" ;;
    wma) ffmpeg -nostdin -loglevel error -y -i "$wav" -c:a wmav2 "$out" ;;
    mpc) mpcenc --silent --overwrite "$wav" "$out" </dev/null ;;
    ape)
      mkdir -p "$work/ape"
      rm -f "$work/ape/"*.ape
      "$build/bench/batch_convert" --format ape --out "$work/ape" "$wav" >/dev/null
      mv "$work/ape/"*.ape "$out"
      ;;
  esac
}

# The library's files: t1, t2... of the kinds in turn. A marker names what was made, so that
# a kept library is made again only when asked for another.
made="$kind $count $seconds"
if [ "$(cat "$library/.made" 2>/dev/null)" != "$made" ]; then
  echo "making $count files ($kind) in $library" >&2
  find "$library" -maxdepth 1 -name 't*' -type f -delete
  sox -R -n -r 44100 -c 2 -b 16 "$work/one.wav" synth "$seconds" sine 300-3000 sine 440 vol 0.5
  for k in "${kinds[@]}"; do make_one "$k" "$work/one-$k.$(extension_of "$k")"; done
  for ((i = 1; i <= count; i++)); do
    k=${kinds[$(((i - 1) % ${#kinds[@]}))]}
    cp "$work/one-$k.$(extension_of "$k")" "$library/t$i.$(extension_of "$k")"
  done
  echo "$made" >"$library/.made"
fi
library_bytes=$(find "$library" -maxdepth 1 -name 't*' -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d\n", s }')
# The lead file (see LEAD above), counted among the tracks.
make_lead() {
  sox -R -n -r 8000 -c 1 -b 8 -e unsigned-integer "$library/a-lead.wav" trim 0 600
  tracks=$((count + 1))
}
rm -f "$library/a-lead.wav"
tracks=$count
if [ "${LEAD:-0}" = 1 ]; then make_lead; fi

# A display of its own: the number asked for, or Xvfb picks a free one and writes it to the
# descriptor.
if [ -n "${LIST_DISPLAY:-}" ]; then
  Xvfb ":$LIST_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$LIST_DISPLAY"
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
else
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 number <"$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$number"
fi
if command -v openbox >/dev/null; then
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  sleep 1
fi

export SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 QUILLET_PRINT_STATUS=1
ticks=$(getconf CLK_TCK)

# Fresh settings, data and runtime folders for one run.
fresh_home() {
  local home
  home="$(mktemp -d "$work/home-XXXXXX")"
  mkdir -p "$home/config" "$home/data" "$home/runtime" "$home/music"
  chmod 700 "$home/runtime"
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" XDG_MUSIC_DIR="$home/music"
}

now_us() { echo $(($(date +%s%N) / 1000)); }

# Ends the program as the session would (it closes in order) and waits for it.
finish() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

median() {  # numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { printf "%.10g\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Start-up: until a window of the program is visible.
: >"$work/start"
for ((r = 1; r <= runs; r++)); do
  fresh_home
  t0=$(now_us)
  "$program" >/dev/null 2>"$work/err" &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "quillet ended at start-up" >&2; cat "$work/err" >&2; exit 1; }
    [ $(($(now_us) - t0)) -lt 30000000 ] || { echo "no main window after 30 s" >&2; exit 1; }
    sleep 0.005
  done
  t1=$(now_us)
  finish "$pid"
  echo "start-up run $r: $(((t1 - t0) / 1000)) ms" >&2
  echo $(((t1 - t0) / 1000)) >>"$work/start"
done

# The listing: until the status line counts every file.
: >"$work/list"
for ((r = 1; r <= runs; r++)); do
  fresh_home
  if [ "$cold" = 1 ]; then
    # Each file's pages leave the page cache (dd asks the kernel to drop the whole file's).
    find "$library" -maxdepth 1 -name 't*' -type f -exec dd iflag=nocache count=0 status=none if={} \;
  fi
  t0=$(now_us)
  coproc LISTING { exec "$program" --convert-files "$library" 2>"$work/err"; }
  pid=$LISTING_PID
  seen=
  while read -r -t 600 -u "${LISTING[0]}" line; do
    case "$line" in *"Total tracks: $tracks ("*) seen=1; break ;; esac
  done
  t1=$(now_us)
  [ -n "$seen" ] || { echo "the status line never showed $tracks tracks" >&2; cat "$work/err" >&2; exit 1; }
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
  cpu=$(awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$pid/stat")
  read_bytes=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io")
  finish "$pid"
  share=$(awk -v a="$read_bytes" -v b="$library_bytes" 'BEGIN { printf "%.1f", 100 * a / b }')
  echo "listing run $r: $(((t1 - t0) / 1000)) ms, CPU $cpu s, peak $((peak / 1024)) MB," \
    "read $((read_bytes / 1048576)) MB ($share % of the library's $((library_bytes / 1048576)) MB)" >&2
  echo "$(((t1 - t0) / 1000)) $cpu $peak $read_bytes" >>"$work/list"
done

echo "start to the main window: median $(median <"$work/start") ms over $runs runs"
read_median=$(cut -d' ' -f4 "$work/list" | median | cut -d. -f1)
echo "listing $count files ($kind$([ "$cold" = 1 ] && echo ", cold")$([ "${LEAD:-0}" = 1 ] && echo ", a WAV file first")): median $(cut -d' ' -f1 "$work/list" | median) ms," \
  "CPU $(cut -d' ' -f2 "$work/list" | median) s," \
  "peak memory $(($(cut -d' ' -f3 "$work/list" | median | cut -d. -f1) / 1024)) MB," \
  "read $((read_median / 1048576)) MB ($(awk -v a="$read_median" -v b="$library_bytes" 'BEGIN { printf "%.1f", 100 * a / b }') %" \
  "of the library, $((read_median / tracks / 1024)) kB a track) over $runs runs"

# Each format's reads: one more listing under strace, the lead file first (so that the player
# stays on it), every read of a library file summed by the file name's extension.
if [ "${FACTORS:-0}" = 1 ]; then
  command -v strace >/dev/null || { echo "strace is missing" >&2; exit 1; }
  [ -f "$library/a-lead.wav" ] || make_lead
  fresh_home
  coproc TRACED {
    exec strace -f -qq -s 0 -y -e trace=read,pread64,readv,preadv,preadv2 -o "$work/trace" \
      "$program" --convert-files "$library" 2>"$work/err"
  }
  pid=$TRACED_PID
  seen=
  while read -r -t 600 -u "${TRACED[0]}" line; do
    case "$line" in *"Total tracks: $tracks ("*) seen=1; break ;; esac
  done
  [ -n "$seen" ] || { echo "the status line never showed $tracks tracks under strace" >&2; cat "$work/err" >&2; exit 1; }
  # strace holds off the signals that would end it while it runs a program: the program ends,
  # and strace with it.
  kill -TERM "$(pgrep -P "$pid")" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  find "$library" -maxdepth 1 -name 't*' -type f -printf '%f %s\n' >"$work/sizes"
  # A call that another thread's interrupts is written in two lines: the descriptor's path
  # on the first, the count on the second ("<... read resumed>").
  awk -v library="$library/" '
    FNR == NR { n = split($1, part, "."); size[part[n]] += $2; files[part[n]]++; next }
    function path_of(text) {
      if (!match(text, /\([0-9]+<[^>]*>/)) return ""
      text = substr(text, RSTART, RLENGTH)
      return substr(text, index(text, "<") + 1, length(text) - index(text, "<") - 1)
    }
    function count(path, text) {
      if (index(path, library) != 1 || !match(text, / = [0-9]+$/)) return
      name = substr(path, length(library) + 1)
      if (name == "a-lead.wav") lead += substr(text, RSTART + 3)
      if (name !~ /^t[0-9]+\./) return
      n = split(name, part, ".")
      bytes[part[n]] += substr(text, RSTART + 3)
    }
    / <unfinished \.\.\.>$/ { pending[$1] = path_of($0); next }
    /<\.\.\. [a-z0-9]+ resumed>/ { count(pending[$1], $0); delete pending[$1]; next }
    { count(path_of($0), $0) }
    END {
      for (e in size) {
        printf "%s %.3f (%.1f kB a file)\n", e, bytes[e] / size[e], bytes[e] / files[e] / 1024
        all += bytes[e]; total += size[e]
      }
      printf "(all) %.3f\n", all / total
      printf "(lead file) %.1f kB\n", lead / 1024
    }' "$work/sizes" "$work/trace" | sort | awk '
    { line = line sprintf(" %s", $0) }
    END { print "bytes read of each byte of the library, by extension:" line }'

fi

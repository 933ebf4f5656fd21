#!/usr/bin/env bash
# The real program listing a library: `quillet --convert-files FOLDER` started on a
# virtual display (Xvfb, with openbox when it is installed) with a folder of COUNT
# one-second WAV files (44.1 kHz 16-bit stereo), timed from its start until its status
# line shows "Total tracks: COUNT", with its CPU time and its peak memory (VmHWM) at
# that moment; and, first, the start-up alone: from the start until the main window
# shows, with an empty list.
#
#   bench/list_library.sh [BUILD_FOLDER]           (default: build)
#   RUNS=5 COUNT=10000 bench/list_library.sh
#   LIBRARY=/tmp/quillet-library bench/list_library.sh   (makes the files there once, then reuses them)
#
# The program says what its status line shows on its standard output when
# QUILLET_PRINT_STATUS is set; that is how the end of the listing is seen. Every run has
# fresh settings and data folders of its own, as a first start has. Prints each run and
# the medians. Needs Xvfb, xdotool and sox.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${RUNS:-5}"
count="${COUNT:-10000}"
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

library="${LIBRARY:-$work/library}"
mkdir -p "$library"
if [ "$(find "$library" -maxdepth 1 -name 't*.wav' | wc -l)" -ne "$count" ]; then
  echo "making $count one-second WAV files in $library" >&2
  find "$library" -maxdepth 1 -name 't*.wav' -delete
  sox -R -n -r 44100 -c 2 -b 16 "$work/one.wav" synth 1 sine 440 vol 0.5
  for ((i = 1; i <= count; i++)); do cp "$work/one.wav" "$library/t$i.wav"; done
fi

# A display of its own: Xvfb picks a free number and writes it to the descriptor.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 number <"$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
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
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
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
  t0=$(now_us)
  coproc LISTING { exec "$program" --convert-files "$library" 2>"$work/err"; }
  pid=$LISTING_PID
  seen=
  while read -r -t 600 -u "${LISTING[0]}" line; do
    case "$line" in *"Total tracks: $count ("*) seen=1; break ;; esac
  done
  t1=$(now_us)
  [ -n "$seen" ] || { echo "the status line never showed $count tracks" >&2; cat "$work/err" >&2; exit 1; }
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
  cpu=$(awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$pid/stat")
  finish "$pid"
  echo "listing run $r: $(((t1 - t0) / 1000)) ms, CPU $cpu s, peak $((peak / 1024)) MB" >&2
  echo "$(((t1 - t0) / 1000)) $cpu $peak" >>"$work/list"
done

echo "start to the main window: median $(median <"$work/start") ms over $runs runs"
echo "listing $count files: median $(cut -d' ' -f1 "$work/list" | median) ms," \
  "CPU $(cut -d' ' -f2 "$work/list" | median) s," \
  "peak memory $(($(cut -d' ' -f3 "$work/list" | median | cut -d. -f1) / 1024)) MB over $runs runs"

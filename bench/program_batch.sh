#!/usr/bin/env bash
# One batch through the real program, as a user runs it: `quillet --convert-files FILE...`
# started on the X display in $DISPLAY (a window manager running), the list filled,
# "Convert all tracks" clicked on the toolbar, until the batch ends. Times the run from the
# start of the program to the end of the batch and writes
# "microseconds peak_kB cpu_seconds batch_microseconds" (the program's peak memory, its CPU
# time with the encoders it ran, and the time from the command to the end of the batch) to
# RESULT.
#
#   bench/program_batch.sh PROGRAM SETTINGS RESULT FILE...
#
# SETTINGS is a folder with the program's config/ and data/ folders holding the output
# format and destination (bench/batch/batch_convert --settings stores them as the
# program's dialogs do); every run starts from a copy of it.
#
# Nothing is polled. The program plays the first file of its command line once the list
# holds every file: its sound goes to a pipe (SDL's disk output), and its first bytes say
# that the list is complete. The toolbar's button is enabled only when the program is next
# idle: its image is looked at until it is.
# The window manager lists the windows it manages on the root window (_NET_CLIENT_LIST),
# and `xprop -spy` reports each change: the "Encoding" dialog shows that the click started
# the batch, the "Log" window, which the program shows at the end of a batch, that it ended.
# Needs xdotool, xprop, ImageMagick and a window manager that keeps _NET_CLIENT_LIST (openbox).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 PROGRAM SETTINGS RESULT FILE..." >&2; exit 2; }
program="$1"
settings="$2"
result="$3"
shift 3
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY" >&2; exit 2; }

limit_s="${PROGRAM_LIMIT_SECONDS:-900}"

work="$(mktemp -d /tmp/quillet-program-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "program batch: $*" >&2
  [ -s "$work/err" ] && tail -n 20 "$work/err" >&2
  exit 1
}

mkdir -p "$work/config" "$work/data" "$work/home" "$work/runtime" "$work/music"
for folder in config data; do
  if [ -d "$settings/$folder" ]; then cp -a "$settings/$folder/." "$work/$folder/"; fi
done
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" XDG_MUSIC_DIR="$work/music"
mkfifo "$work/sound"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound"
# Read and written by us, the pipe never blocks the program's open.
exec 4<>"$work/sound"

coproc WINDOWS { exec xprop -spy -root _NET_CLIENT_LIST; }
pids+=("$WINDOWS_PID")
declare -A named=()
seen=
# Waits until a new window named one of the names is managed (for at most the time in
# seconds, fractions allowed), and sets `seen` to its name; false at the time limit.
await_window() {
  local deadline left line id name wanted
  deadline=$(awk -v now="$EPOCHREALTIME" -v wait="$1" 'BEGIN { printf "%.3f", now + wait }')
  shift
  while :; do
    left=$(awk -v end="$deadline" -v now="$EPOCHREALTIME" 'BEGIN { d = end - now; printf "%.3f", (d > 0 ? d : 0) }')
    [ "$left" = 0.000 ] && return 1
    read -r -t "$left" -u "${WINDOWS[0]}" line || return 1
    for id in $(echo "${line#*#}" | tr ',' ' '); do
      [ -n "${named[$id]:-}" ] && continue
      name="$(xprop -id "$id" WM_NAME 2>/dev/null | sed -n 's/^WM_NAME([^)]*) = "\(.*\)"$/\1/p')"
      named[$id]="${name:-?}"
      for wanted in "$@"; do
        if [ "$name" = "$wanted" ]; then
          seen="$name"
          return 0
        fi
      done
    done
  done
}
# The list as it is before the program starts.
read -r -t 10 -u "${WINDOWS[0]}" _ || fail "xprop reports no window list (is a window manager running?)"

t0=$(date +%s%N)
"$program" --convert-files "$@" >/dev/null 2>"$work/err" &
pid=$!
pids+=("$pid")

timeout "$limit_s" head -c 1 <&4 >/dev/null || fail "the program played nothing within $limit_s s"
cat <&4 >/dev/null &
pids+=($!)
# A window that goes while xdotool walks the tree (the fill's progress dialog) fails the
# walk: walk again.
window=
for attempt in 1 2 3; do
  window="$(xdotool search --onlyvisible --pid "$pid" --name '^Quillet$' 2>/dev/null | head -n 1)" || true
  [ -n "$window" ] && break
done
[ -n "$window" ] || fail "no main window"
# "Convert all tracks" is the toolbar's last button, enabled once the program is next idle:
# then its green arrow is the third green group at the top of the window (after the plus
# signs of the two Add buttons), and the rightmost green there. The pointer is moved away
# first: a button under it is drawn in other colours.
xdotool mousemove 0 0
x=
for attempt in $(seq 200); do
  import -window "$window" "$work/band.png"
  x="$(convert "$work/band.png" -crop 600x48+0+0 txt:- | grep -i '#2E9D4F' | sed 's/,.*//' | sort -n -u |
    awk 'NR == 1 || $1 > last + 20 { groups++ } { last = $1 } END { if (groups >= 3) print last }')"
  [ -n "$x" ] && break
  sleep 0.05
done
[ -n "$x" ] || fail "the toolbar's Convert button was not enabled"
tk=$(date +%s%N)
xdotool mousemove --window "$window" "$((x - 6))" 20 click 1
# A short batch may end before the window manager has seen its dialog.
await_window 20 Encoding Log || fail "clicking Convert started no batch"
if [ "$seen" = Encoding ]; then
  await_window "$limit_s" Log || fail "the batch did not end within $limit_s s"
fi
t1=$(date +%s%N)

kill -0 "$pid" 2>/dev/null || fail "the program ended"
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
cpu=$(awk -v t="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15 + $16 + $17) / t }' "/proc/$pid/stat")
echo "$(((t1 - t0) / 1000)) $peak $cpu $(((t1 - tk) / 1000))" >"$result"

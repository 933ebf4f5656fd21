#!/usr/bin/env bash
# One batch through the real program, as a user runs it: `quillet --convert-files FILE...`
# started on the X display in $DISPLAY (a window manager running), the list filled,
# "Convert all tracks" run from the keyboard (Ctrl+Enter in the main window), until the
# batch ends. Times the run
# from the start of the program to the end of the batch and writes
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
# that the list is complete. (The toolbar's button is enabled only when the program is
# next idle, so a click then could come too early; the key runs the command from the list
# itself.) The window manager lists the windows it manages on the root window
# (_NET_CLIENT_LIST), and `xprop -spy` reports each change: the "Encoding" dialog shows
# that the key started the batch, the "Log" window, which the program shows at the end
# of a batch, that it ended.
# Needs xdotool, xprop and a window manager that keeps _NET_CLIENT_LIST (openbox).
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
# Waits until a new window named one of the names (after the limit in seconds) is
# managed, and sets `seen` to its name; false at the time limit.
await_window() {
  local deadline=$((SECONDS + $1)) line id name wanted
  shift
  while read -r -t $((deadline > SECONDS ? deadline - SECONDS : 0)) -u "${WINDOWS[0]}" line; do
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
  return 1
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
tk=$(date +%s%N)
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+Return
# A short batch may end before the window manager has seen its dialog.
await_window 20 Encoding Log || fail "Ctrl+Enter started no batch"
if [ "$seen" = Encoding ]; then
  await_window "$limit_s" Log || fail "the batch did not end within $limit_s s"
fi
t1=$(date +%s%N)

kill -0 "$pid" 2>/dev/null || fail "the program ended"
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
cpu=$(awk -v t="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15 + $16 + $17) / t }' "/proc/$pid/stat")
echo "$(((t1 - t0) / 1000)) $peak $cpu $(((t1 - tk) / 1000))" >"$result"

#!/usr/bin/env bash
# An afternoon in one running program: `quillet` started once on a private X server (Xvfb with
# openbox), driven through its windows as a user drives them (xdotool: clicks, keys, the file
# pickers, the menus), BATCHES batches in a row (60 by default). Between the batches the list
# gains and loses tracks (one by one through the Add files picker, or a whole music folder
# through the Add folder picker), the output format changes in the Quality dialog (MP3, WAV,
# FLAC, Ogg Vorbis, WavPack), the existing-file policy changes (overwrite, skip, ask with each
# answer, add a number), the language goes from English to German and back, a track is played,
# paused and seeked, and the Log is cleared, copied, closed and opened again from the menu. The
# batches hold clean sources (MP3, a tagged FLAC, WAV), a damaged MP3 (its log gets a warning),
# a source deleted after it was listed (its track fails), outputs that exist (skipped, asked
# about, numbered), a long track stopped in the middle (Cancel, then Yes), and a music folder of
# WAV, MP3, Ogg Vorbis, Opus and M4A (read through FFmpeg), WavPack, and a FLAC image with its
# cue sheet. Before the first batch the language is switched SWITCHES times (12 by default).
#
#   bench/soak.sh [BUILD]              (default: build)
#   BATCHES=80 bench/soak.sh           (BATCHES=0: the language switches alone)
#   SWITCHES=20 bench/soak.sh          (language switches before the batches, an even number)
#   SOAK_DISPLAY=93 bench/soak.sh      (the X display number; default: a free one)
#   SOAK_KEEP=1 bench/soak.sh          (keeps the work folder and says where)
#   SOAK_TRACE=1 bench/soak.sh         (prints every command it runs)
#   SOAK_SLOW=10 bench/soak.sh         (waits ten times as long and types ten times slower, for
#                                       a sanitizer build, which draws several times slower)
#   SOAK_MEMCHECK=FILE bench/soak.sh   (runs the program under valgrind's memcheck and writes
#                                       into FILE, at every figure, the heap blocks that grew
#                                       since the last one, with where they were made; set
#                                       SOAK_SLOW=20 with it)
#   SOAK_HEAPTRACK=FILE bench/soak.sh  (records the program's heap with heaptrack into FILE.zst;
#                                       the program is killed after the last figure, so that
#                                       the record ends with what it held then)
#
# The scenarios repeat every 24 batches, so batch 25 runs what batch 1 ran, on the same list
# and settings; from batch 25 on every scenario has run once. After every batch the script
# checks, and prints on one line: the program is running (a crash ends the soak with its
# standard error and the signal), its resident memory, threads and open descriptors once it is
# idle, no child process of it left, no temporary or lock file left in the output folder,
# beside the sources or in its private temporary folder, and the outputs the batch should have
# written (and those it should have left alone). At the end: the outputs of the first
# scenario and of the music folder to WAV are byte for byte those of their first run; and the
# memory, threads and descriptors from batch 10 (and from batch 25) to the last, with their
# least-squares slope per batch; and the memory over the language switches. The exit status is
# 0 only when everything held.
#
# Every wait has a time limit, and every X client it runs (xdotool, import, xprop, xclip) runs
# under one: a wait that runs out fails the soak saying what it waited for. The program builds
# its main window anew at a language switch: the script then waits until the old window has
# gone and finds the new one, and never hands a window that may have gone to import (handed an
# id that no longer exists, it waits with the server grabbed for the user to pick a window).
# A batch that writes nothing may open and close its Encoding dialog before the window manager
# lists it: with the Log open, the batch's lines there tell its start and end.
#
# The window is placed at a fixed size (its rectangle stored in the settings), so its buttons
# and rows are at fixed places; the script checks the size before it starts. Dialogs are
# found by their captions in either language, buttons of dialogs built from templates by their
# place in dialog units. Needs Xvfb, openbox, xdotool, xprop, xclip, ImageMagick, sox, lame,
# flac, oggenc, opusenc, wavpack and ffmpeg (scripts/install-deps.sh). Nothing here is timed;
# ./test.sh never runs it.
set -euo pipefail
[ -z "${SOAK_TRACE:-}" ] || set -x
slow=${SOAK_SLOW:-1}
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
program="$build/quillet"
batches="${BATCHES:-60}"
switches="${SWITCHES:-12}"
cycle=24
[ -x "$program" ] || { echo "soak: build $program first" >&2; exit 2; }
[ "$batches" -eq 0 ] || [ "$batches" -gt "$cycle" ] ||
  { echo "soak: more than $cycle batches (batch $((cycle + 1)) is compared with batch 1), or none" >&2; exit 2; }
[ $((switches % 2)) -eq 0 ] && [ "$switches" -ge 4 ] || { echo "soak: SWITCHES is an even number, 4 or more" >&2; exit 2; }
for tool in Xvfb openbox xdotool xprop xclip xwininfo import convert identify timeout sox lame flac oggenc \
  opusenc wavpack ffmpeg; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
heaptrack_lib=/usr/lib/heaptrack/libheaptrack_preload.so
heaptrack_interpret=/usr/lib/heaptrack/libexec/heaptrack_interpret
if [ -n "${SOAK_HEAPTRACK:-}" ]; then
  [ -f "$heaptrack_lib" ] && [ -x "$heaptrack_interpret" ] && command -v zstd >/dev/null ||
    { echo "soak: heaptrack or zstd is missing (scripts/install-deps.sh)" >&2; exit 2; }
fi

if [ -n "${SOAK_MEMCHECK:-}" ]; then
  command -v valgrind >/dev/null && command -v vgdb >/dev/null || { echo "soak: valgrind is missing" >&2; exit 2; }
fi

work="$(mktemp -d /tmp/quillet-soak-XXXXXX)"
pids=()
cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  # What does not end within 10 s of being asked is killed.
  for p in "${pids[@]}"; do
    for ((t = 0; t < 100; t++)); do over "$p" && break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  if [ -n "${SOAK_KEEP:-}" ]; then echo "soak: the work folder is $work" >&2; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
# Whether a child process has ended (it stays, a zombie, until it is waited for).
over() {
  ! kill -0 "$1" 2>/dev/null || [ "$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null)" = Z ]
}
fail() {
  local status=0
  echo "soak: batch ${batch:-0}: $*" >&2
  # What follows only the main shell can do: a command substitution that fails ends itself only.
  [ "$BASHPID" = $$ ] || exit 1
  # How the program ended, when it did (only the shell that started it can tell).
  if [ -n "${pid:-}" ] && ended; then
    wait "$pid" || status=$?
    if [ "$status" -gt 128 ]; then
      echo "soak: the program died of signal $((status - 128)) (SIG$(kill -l $((status - 128))))" >&2
    else
      echo "soak: the program ended with status $status" >&2
    fi
  fi
  if [ -s "$work/err" ]; then
    echo "soak: the program's standard error ends with:" >&2
    tail -n 30 "$work/err" >&2
  fi
  [ -n "${pid:-}" ] && limit 20 import -window root "$work/failure.png" 2>/dev/null && SOAK_KEEP=1
  exit 1
}

# --- Time limits ----------------------------------------------------------------------------
# Runs a command for at most SECONDS (times SOAK_SLOW); its status, 124 or more when the limit
# ended it.
limit() {  # seconds command...
  local seconds="$1"
  shift
  timeout -k 2 $((seconds * slow)) "$@"
}
# An X client under a time limit: one that runs out fails the soak, naming it.
x11() {  # seconds command...
  local seconds="$1" status=0
  shift
  limit "$seconds" "$@" || status=$?
  [ "$status" -lt 124 ] || fail "$* did not finish in $((seconds * slow)) s"
  return "$status"
}
xdo() { x11 10 xdotool "$@"; }
# Waits up to SECONDS (times SOAK_SLOW) for COMMAND to succeed, checking that the program still
# runs; else fails the soak, saying what it waited for.
await() {  # seconds what command...
  local seconds="$1" what="$2" end
  shift 2
  end=$((SECONDS + seconds * slow))
  until "$@"; do
    alive
    [ "$SECONDS" -lt "$end" ] || fail "waited $((seconds * slow)) s for $what"
    sleep 0.1
  done
}
# Whether the program has ended (a child that has ended stays until it is waited for).
ended() { over "$pid"; }
alive() { [ -z "${pid:-}" ] || ! ended || fail "the program ended"; }

# --- The sources ----------------------------------------------------------------------------
src="$work/sources"
out="$work/out"
music="$src/music"
mkdir -p "$src" "$out" "$music"
sox -R -n -r 44100 -c 2 -b 16 "$src/tone.wav" synth 10 sine 440 vol 0.5
# The track that is stopped in the middle: noise, which lame takes longer over than a tone, so
# that even an idle machine is still encoding it seconds after it began.
sox -R -n -r 44100 -c 2 -b 16 "$src/long.wav" synth 600 pinknoise vol 0.3
lame --quiet -V 5 "$src/tone.wav" "$src/clean.mp3"
flac --silent -T "TITLE=Flac Title" -T ARTIST=Someone -T TRACKNUMBER=7 "$src/tone.wav" -o "$src/tagged.flac"
# 2,500 bytes of noise in the middle of an MP3: the decoder skips the damage and says so.
cp "$src/clean.mp3" "$src/damaged.mp3"
size=$(stat -c %s "$src/damaged.mp3")
head -c 2500 /dev/urandom | dd of="$src/damaged.mp3" bs=1 seek=$((size / 2)) conv=notrunc status=none
# Listed, then deleted before the batch: its track fails.
cp "$src/tone.wav" "$src/gone.wav"
# A music folder as a user has one: a file of each kind (Opus and M4A are read through FFmpeg),
# and a FLAC image of three songs with its cue sheet, which lists each song as a track.
sox -R -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 8 sine 330 vol 0.5
cp "$work/song.wav" "$music/a wav.wav"
lame --quiet -V 4 "$work/song.wav" "$music/b mp3.mp3"
oggenc -Q -q 3 -o "$music/c ogg.ogg" "$work/song.wav"
opusenc --quiet "$work/song.wav" "$music/d opus.opus"
ffmpeg -nostdin -loglevel error -i "$work/song.wav" -c:a aac -b:a 128k "$music/e m4a.m4a"
wavpack -q "$work/song.wav" -o "$music/f wv.wv"
sox -R -n -r 44100 -c 2 -b 16 "$work/image.wav" synth 24 sine 550 vol 0.4
flac --silent "$work/image.wav" -o "$music/image.flac"
cat >"$music/image.cue" <<EOF
PERFORMER "Soak Band"
TITLE "Soak Album"
FILE "image.flac" WAVE
  TRACK 01 AUDIO
    TITLE "One"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Two"
    INDEX 01 00:08:00
  TRACK 03 AUDIO
    TITLE "Three"
    INDEX 01 00:16:00
EOF
# What each source's output is called, less the extension (the template
# "[<Track Number>. ]<Title>"; an untagged file's title is its name).
declare -A output_of=(
  [clean.mp3]="clean.mp3" [tagged.flac]="07. Flac Title" [tone.wav]="tone.wav"
  [damaged.mp3]="damaged.mp3" [long.wav]="long.wav" [gone.wav]="gone.wav")
# The tracks the folder lists: each file (the image too) and the cue sheet's three songs.
folder_tracks=10
folder_outputs=("a wav.wav" "b mp3.mp3" "c ogg.ogg" "d opus.opus" "e m4a.m4a" "f wv.wv" "01. One" "02. Two"
  "03. Three" "image.flac")
sources_now() { (cd "$src" && find . | sort); }
sources_now >"$work/sources.list"

# --- The program's home ---------------------------------------------------------------------
home="$work/home"
mkdir -p "$home/config/Brenmoor" "$home/data" "$home/runtime" "$home/music"
chmod 700 "$home/runtime"
# The output folder, overwrite, English, and the main window's rectangle (864 x 512).
cat >"$home/config/Brenmoor/user.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Language]
"Current"="en"

[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Destination]
"Type"=dword:00000001
"Folder"="$out"
"IfExist"=dword:00000000

[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Controls\\MainWindow]
"WinPosX0"=dword:00000020
"WinPosY0"=dword:00000020
"WinPosX1"=dword:00000380
"WinPosY1"=dword:00000220
"WinMaximized"=dword:00000000
EOF
settings="$home/config/Brenmoor/user.reg"
private="$home/runtime/quillet"

# --- The X server ---------------------------------------------------------------------------
mkfifo "$work/display"
if [ -n "${SOAK_DISPLAY:-}" ]; then
  Xvfb ":$SOAK_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$SOAK_DISPLAY"
  x_ready() { limit 5 xdpyinfo >/dev/null 2>&1; }
  await 20 "Xvfb on display $DISPLAY" x_ready
else
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 number <"$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start in 20 s"; }
  export DISPLAY=":$number"
fi
XDG_CONFIG_HOME="$work/wm" openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
await 20 "openbox to start" test -e "$work/wm-ready"

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
export XDG_MUSIC_DIR="$home/music" SDL_AUDIODRIVER=dummy QUILLET_PRINT_STATUS=1 LANG=C.UTF-8
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
# A build of scripts/sanitize.sh runs with that script's options (the others ignore them).
asan="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-$asan:suppressions=$PWD/scripts/sanitize-asan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitize.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ -n "${SOAK_HEAPTRACK:-}" ]; then
  # As the heaptrack script runs a program, but with the program itself a child of this shell.
  mkfifo "$work/heaptrack"
  "$heaptrack_interpret" <"$work/heaptrack" | zstd -q -c >"$SOAK_HEAPTRACK.zst" &
  heaptrack_pid=$!
  LD_PRELOAD="$heaptrack_lib" DUMP_HEAPTRACK_OUTPUT="$work/heaptrack" "$program" >"$work/status" 2>"$work/err" &
elif [ -n "${SOAK_MEMCHECK:-}" ]; then
  : >"$SOAK_MEMCHECK"
  # memcheck takes the place of the program's heap, jemalloc, as it does the C library's.
  valgrind --tool=memcheck --vgdb=yes --undef-value-errors=no --num-callers=40 --log-file="$work/memcheck" \
    --soname-synonyms=somalloc='libjemalloc.so*' "$program" >"$work/status" 2>"$work/err" &
else
  "$program" >"$work/status" 2>"$work/err" &
fi
pid=$!
pids+=("$pid")

# --- Windows --------------------------------------------------------------------------------
# The program's shown top-level windows, one "id caption" a line.
windows() {
  local id
  for id in $(xdo search --onlyvisible --pid "$pid" 2>/dev/null); do
    echo "$id $(xdo getwindowname "$id" 2>/dev/null || true)"
  done
}
# The shown windows captioned with one of the names, separated by "|".
windows_named() {
  windows | awk -v names="$1" 'BEGIN { n = split(names, w, "|") }
    { c = substr($0, length($1) + 2); for (i = 1; i <= n; i++) if (c == w[i]) print $1 }'
}
# Sets found to the first of them; false when there is none.
find_window() {  # names
  found="$(windows_named "$1" | sed -n 1p)"
  [ -n "$found" ]
}
no_window() { ! find_window "$1"; }
# Waits for a window captioned one of NAMES; sets found to its id.
await_window() {  # seconds what names
  await "$1" "$2" find_window "$3"
}
await_no_window() {  # seconds what names
  await "$1" "$2" no_window "$3"
}
geometry() { xdo getwindowgeometry "$1" 2>/dev/null | sed -n 's/^ *Geometry: //p'; }
# Whether the window is still there (xwininfo answers at once; a window that has gone is an error).
exists() { x11 10 xwininfo -id "$1" >/dev/null 2>&1; }
# A rectangle of a window's pixels into FILE. Never handed to import unless the window is there.
capture() {  # window geometry file
  exists "$1" || return 1
  x11 20 import -window "$1" -crop "$2" "$3" 2>/dev/null
}
# The main window: "Quillet" at the stored size (message boxes have that caption too), never the
# one a language switch has replaced (a new one is built). Sets main; false when there is none.
replaced=""
find_main() {
  local id
  main=""
  for id in $(windows_named Quillet); do
    [ "$id" != "$replaced" ] || continue
    if [ "$(geometry "$id")" = 864x512 ]; then
      main="$id"
      return 0
    fi
  done
  return 1
}
await_main() { await 30 "the main window (Quillet, 864 x 512)" find_main; }
# What the user does: a failure says which command failed.
act() { xdo "$@" || fail "xdotool $* failed"; }
activate() { limit 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; }
click() {  # window x y
  activate "$1"
  act mousemove --window "$1" "$2" "$3" click 1
  act mousemove 0 0
}
keys() {  # window key...
  local window="$1"
  shift
  activate "$window"
  act key --clearmodifiers "$@"
}
# A button of a dialog built from a template, by its rectangle in dialog units: the window's size
# in pixels over the template's size gives the scale.
click_dialog_button() {  # window template_w template_h x y w h
  local g
  g="$(geometry "$1")"
  [ -n "$g" ] || fail "the dialog $1 has gone"
  click "$1" $((${g%x*} * ($4 + $6 / 2) / $2)) $((${g#*x} * ($5 + $7 / 2) / $3))
}

# Captions in both languages.
encoding_names="Encoding|Kodierung"
log_names="Log|Protokoll"
open_names="Open|Öffnen"
folder_names="Please select directory|Bitte einen Ordner wählen"
quality_names="Quality|Qualität"
existing_names="Existing Files|Vorhandene Dateien"

# --- The main window's controls (window coordinates at 864 x 512) ----------------------------
await_window 120 "the program's first window" Quillet
await_main
tracks_total() {  # the track count of the last status line
  tail -n 1 "$work/status" | sed -E 's/.* ([0-9]+) \([0-9:]+\)$/\1/'
}
total_is() { [ "$(tracks_total)" = "$1" ]; }
await_total() {
  await 30 "the list to hold $1 tracks (it holds $(tracks_total))" total_is "$1"
}
# "Convert all tracks" is enabled once the program is idle with a list: its arrow is green.
convert_enabled() {
  find_main && capture "$main" 60x40+274+6 "$work/button.png" &&
    [ "$(convert "$work/button.png" txt:- | grep -ci '#2E9D4F')" -gt 0 ]
}
# The list as the script made it, one source name (or "folder") a word.
listed=()
# A toolbar button that opens a picker, the path typed into it: the list gains COUNT tracks.
add_through_picker() {  # button_x picker_names what path count entry
  local before
  before="$(tracks_total)"
  await_main
  click "$main" "$1" 26
  await_window 30 "the file picker of $3" "$2"
  activate "$found"
  act type --delay $((2 * slow)) "$4"
  act key Return
  await_no_window 30 "the file picker of $3 to close" "$2"
  await_total $((before + $5))
  listed+=("$6")
}
add_track() { add_through_picker 36 "$open_names" "Add files" "$src/$1" 1 "$1"; }  # source name
# The music folder through Add folder and its folder picker.
add_folder() { add_through_picker 103 "$folder_names" "Add folder" "$music" "$folder_tracks" folder; }
remove_row() {  # row number (1 = first)
  local before
  before="$(tracks_total)"
  await_main
  click "$main" 300 $((95 + 18 * ($1 - 1)))
  keys "$main" Delete
  await_total $((before - 1))
  listed=("${listed[@]:0:$1-1}" "${listed[@]:$1}")
}
remove_all() {
  await_main
  click "$main" 237 26
  await_total 0
  listed=()
}
# The list made of these sources ("folder": the music folder), unless it holds them already.
set_list() {  # source names
  local name
  [ "${listed[*]}" != "$*" ] || return 0
  [ "$(tracks_total)" = 0 ] || remove_all
  for name in "$@"; do
    if [ "$name" = folder ]; then add_folder; else add_track "$name"; fi
  done
}
stored() { grep -qi "$1" "$settings"; }
# The existing-file policy through its dialog: its list holds Ask, Skip, Overwrite, Add number.
set_policy() {  # ask|skip|overwrite|number
  local steps value
  case "$1" in
    ask) steps=0 value=2 ;;
    skip) steps=1 value=1 ;;
    overwrite) steps=2 value=0 ;;
    number) steps=3 value=3 ;;
  esac
  await_main
  click "$main" 300 388
  await_window 30 "the Existing Files dialog" "$existing_names"
  keys "$found" Home
  for ((i = 0; i < steps; i++)); do keys "$found" Down; done
  keys "$found" Return
  await 30 "the policy $1 stored in the settings" stored "\"IfExist\"=dword:0000000$value"
  await_no_window 30 "the Existing Files dialog to close" "$existing_names"
}
# The output format through the Quality dialog. Its format list holds the format keys in
# alphabetical order and stores the one it shows as the output key's LastFormat: Down (or Up)
# moves it one key towards the one asked for, and each move is awaited in the settings before
# the next key goes, so that no key depends on when the one before it landed. (Typed into the
# list, "wav" chose APE whenever a loaded machine delivered its keys further apart than Qt's
# type-ahead interval.)
format=mp3
stored_format() {
  awk '/^\[/ { output = /\\Quillet\\providers\\0xff\]$/ }
       output && sub(/^"LastFormat"="/, "") { sub(/"$/, ""); print; exit }' "$settings"
}
format_is() { [ "$(stored_format)" = "$1" ]; }
format_moved_from() { ! format_is "$1"; }
sorts_before() { [ "$(printf '%s\n%s\n' "$1" "$2" | LC_ALL=C sort | head -n 1)" = "$1" ] && [ "$1" != "$2" ]; }
set_format() {  # mp3|wav|flac|ogg|wv
  local at key
  [ "$format" != "$1" ] || return 0
  await_main
  click "$main" 300 426
  await_window 30 "the Quality dialog" "$quality_names"
  # Opened, the dialog stores the format it shows.
  await 30 "the Quality dialog to show $format" format_is "$format"
  at="$format"
  key=Up
  sorts_before "$at" "$1" && key=Down
  while [ "$at" != "$1" ]; do
    keys "$found" "$key"
    await 30 "the format list to move from $at ($key)" format_moved_from "$at"
    at="$(stored_format)"
    if { [ "$key" = Down ] && sorts_before "$1" "$at"; } || { [ "$key" = Up ] && sorts_before "$at" "$1"; }; then
      fail "the format list went from $format past $1 to $at: it holds no $1"
    fi
  done
  keys "$found" Escape
  await_no_window 30 "the Quality dialog to close" "$quality_names"
  format="$1"
}
# The main window drawn: until its toolbar is drawn it is black.
main_drawn() {
  find_main && capture "$main" 300x40+4+6 "$work/toolbar.png" &&
    [ "$(convert "$work/toolbar.png" -format '%[fx:mean>0.5]' info:)" = 1 ]
}
shown() { windows | grep -q "^$1 "; }
gone() { ! shown "$1"; }
# Tools > Language > Deutsch or English, by the keyboard (the menu bar's captions change). The
# program builds its main window anew: the old one goes, the new one is found and drawn.
language=en
set_language() {  # de|en
  local old
  [ "$language" != "$1" ] || return 0
  await_main
  old="$main"
  keys "$main" alt
  act key Down Right
  [ "$1" = de ] || act key Down
  act key Return
  await 30 "Language\\Current=$1 in the settings" stored "\"Current\"=\"$1\""
  replaced="$old"
  await 30 "the main window of the other language ($old) to go" gone "$old"
  await 30 "the main window in the new language, drawn" main_drawn
  language="$1"
}
open_log_from_menu() {
  await_main
  keys "$main" alt
  act key Down Up Up Return
  await_window 30 "the Log from Tools > Log" "$log_names"
}
log_window() { windows_named "$log_names" | sed -n 1p; }
close_log() {
  local log
  log="$(log_window)"
  [ -n "$log" ] || return 0
  keys "$log" Escape
  await_no_window 30 "Escape to close the Log" "$log_names"
}
# The Log's Clear and Copy buttons (dialog 379 x 133: Clear at 3,116 and Copy at 56,116, 50 x 14).
clear_log() { click_dialog_button "$1" 379 133 3 116 50 14; }
log_text() {  # the Log's text, through its Copy button and the clipboard
  printf '' | x11 10 xclip -selection clipboard
  click_dialog_button "$1" 379 133 56 116 50 14
  sleep 0.3
  x11 10 xclip -o -selection clipboard 2>/dev/null || true
}
# The playing time at the window's bottom right (a label at 375,230 of the 487 x 260 template), as
# a signature of its pixels: it changes while the track plays.
time_shown() {
  capture "$main" 190x18+665+452 "$work/time.png" && identify -format '%#' "$work/time.png" 2>/dev/null || true
}
# Plays the first track, pauses, seeks to three quarters, resumes, pauses again; checks that the
# time shown runs while it plays, stands while it is paused and moves with the seek.
shown=""
time_moved() { [ "$(time_shown)" != "$shown" ]; }
time_stands() {
  shown="$(time_shown)"
  sleep 1.2
  [ "$(time_shown)" = "$shown" ]
}
play_pause_seek() {
  await_main
  shown="$(time_shown)"
  act mousemove --window "$main" 300 95 click --repeat 2 1
  await 20 "the first track to play (the time shown to run)" time_moved
  click "$main" 499 485  # pause
  await 20 "the paused track to stand (the time shown to stop)" time_stands
  click "$main" 624 446  # three quarters into the seek bar
  await 20 "the seek to move the paused track" time_moved
  time_stands || fail "the paused track went on after the seek"
  click "$main" 499 485  # resume
  await 20 "the track to play on (the time shown to run)" time_moved
  click "$main" 499 485  # pause
}

# --- One batch ------------------------------------------------------------------------------
# The window manager lists the windows it manages on the root window (_NET_CLIENT_LIST), and
# `xprop -spy` reports every change: so a dialog that comes and goes between two looks is still
# seen. The spy may report late; what is there now is read from the root window itself.
coproc CLIENTS { exec xprop -spy -root _NET_CLIENT_LIST; }
pids+=("$CLIENTS_PID")
declare -A appeared=()
spied=" "  # the list the spy reported last
spy_rest=""  # the start of a line that a read's time limit cut
# The windows the spy reported since the last call (waiting up to SECONDS for the first report).
take_appeared() {
  local line id status
  while :; do
    status=0
    read -r -t "${1:-0.01}" -u "${CLIENTS[0]}" line || status=$?
    if [ "$status" -gt 128 ]; then
      spy_rest+="$line"
      return 0
    fi
    [ "$status" -eq 0 ] || fail "the window manager's client list is no longer reported (xprop -spy ended)"
    line="$spy_rest$line"
    spy_rest=""
    spied=" "
    for id in $(echo "${line#*#}" | tr ',' ' '); do
      [[ "$id" =~ ^0x[0-9a-fA-F]+$ ]] || continue
      appeared[$((id))]=1
      spied+="$((id)) "
    done
    set -- 0.01
  done
}
# The managed windows now, as decimal ids between blanks.
clients_now() {
  local id list=" "
  for id in $(x11 10 xprop -root _NET_CLIENT_LIST | sed 's/.*#//' | tr ',' ' '); do
    [[ "$id" =~ ^0x[0-9a-fA-F]+$ ]] && list+="$((id)) "
  done
  echo "$list"
}
caption() { xdo getwindowname "$1" 2>/dev/null || true; }
is_one_of() {  # caption names
  local c="$1" name names
  IFS='|' read -r -a names <<<"$2"
  for name in "${names[@]}"; do [ "$c" = "$name" ] && return 0; done
  return 1
}
# The captions of the windows among the ids.
captions() { local id; for id in "$@"; do printf '"%s" ' "$(caption "$id")"; done; }

# Clicks "Convert all tracks" and waits for the end: every window that came with the batch (the
# Encoding dialog, questions) has gone again, the Log aside, which the program shows at the end.
# Questions about existing files get the next of ANSWERS (yes, no, cancel); STOP_AFTER names
# an output that, once written, makes the script stop the batch with Cancel and Yes ("first":
# a second into the first track).
answers=()
stop_after=""
# True once the batch is where it is to be stopped.
stop_due() {
  if [ "$stop_after" = first ]; then
    sleep 1
    return 0
  fi
  [ -s "$out/$stop_after" ] && [ "$out/$stop_after" -nt "$work/batch-start" ] && sleep 0.5
}
spy_caught_up() { take_appeared 0.1; [ "$spied" = "$before" ]; }
box_gone() { [[ "$(clients_now)" != *" $box "* ]]; }
# The Log's lines stamped (HH:MM:SS) from SINCE on, up to 12 hours later (a batch may pass midnight).
log_lines_since() {  # log since
  log_text "$1" | awk -v since="$2" '
    function seconds(t, p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    /^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\./ {
      if ((seconds(substr($0, 1, 8)) - seconds(since) + 86400) % 86400 < 43200) print }'
}
# Windows of the program captioned Encoding, shown or not: the dialog's window lasts as long as
# its batch (the batch's lines come while it is there, and it goes at the batch's end).
encoding_windows() {
  local id
  for id in $(xdo search --pid "$pid" 2>/dev/null); do
    is_one_of "$(caption "$id")" "$encoding_names" && echo "$id"
  done
  return 0
}
# The program's shown windows that were not there before the click, the Log aside.
windows_new() {
  local id
  for id in $(xdo search --onlyvisible --pid "$pid" 2>/dev/null); do
    [[ "$before" == *" $id "* ]] || is_one_of "$(caption "$id")" "$log_names" || echo "$id"
  done
  return 0
}
# A batch that writes nothing (every track skipped) may open and close its Encoding dialog
# before the window manager lists it. The Log, when it was open before Convert was clicked,
# still shows it: a line "Starting" (the only lines without an indent) for each track, stamped
# from the click on. True once it shows every track started and the dialog has gone.
ended_in_log() {  # log since
  local lines
  [ -n "$1" ] && exists "$1" || return 1
  lines="$(log_lines_since "$1" "$2")"
  [ "$(grep -c '^[0-9:]*\. [^ ]' <<<"$lines")" -eq "$(tracks_total)" ] && [ -z "$(encoding_windows)" ]
}
run_batch() {
  local before clients id c came="" open encoding box answer i=0 stopped="" started end log since looked
  await 60 "the Convert button enabled (its arrow green)" convert_enabled
  # Until the spy has caught up with what is there now.
  before="$(clients_now)"
  await 10 "the window manager's client list reported" spy_caught_up
  appeared=()
  log="$(log_window)"
  since="$(date +%T)"
  click "$main" 304 26
  looked=$SECONDS
  started=$SECONDS
  end=$((SECONDS + 300 * slow))
  while :; do
    sleep 0.1
    take_appeared
    clients="$(clients_now)"
    alive
    # The windows that came with the batch and are still there, by caption.
    open="" encoding="" box=""
    for id in $clients; do
      [[ "$before" == *" $id "* ]] && continue
      c="$(caption "$id")"
      is_one_of "$c" "$log_names" && continue
      open+="$id "
      if is_one_of "$c" "$encoding_names"; then encoding="$id"; elif [ "$c" = Quillet ]; then box="$id"; fi
    done
    for id in "${!appeared[@]}" $clients; do [[ "$before" == *" $id "* ]] || came=1; done
    if [ -n "$box" ]; then
      if [ -n "$stopped" ]; then
        keys "$box" Return  # "Are you sure you want to cancel it?" Yes
        stopped=done
      else
        answer="${answers[i]:-}"
        i=$((i + 1))
        case "$answer" in
          yes) keys "$box" Return ;;
          no) keys "$box" n ;;
          cancel) keys "$box" Escape ;;
          *) fail "an unexpected question: $(caption "$box")" ;;
        esac
      fi
      await 10 "the question ($box) to go once answered" box_gone
      continue
    fi
    if [ -n "$encoding" ] && [ -n "$stop_after" ] && [ -z "$stopped" ] && stop_due; then
      click_dialog_button "$encoding" 331 48 274 27 50 14
      stopped=asked
    fi
    [ -n "$came" ] && [ -z "$open" ] && break
    # No window came: every 2 s the Log (open before the click) is asked whether the batch ran.
    if [ -z "$came" ] && [ -n "$log" ] && [ $((SECONDS - looked)) -ge 2 ] && [ -z "$(windows_new)" ]; then
      looked=$SECONDS
      ended_in_log "$log" "$since" && break
    fi
    [ -n "$came" ] || [ $((SECONDS - started)) -lt $((20 * slow)) ] ||
      fail "waited $((20 * slow)) s for the batch to start after Convert was clicked (no window of its own" \
        "came${log:+, and the Log shows no line of it for each of the $(tracks_total) tracks})"
    [ "$SECONDS" -lt "$end" ] ||
      fail "waited $((300 * slow)) s for the batch to end; still open: $(captions $open)"
  done
  alive
  [ -z "$stop_after" ] || [ "$stopped" = done ] || fail "the batch ended before it was stopped"
  [ "$i" -eq "${#answers[@]}" ] || fail "$i questions, not ${#answers[@]}"
}

# --- Checks after a batch -------------------------------------------------------------------
declare -A reference=()
samples="$work/samples"
: >"$samples"
children() { { ps -o pid= --ppid "$pid" || true; } | wc -l; }
no_children() { [ "$(children)" -eq 0 ]; }
leftovers() {
  find "$out" "$src" -name '.*' -o -name '*.tmp' -o -name '*.lock' -o -name '*quillet-part*' 2>/dev/null
  find "$private" -mindepth 1 2>/dev/null
  sources_now | diff -q - "$work/sources.list" >/dev/null || echo "the sources folder changed"
}
# The program's figures once idle: resident memory, threads and open descriptors.
figures_now() {
  if [ -n "${SOAK_MEMCHECK:-}" ]; then
    { echo "=== batch $batch ${pair:+pair $pair}"
      limit 60 vgdb --pid="$pid" leak_check full reachable increased 2>&1 || true; } >>"$SOAK_MEMCHECK"
  fi
  echo "$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status") $(awk '/^Threads/ { print $2 }' "/proc/$pid/status")" \
    "$(find "/proc/$pid/fd" -mindepth 1 | wc -l)"
}
# Waits for the program to settle (its children gone), then samples and checks it.
check_batch() {
  local rss threads fds left
  for ((t = 0; t < 100 * slow; t++)); do no_children && break; sleep 0.1; done
  sleep 1
  alive
  read -r rss threads fds <<<"$(figures_now)"
  left="$(leftovers)"
  echo "$batch $rss $threads $fds" >>"$samples"
  printf 'batch %2d  %-38s rss %6d kB  threads %2d  fds %3d%s\n' "$batch" "$scenario" \
    "$rss" "$threads" "$fds" "${left:+  LEFT: $(echo "$left" | tr '\n' ' ')}"
  no_children || fail "child processes left: $(ps -o pid=,args= --ppid "$pid" | tr '\n' ';')"
  [ -z "$left" ] || fail "files left: $left"
}
# The output file of a source (a name of folder_outputs stands for itself) in the format now.
file_of() { echo "${output_of[$1]:-$1}.$format"; }
expect_written() {  # sources: their outputs written by this batch
  local name
  for name in "$@"; do
    name="$(file_of "$name")"
    [ -s "$out/$name" ] && [ "$out/$name" -nt "$work/batch-start" ] || fail "$name was not written"
  done
}
expect_unchanged() {  # sources: their outputs there from before, untouched
  local name
  for name in "$@"; do
    name="$(file_of "$name")"
    [ -e "$out/$name" ] && ! [ "$out/$name" -nt "$work/batch-start" ] || fail "$name was changed or is gone"
  done
}
expect_numbered() {  # sources: a numbered output of each written by this batch
  local name found
  for name in "$@"; do
    found="$(find "$out" -maxdepth 1 -name "${output_of[$name]:-$name} (*).$format" -newer "$work/batch-start" |
      wc -l)"
    [ "$found" -eq 1 ] || fail "$found numbered outputs of $(file_of "$name")"
  done
}
expect_absent() {  # sources: no output of theirs
  local name
  for name in "$@"; do
    name="$(file_of "$name")"
    [ ! -e "$out/$name" ] || fail "$name was written"
  done
}
expect_log() {  # text: a line of the Log (the Log is opened when it is closed)
  local log
  log="$(log_window)"
  [ -n "$log" ] || { open_log_from_menu; log="$found"; }
  [ "$(log_text "$log" | grep -cF "$1")" -gt 0 ] || fail "the Log has no line with \"$1\""
}
# Outputs kept from the first run of their scenario; every later run must write the same bytes.
compared=0
compare_with_first() {  # sources
  local name sum
  for name in "$@"; do
    name="$(file_of "$name")"
    sum="$(md5sum <"$out/$name")"
    if [ -z "${reference[$name]:-}" ]; then
      reference[$name]="$sum"
    elif [ "${reference[$name]}" != "$sum" ]; then
      fail "$name differs from its first run's"
    else
      compared=$((compared + 1))
    fi
  done
}

# --- The scenarios --------------------------------------------------------------------------
A=(clean.mp3 tagged.flac tone.wav)
policy=overwrite
# The scenario's language and output format, each switched when it is another.
need() {  # en|de format
  set_language "$1"
  set_format "$2"
}
# The policy, set when it is another.
use_policy() {
  [ "$policy" != "$1" ] || return 0
  set_policy "$1"
  policy="$1"
}
open_log() {
  [ -n "$(log_window)" ] || open_log_from_menu
}
begin() { touch "$work/batch-start"; sleep 1; }

# The order of the scenarios: what loads once (FFmpeg's libraries and every reader for the
# folder, the German texts, the sound output, the question boxes) comes before batch 10, from
# which the figures are to stay flat.
order=(1 2 20 9 10 21 4 5 6 7 22 23 24 3 8 11 12 13 14 15 16 17 18 19)
[ "${#order[@]}" -eq "$cycle" ] || { echo "soak: the order holds ${#order[@]} scenarios, not $cycle" >&2; exit 2; }
scenario_step() {  # 1..24
  answers=()
  stop_after=""
  case "$1" in
    1)
      scenario="clean, overwrite, Log closed"
      need en mp3
      set_list "${A[@]}"
      set_policy overwrite
      policy=overwrite
      rm -f "$out"/*
      close_log
      begin; run_batch
      expect_written "${A[@]}"
      compare_with_first "${A[@]}" ;;
    2)
      scenario="skip"
      need en mp3
      set_list "${A[@]}"
      use_policy skip
      close_log
      begin; run_batch
      expect_unchanged "${A[@]}"
      expect_log "Output file already exist, skipped" ;;
    3)
      scenario="add a number"
      need en mp3
      set_list "${A[@]}"
      use_policy number
      begin; run_batch
      expect_numbered "${A[@]}" ;;
    4)
      scenario="damaged, Log cleared and open"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      use_policy overwrite
      open_log
      clear_log "$(log_window)"
      begin; run_batch
      expect_written "${A[@]}" damaged.mp3
      expect_log "Warning: damaged source" ;;
    5)
      scenario="played, paused, seeked"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      use_policy overwrite
      close_log
      play_pause_seek
      begin; run_batch
      expect_written "${A[@]}" damaged.mp3 ;;
    6)
      scenario="ask: yes, no, yes, cancel"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      use_policy ask
      close_log
      answers=(yes no yes cancel)
      begin; run_batch
      expect_written clean.mp3 tone.wav
      expect_unchanged tagged.flac damaged.mp3 ;;
    7)
      scenario="stopped in the middle"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      remove_row 4
      add_track long.wav
      use_policy overwrite
      stop_after="$(file_of tone.wav)"
      begin; run_batch
      expect_written "${A[@]}"
      expect_absent long.wav ;;
    8)
      scenario="German, overwrite"
      set_list "${A[@]}" damaged.mp3
      remove_row 4
      need de mp3
      use_policy overwrite
      begin; run_batch
      expect_written "${A[@]}" ;;
    9)
      scenario="German, a source gone"
      need de mp3
      set_list "${A[@]}"
      use_policy overwrite
      cp "$src/tone.wav" "$src/gone.wav"
      add_track gone.wav
      rm "$src/gone.wav"
      begin; run_batch
      cp "$src/tone.wav" "$src/gone.wav"
      expect_written "${A[@]}"
      expect_absent gone.wav
      remove_row 4 ;;
    10)
      scenario="Log reopened, English, number"
      open_log
      clear_log "$(log_window)"
      close_log
      open_log_from_menu
      need en mp3
      set_list "${A[@]}"
      use_policy number
      begin; run_batch
      expect_numbered "${A[@]}" ;;
    11)
      scenario="English, stopped in the first track"
      need en mp3
      set_list long.wav "${A[@]}"
      use_policy overwrite
      stop_after=first
      begin; run_batch
      expect_absent long.wav ;;
    12)
      scenario="ask: no, no, no, no"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      use_policy ask
      answers=(no no no no)
      close_log
      begin; run_batch
      expect_unchanged "${A[@]}" damaged.mp3 ;;
    13)
      scenario="skip with damage"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      use_policy skip
      begin; run_batch
      expect_unchanged "${A[@]}" damaged.mp3 ;;
    14)
      scenario="played, paused, overwrite"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      use_policy overwrite
      play_pause_seek
      begin; run_batch
      expect_written "${A[@]}" damaged.mp3 ;;
    15)
      scenario="German, damaged, Log open"
      need de mp3
      set_list "${A[@]}" damaged.mp3
      use_policy overwrite
      open_log
      clear_log "$(log_window)"
      begin; run_batch
      expect_written "${A[@]}" damaged.mp3 ;;
    16)
      scenario="English, one track removed"
      need en mp3
      set_list "${A[@]}" damaged.mp3
      remove_row 2
      use_policy overwrite
      begin; run_batch
      expect_written clean.mp3 tone.wav damaged.mp3 ;;
    17)
      scenario="clean again"
      need en mp3
      set_list "${A[@]}"
      use_policy overwrite
      close_log
      begin; run_batch
      expect_written "${A[@]}" ;;
    18)
      scenario="ask: yes, yes, yes"
      need en mp3
      set_list "${A[@]}"
      use_policy ask
      answers=(yes yes yes)
      begin; run_batch
      expect_written "${A[@]}" ;;
    19)
      scenario="number, Log cleared"
      need en mp3
      set_list "${A[@]}"
      use_policy number
      open_log
      clear_log "$(log_window)"
      begin; run_batch
      expect_numbered "${A[@]}" ;;
    20)
      scenario="the music folder to WAV"
      need en wav
      set_list folder
      use_policy overwrite
      close_log
      begin; run_batch
      expect_written "${folder_outputs[@]}"
      compare_with_first "${folder_outputs[@]}" ;;
    21)
      scenario="the music folder to FLAC, Log copied"
      need en flac
      set_list folder
      use_policy overwrite
      begin; run_batch
      expect_written "${folder_outputs[@]}"
      expect_log "$(file_of "02. Two")" ;;
    22)
      scenario="clean and damaged to Ogg, Log cleared"
      need en ogg
      set_list "${A[@]}" damaged.mp3
      use_policy overwrite
      open_log
      clear_log "$(log_window)"
      begin; run_batch
      expect_written "${A[@]}" damaged.mp3
      expect_log "Warning: damaged source" ;;
    23)
      scenario="the music folder to WavPack"
      need en wv
      set_list folder
      use_policy overwrite
      close_log
      begin; run_batch
      expect_written "${folder_outputs[@]}" ;;
    24)
      scenario="German, the music folder to MP3"
      need de mp3
      set_list folder
      use_policy overwrite
      begin; run_batch
      expect_written "${folder_outputs[@]}" ;;
  esac
}

# --- Language switches before the first batch -----------------------------------------------
# The resident memory after each pair (to German and back), once idle.
echo "soak: $switches language switches and $batches batches in one program (pid $pid) on display $DISPLAY"
batch=switches
switch_samples="$work/switch-samples"
: >"$switch_samples"
for ((pair = 1; pair <= switches / 2; pair++)); do
  set_language de
  set_language en
  sleep 1
  alive
  read -r rss threads fds <<<"$(figures_now)"
  echo "$pair $rss $threads $fds" >>"$switch_samples"
  printf 'switch pair %2d  rss %6d kB  threads %2d  fds %3d\n' "$pair" "$rss" "$threads" "$fds"
done

# --- The batches ----------------------------------------------------------------------------
for ((batch = 1; batch <= batches; batch++)); do
  scenario_step "${order[(batch - 1) % cycle]}"
  check_batch
done

# --- The figures ----------------------------------------------------------------------------
# Each figure at sample FIRST and at the last, its range and its least-squares slope per
# sample, and whether it holds flat: threads and descriptors without a trend, resident memory
# growing by no more than LIMIT kB over SPAN samples (by the slope). False when one does not.
figures() {  # file first unit limit span
  awk -v first="$2" -v unit="$3" -v limit="$4" -v span="$5" '
    $1 >= first { n++; x = $1; sx += x; sxx += x * x
      for (k = 2; k <= 4; k++) { s[k] += $k; sxy[k] += x * $k
        if (!(k in lo) || $k < lo[k]) lo[k] = $k; if (!(k in hi) || $k > hi[k]) hi[k] = $k }
      if ($1 == first) for (k = 2; k <= 4; k++) at_first[k] = $k
      for (k = 2; k <= 4; k++) at_last[k] = $k; last = $1 }
    END {
      split("rss_kB threads fds", name, " ")
      for (k = 2; k <= 4; k++) {
        slope = (n * sxy[k] - sx * s[k]) / (n * sxx - sx * sx)
        flat = k == 2 ? slope * span <= limit : slope <= 0.05
        if (!flat) grows = 1
        printf "soak: %-8s %s %d: %d, %s %d: %d, range %d..%d, slope %.2f per %s: %s\n", name[k - 1],
          unit, first, at_first[k], unit, last, at_last[k], lo[k], hi[k], slope, unit, flat ? "flat" : "GROWS"
      }
      exit grows
    }' "$1"
}
flat=0
echo "soak: language switches (resident memory to grow at most 32 kB over all pairs after the first):"
figures "$switch_samples" 1 pair 32 $((switches / 2 - 1)) || flat=1
if [ "$batches" -gt 0 ]; then
  echo "soak: batches (resident memory to grow at most 32 kB a batch):"
  figures "$samples" 10 batch 32 1 || flat=1
  figures "$samples" $((cycle + 1)) batch 32 1 || flat=1
fi

# --- The end --------------------------------------------------------------------------------
batch=end
if [ -n "${SOAK_HEAPTRACK:-}" ]; then
  # The record ends with what the program held after the last figure.
  kill -KILL "$pid"
  wait "$pid" || true
  pid=""
  for ((t = 0; t < 600; t++)); do kill -0 "$heaptrack_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$heaptrack_pid" 2>/dev/null && fail "waited 60 s for heaptrack to write its record"
  echo "soak: the heap record is $SOAK_HEAPTRACK.zst (heaptrack_print)"
  exit "$flat"
fi
# The program closes in order, as the session closes it, with nothing to say on its standard error
# from the sanitizers (a build made by scripts/sanitize.sh reports leaks as it ends).
kill -TERM "$pid"
for ((t = 0; t < 600 * slow; t++)); do ended && break; sleep 0.1; done
ended || fail "waited $((60 * slow)) s for the program to end once asked to close"
status=0
wait "$pid" || status=$?
if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/err"; then
  grep -E -A 30 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/err" | head -n 80 >&2
  pid="" fail "the sanitizers reported errors"
fi
[ "$status" -eq 0 ] || pid="" fail "the program ended with status $status when asked to close"
pid=""
echo "soak: $batches batches, no crash, nothing left; outputs written again byte for byte as in the first" \
  "run of their scenario: $compared"
exit "$flat"

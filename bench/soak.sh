#!/usr/bin/env bash
# An afternoon in one running program: `quillet` started once on a private X server (Xvfb with
# openbox), driven through its windows as a user drives them (xdotool: clicks, keys, the file
# picker, the menus), BATCHES batches in a row (40 by default). Between the batches the list
# gains and loses tracks, the existing-file policy changes (overwrite, skip, ask with each
# answer, add a number), the language goes from English to German and back, a track is played,
# paused and seeked, and the Log is cleared, copied, closed and opened again from the menu. The
# batches hold clean sources (MP3, a tagged FLAC, WAV), a damaged MP3 (its log gets a warning),
# a source deleted after it was listed (its track fails), outputs that exist (skipped, asked
# about, numbered), and a long track stopped in the middle (Cancel, then Yes).
#
#   bench/soak.sh [BUILD]              (default: build)
#   BATCHES=60 bench/soak.sh
#   SOAK_DISPLAY=93 bench/soak.sh      (the X display number; default: a free one)
#   SOAK_KEEP=1 bench/soak.sh          (keeps the work folder and says where)
#   SOAK_TRACE=1 bench/soak.sh         (prints every command it runs)
#   SOAK_SLOW=10 bench/soak.sh         (waits ten times as long and types ten times slower, for
#                                       a sanitizer build, which draws several times slower)
#
# The scenarios repeat every 19 batches, so batch 20 runs what batch 1 ran, on the same list
# and settings; from batch 20 on every scenario has run once. After every batch the script
# checks, and prints on one line: the program is running (a crash ends the soak with its
# standard error and the signal), its resident memory, threads and
# open descriptors once it is idle, no child process of it left, no temporary or lock file left
# in the output folder, beside the sources or in its private temporary folder, and the outputs
# the batch should have written (and those it should have left alone). At the end: batch 20's
# outputs (and every later run of the first scenario's) are byte for byte batch 1's; and the
# memory, threads and descriptors from batch 5 to the last, with their least-squares slope per
# batch. The exit status is 0 only when everything held.
#
# The window is placed at a fixed size (its rectangle stored in the settings), so its buttons
# and rows are at fixed places; the script checks the size before it starts. Dialogs are
# found by their captions in either language, buttons of dialogs built from templates by their
# place in dialog units. Needs Xvfb, openbox, xdotool, xprop, xclip, ImageMagick, sox, lame
# and flac (scripts/install-deps.sh). Nothing here is timed; ./test.sh never runs it.
set -euo pipefail
[ -z "${SOAK_TRACE:-}" ] || set -x
slow=${SOAK_SLOW:-1}
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
program="$build/quillet"
batches="${BATCHES:-40}"
[ -x "$program" ] || { echo "soak: build $program first" >&2; exit 2; }
[ "$batches" -ge 20 ] || { echo "soak: at least 20 batches (batch 20 is compared with batch 1)" >&2; exit 2; }
for tool in Xvfb openbox xdotool xprop xclip import convert sox lame flac; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/quillet-soak-XXXXXX)"
pids=()
cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "${SOAK_KEEP:-}" ]; then echo "soak: the work folder is $work" >&2; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
fail() {
  local status=0
  echo "soak: batch ${batch:-0}: $*" >&2
  # How the program ended, when it did (only the shell that started it can tell).
  if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null && [ "$BASHPID" = $$ ]; then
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
  [ -n "${pid:-}" ] && import -window root "$work/failure.png" 2>/dev/null && SOAK_KEEP=1
  exit 1
}

# --- The sources ----------------------------------------------------------------------------
src="$work/sources"
out="$work/out"
mkdir -p "$src" "$out"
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
# What each source's output is called (the template "[<Track Number>. ]<Title>").
declare -A output_of=(
  [clean.mp3]="clean.mp3.mp3" [tagged.flac]="07. Flac Title.mp3" [tone.wav]="tone.wav.mp3"
  [damaged.mp3]="damaged.mp3.mp3" [long.wav]="long.wav.mp3" [gone.wav]="gone.wav.mp3")
(cd "$src" && ls -A) >"$work/sources.list"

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
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
else
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 number <"$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$number"
fi
XDG_CONFIG_HOME="$work/wm" openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/wm-ready" ] && break; sleep 0.1; done
[ -e "$work/wm-ready" ] || fail "openbox did not start"

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
export XDG_MUSIC_DIR="$home/music" SDL_AUDIODRIVER=dummy QUILLET_PRINT_STATUS=1 LANG=C.UTF-8
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
# A build of scripts/sanitize.sh runs with that script's options (the others ignore them).
asan="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-$asan:suppressions=$PWD/scripts/sanitize-asan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitize.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$program" >"$work/status" 2>"$work/err" &
pid=$!
pids+=("$pid")

# --- Windows --------------------------------------------------------------------------------
# The program's shown top-level windows, one "id caption" a line.
windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    echo "$id $(xdotool getwindowname "$id" 2>/dev/null || true)"
  done
}
# The shown windows captioned with one of the names (a caption of two words: "Existing Files").
windows_named() {
  windows | awk -v names="$*" 'BEGIN { n = split(names, w, " ") }
    { c = substr($0, length($1) + 2)
      for (i = 1; i <= n; i++) if (c == w[i] || (i < n && c == w[i] " " w[i + 1])) print $1 }'
}
# The first of them.
window_named() {
  windows_named "$@" | sed -n 1p
}
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended"; }
# Waits up to SECONDS for a window captioned NAME...; prints its id.
await_window() {
  local seconds="$1" id
  shift
  for _ in $(seq $((seconds * 10 * slow))); do
    alive
    id="$(window_named "$@")"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
await_no_window() {
  local seconds="$1"
  shift
  for _ in $(seq $((seconds * 10 * slow))); do
    alive
    [ -z "$(window_named "$@")" ] && return 0
    sleep 0.1
  done
  return 1
}
# The main window: "Quillet" at the stored size (message boxes have that caption too).
main_window() {
  local id
  alive
  for id in $(windows_named Quillet); do
    if [ "$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/^ *Geometry: //p')" = 864x512 ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
click() {  # window x y
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  xdotool mousemove --window "$1" "$2" "$3" click 1
  xdotool mousemove 0 0
}
keys() {  # window key...
  local window="$1"
  shift
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers "$@"
}
# A button of a dialog built from a template, by its rectangle in dialog units: the window's size
# in pixels over the template's size gives the scale.
click_dialog_button() {  # window template_w template_h x y w h
  local g
  g="$(xdotool getwindowgeometry "$1" | sed -n 's/^ *Geometry: //p')"
  click "$1" $((${g%x*} * ($4 + $6 / 2) / $2)) $((${g#*x} * ($5 + $7 / 2) / $3))
}

# Captions in both languages.
encoding_names="Encoding Kodierung"
log_names="Log Protokoll"
open_names="Open Öffnen"

# --- The main window's controls (window coordinates at 864 x 512) ----------------------------
main="$(await_window 30 Quillet)" || fail "no main window"
main="$(main_window)" || fail "the main window is not 864 x 512: $(xdotool getwindowgeometry "$main")"
tracks_total() {  # the track count of the last status line
  tail -n 1 "$work/status" | sed -E 's/.* ([0-9]+) \([0-9:]+\)$/\1/'
}
await_total() {
  for _ in $(seq 300); do
    alive
    [ "$(tracks_total)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the list holds $(tracks_total) tracks, not $1"
}
# "Convert all tracks" is enabled once the program is idle with a list: its arrow is green.
await_convert_enabled() {
  for _ in $(seq $((200 * slow))); do
    alive
    import -window "$main" -crop 60x40+274+6 "$work/button.png" 2>/dev/null &&
      [ "$(convert "$work/button.png" txt:- | grep -ci '#2E9D4F')" -gt 0 ] && return 0
    sleep 0.1
  done
  fail "the Convert button was not enabled"
}
add_track() {  # source name
  local before picker
  before="$(tracks_total)"
  main="$(main_window)" || fail "no main window"
  click "$main" 36 26
  picker="$(await_window 30 $open_names)" || fail "Add files showed no file picker"
  xdotool windowactivate --sync "$picker" >/dev/null 2>&1 || true
  xdotool type --delay $((2 * slow)) "$src/$1"
  xdotool key Return
  await_no_window 30 $open_names || fail "the file picker stayed"
  await_total $((before + 1))
}
remove_row() {  # row number (1 = first)
  local before
  before="$(tracks_total)"
  main="$(main_window)" || fail "no main window"
  click "$main" 300 $((95 + 18 * ($1 - 1)))
  keys "$main" Delete
  await_total $((before - 1))
}
remove_all() {
  main="$(main_window)" || fail "no main window"
  click "$main" 237 26
  await_total 0
}
set_list() {  # source names
  local name
  [ "$(tracks_total)" = 0 ] || remove_all
  for name in "$@"; do add_track "$name"; done
}
# The existing-file policy through its dialog: its list holds Ask, Skip, Overwrite, Add number.
set_policy() {  # ask|skip|overwrite|number
  local steps value dialog
  case "$1" in
    ask) steps=0 value=2 ;;
    skip) steps=1 value=1 ;;
    overwrite) steps=2 value=0 ;;
    number) steps=3 value=3 ;;
  esac
  main="$(main_window)" || fail "no main window"
  click "$main" 300 388
  dialog="$(await_window 30 Existing Files Vorhandene Dateien)" || fail "the Existing Files row opened no dialog"
  keys "$dialog" Home
  for ((i = 0; i < steps; i++)); do keys "$dialog" Down; done
  keys "$dialog" Return
  for _ in $(seq 300); do grep -qi "\"IfExist\"=dword:0000000$value" "$settings" && break; sleep 0.1; done
  grep -qi "\"IfExist\"=dword:0000000$value" "$settings" || fail "the policy $1 was not stored"
}
# Tools > Language > Deutsch or English, by the keyboard (the menu bar's captions change).
set_language() {  # de|en
  main="$(main_window)" || fail "no main window"
  keys "$main" alt
  xdotool key Down Right
  [ "$1" = en ] && xdotool key Down
  xdotool key Return
  for _ in $(seq $((300 * slow))); do grep -q "\"Current\"=\"$1\"" "$settings" && main_window >/dev/null && break; sleep 0.1; done
  grep -q "\"Current\"=\"$1\"" "$settings" || fail "the language $1 was not chosen"
  language="$1"
  # The window is built again in the new language: until its toolbar is drawn it is black.
  for _ in $(seq $((300 * slow))); do
    main="$(main_window)" && import -window "$main" -crop 300x40+4+6 "$work/toolbar.png" 2>/dev/null &&
      [ "$(convert "$work/toolbar.png" -format '%[fx:mean>0.5]' info:)" = 1 ] && break
    main=""
    sleep 0.1
  done
  [ -n "$main" ] || fail "no main window after the language change"
}
open_log_from_menu() {
  main="$(main_window)" || fail "no main window"
  keys "$main" alt
  xdotool key Down Up Up Return
  await_window 30 $log_names >/dev/null || fail "Tools > Log showed no Log"
}
log_window() { window_named $log_names; }
close_log() {
  local log
  log="$(log_window)"
  [ -n "$log" ] || return 0
  keys "$log" Escape
  await_no_window 30 $log_names || fail "Escape did not close the Log"
}
# The Log's Clear and Copy buttons (dialog 379 x 133: Clear at 3,116 and Copy at 56,116, 50 x 14).
clear_log() { click_dialog_button "$1" 379 133 3 116 50 14; }
log_text() {  # the Log's text, through its Copy button and the clipboard
  printf '' | xclip -selection clipboard
  click_dialog_button "$1" 379 133 56 116 50 14
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null || true
}
# The playing time at the window's bottom right (a label at 375,230 of the 487 x 260 template), as
# a signature of its pixels: it changes while the track plays.
time_shown() {
  import -window "$main" -crop 190x18+665+452 png:- 2>/dev/null | identify -format '%#' - 2>/dev/null || true
}
# Plays the first track, pauses, seeks to the middle, resumes, pauses again; checks that the time
# shown runs while it plays, stands while it is paused and moves with the seek.
play_pause_seek() {
  local a b
  main="$(main_window)" || fail "no main window"
  xdotool mousemove --window "$main" 300 95 click --repeat 2 1
  sleep 1.5
  a="$(time_shown)"
  sleep 1.2
  b="$(time_shown)"
  [ "$a" != "$b" ] || fail "the track does not play (its time stands)"
  click "$main" 499 485  # pause
  sleep 0.5
  a="$(time_shown)"
  sleep 1.2
  b="$(time_shown)"
  [ "$a" = "$b" ] || fail "the paused track goes on"
  click "$main" 435 446  # the seek bar's middle
  sleep 0.5
  [ "$(time_shown)" != "$b" ] || fail "the seek did not move the paused track"
  click "$main" 499 485  # resume
  sleep 1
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
    [ "$status" -eq 0 ] || return 0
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
  for id in $(xprop -root _NET_CLIENT_LIST | sed 's/.*#//' | tr ',' ' '); do
    [[ "$id" =~ ^0x[0-9a-fA-F]+$ ]] && list+="$((id)) "
  done
  echo "$list"
}
caption() { xdotool getwindowname "$1" 2>/dev/null || true; }
is_one_of() {  # caption name...
  local c="$1" n
  shift
  for n in "$@"; do [ "$c" = "$n" ] && return 0; done
  return 1
}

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
run_batch() {
  local before clients id c came="" open encoding box answer i=0 stopped="" tick
  await_convert_enabled
  main="$(main_window)" || fail "no main window"
  # Until the spy has caught up with what is there now.
  before="$(clients_now)"
  for _ in $(seq 50); do
    take_appeared 0.1
    [ "$spied" = "$before" ] && break
  done
  appeared=()
  click "$main" 304 26
  for ((tick = 0; tick < 6000; tick++)); do
    sleep 0.1
    take_appeared
    clients="$(clients_now)"
    alive
    # The windows that came with the batch and are still there, by caption.
    open="" encoding="" box=""
    for id in $clients; do
      [[ "$before" == *" $id "* ]] && continue
      c="$(caption "$id")"
      is_one_of "$c" $log_names && continue
      open=1
      if is_one_of "$c" $encoding_names; then encoding="$id"; elif [ "$c" = Quillet ]; then box="$id"; fi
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
      # Until it has gone.
      for _ in $(seq 100); do
        [[ "$(clients_now)" == *" $box "* ]] || break
        sleep 0.1
      done
      continue
    fi
    if [ -n "$encoding" ] && [ -n "$stop_after" ] && [ -z "$stopped" ] && stop_due; then
      click_dialog_button "$encoding" 331 48 274 27 50 14
      stopped=asked
    fi
    [ -n "$came" ] && [ -z "$open" ] && break
    [ "$tick" -lt 200 ] || [ -n "$came" ] || fail "clicking Convert started no batch"
  done
  alive
  [ -z "$open" ] || fail "the batch did not end"
  [ -z "$stop_after" ] || [ "$stopped" = done ] || fail "the batch ended before it was stopped"
  [ "$i" -eq "${#answers[@]}" ] || fail "$i questions, not ${#answers[@]}"
}

# --- Checks after a batch -------------------------------------------------------------------
declare -A reference=()
samples="$work/samples"
: >"$samples"
children() { { ps -o pid= --ppid "$pid" || true; } | wc -l; }
leftovers() {
  find "$out" "$src" -name '.*' -o -name '*.tmp' -o -name '*.lock' -o -name '*quillet-part*' 2>/dev/null
  find "$private" -mindepth 1 2>/dev/null
  (cd "$src" && ls -A) | diff -q - "$work/sources.list" >/dev/null || echo "the sources folder changed"
}
# Waits for the program to settle (its children gone), then samples and checks it.
check_batch() {
  local rss threads fds kids left
  for _ in $(seq 100); do [ "$(children)" -eq 0 ] && break; sleep 0.1; done
  sleep 1
  alive
  kids="$(children)"
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  threads=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")
  fds=$(find "/proc/$pid/fd" -mindepth 1 | wc -l)
  left="$(leftovers)"
  echo "$batch $rss $threads $fds" >>"$samples"
  printf 'batch %2d  %-34s rss %6d kB  threads %2d  fds %3d  children %d%s\n' "$batch" "$scenario" \
    "$rss" "$threads" "$fds" "$kids" "${left:+  LEFT: $(echo "$left" | tr '\n' ' ')}"
  [ "$kids" -eq 0 ] || fail "child processes left: $(ps -o pid=,args= --ppid "$pid" | tr '\n' ';')"
  [ -z "$left" ] || fail "files left: $left"
}
expect_written() {  # output names: written by this batch
  local name
  for name in "$@"; do
    [ -s "$out/$name" ] && [ "$out/$name" -nt "$work/batch-start" ] || fail "$name was not written"
  done
}
expect_unchanged() {  # output names: there from before, untouched
  local name
  for name in "$@"; do
    [ -e "$out/$name" ] && ! [ "$out/$name" -nt "$work/batch-start" ] || fail "$name was changed or is gone"
  done
}
expect_numbered() {  # output names: a numbered one of each written by this batch
  local name found
  for name in "$@"; do
    found="$(find "$out" -maxdepth 1 -name "${name%.mp3} (*).mp3" -newer "$work/batch-start" | wc -l)"
    [ "$found" -eq 1 ] || fail "$found numbered outputs of $name"
  done
}
expect_absent() {
  local name
  for name in "$@"; do [ ! -e "$out/$name" ] || fail "$name was written"; done
}
expect_log() {  # text: a line of the Log (the Log is opened when it is closed)
  local log
  log="$(log_window)"
  [ -n "$log" ] || { open_log_from_menu; log="$(log_window)"; }
  [ "$(log_text "$log" | grep -cF "$1")" -gt 0 ] || fail "the Log has no line with \"$1\""
}
# The first scenario's outputs, kept from its first run; every later run must write the same bytes.
compare_with_first() {
  local name sum
  for name in "${output_of[clean.mp3]}" "${output_of[tagged.flac]}" "${output_of[tone.wav]}"; do
    sum="$(md5sum <"$out/$name")"
    if [ -z "${reference[$name]:-}" ]; then
      reference[$name]="$sum"
    elif [ "${reference[$name]}" != "$sum" ]; then
      fail "$name differs from the first batch's"
    fi
  done
  identical=$((identical + 1))
}

# --- The scenarios --------------------------------------------------------------------------
A=(clean.mp3 tagged.flac tone.wav)
outputs_of() { local n; for n in "$@"; do echo "${output_of[$n]}"; done; }
mapfile -t outA < <(outputs_of "${A[@]}")
language=en
identical=0

# The order of the scenarios: what loads once (FFmpeg's libraries for the source that is gone, the
# German texts) comes before batch 5, from which the figures are to stay flat.
order=(1 2 9 10 3 4 5 6 7 8 11 12 13 14 15 16 17 18 19)
scenario_step() {  # 1..19
  answers=()
  stop_after=""
  case "$1" in
    1)
      scenario="clean, overwrite, Log closed"
      [ "$language" = en ] || set_language en
      set_list "${A[@]}"
      set_policy overwrite
      rm -f "$out"/*
      close_log
      begin; run_batch
      expect_written "${outA[@]}"
      compare_with_first ;;
    2)
      scenario="skip"
      set_policy skip
      close_log
      begin; run_batch
      expect_unchanged "${outA[@]}"
      expect_log "Output file already exist, skipped" ;;
    3)
      scenario="add a number"
      set_policy number
      begin; run_batch
      expect_numbered "${outA[@]}" ;;
    4)
      scenario="damaged, Log cleared and open"
      add_track damaged.mp3
      set_policy overwrite
      [ -n "$(log_window)" ] || open_log_from_menu
      clear_log "$(log_window)"
      begin; run_batch
      expect_written "${outA[@]}" "${output_of[damaged.mp3]}"
      expect_log "Warning: damaged source" ;;
    5)
      scenario="played, paused, seeked"
      close_log
      play_pause_seek
      begin; run_batch
      expect_written "${outA[@]}" "${output_of[damaged.mp3]}" ;;
    6)
      scenario="ask: yes, no, yes, cancel"
      set_policy ask
      close_log
      answers=(yes no yes cancel)
      begin; run_batch
      expect_written "${output_of[clean.mp3]}" "${output_of[tone.wav]}"
      expect_unchanged "${output_of[tagged.flac]}" "${output_of[damaged.mp3]}" ;;
    7)
      scenario="stopped in the middle"
      remove_row 4
      add_track long.wav
      set_policy overwrite
      stop_after="${output_of[tone.wav]}"
      begin; run_batch
      expect_written "${outA[@]}"
      expect_absent "${output_of[long.wav]}" ;;
    8)
      scenario="German, overwrite"
      remove_row 4
      set_language de
      begin; run_batch
      expect_written "${outA[@]}" ;;
    9)
      scenario="German, a source gone"
      [ "$language" = de ] || set_language de
      set_policy overwrite
      cp "$src/tone.wav" "$src/gone.wav"
      add_track gone.wav
      rm "$src/gone.wav"
      begin; run_batch
      cp "$src/tone.wav" "$src/gone.wav"
      expect_written "${outA[@]}"
      expect_absent "${output_of[gone.wav]}"
      remove_row 4 ;;
    10)
      scenario="Log reopened, English, number"
      [ -n "$(log_window)" ] || open_log_from_menu
      clear_log "$(log_window)"
      close_log
      open_log_from_menu
      set_language en
      set_policy number
      begin; run_batch
      expect_numbered "${outA[@]}" ;;
    11)
      scenario="English, stopped in the first track"
      set_language en
      set_list long.wav "${A[@]}"
      set_policy overwrite
      stop_after=first
      begin; run_batch
      expect_absent "${output_of[long.wav]}" ;;
    12)
      scenario="ask: no, no, no, no"
      set_list "${A[@]}" damaged.mp3
      set_policy ask
      answers=(no no no no)
      close_log
      begin; run_batch
      expect_unchanged "${outA[@]}" ;;
    13)
      scenario="skip with damage"
      set_policy skip
      begin; run_batch
      expect_unchanged "${outA[@]}" ;;
    14)
      scenario="played, paused, overwrite"
      set_policy overwrite
      play_pause_seek
      begin; run_batch
      expect_written "${outA[@]}" "${output_of[damaged.mp3]}" ;;
    15)
      scenario="German, damaged, Log open"
      set_language de
      [ -n "$(log_window)" ] || open_log_from_menu
      clear_log "$(log_window)"
      begin; run_batch
      expect_written "${outA[@]}" "${output_of[damaged.mp3]}" ;;
    16)
      scenario="English, one track removed"
      set_language en
      remove_row 2
      begin; run_batch
      expect_written "${output_of[clean.mp3]}" "${output_of[tone.wav]}" "${output_of[damaged.mp3]}" ;;
    17)
      scenario="clean again"
      set_list "${A[@]}"
      close_log
      begin; run_batch
      expect_written "${outA[@]}" ;;
    18)
      scenario="ask: yes, yes, yes"
      set_policy ask
      answers=(yes yes yes)
      begin; run_batch
      expect_written "${outA[@]}" ;;
    19)
      scenario="number, Log cleared"
      set_policy number
      clear_log "$(log_window)"
      begin; run_batch ;;
  esac
}
begin() { touch "$work/batch-start"; sleep 1; }

echo "soak: $batches batches in one program (pid $pid) on display $DISPLAY"
for ((batch = 1; batch <= batches; batch++)); do
  scenario_step "${order[(batch - 1) % 19]}"
  check_batch
done

# --- The figures ----------------------------------------------------------------------------
# Each figure at batch FIRST and at the last batch, its range and its least-squares slope per batch,
# and whether it holds flat: threads and descriptors without a trend (the toolkit's idle threads
# come and go, so their range is only shown),
# resident memory growing by no more than 32 kB a batch. False when one does not.
figures() {
  awk -v first="$1" '
    $1 >= first { n++; x = $1; sx += x; sxx += x * x
      for (k = 2; k <= 4; k++) { s[k] += $k; sxy[k] += x * $k
        if (!(k in lo) || $k < lo[k]) lo[k] = $k; if (!(k in hi) || $k > hi[k]) hi[k] = $k }
      if ($1 == first) for (k = 2; k <= 4; k++) at_first[k] = $k
      for (k = 2; k <= 4; k++) at_last[k] = $k; last = $1 }
    END {
      split("rss_kB threads fds", name, " ")
      for (k = 2; k <= 4; k++) {
        slope = (n * sxy[k] - sx * s[k]) / (n * sxx - sx * sx)
        flat = k == 2 ? slope <= 32 : slope <= 0.05
        if (!flat) grows = 1
        printf "soak: %-8s batch %d: %d, batch %d: %d, range %d..%d, slope %.2f per batch: %s\n",
          name[k - 1], first, at_first[k], last, at_last[k], lo[k], hi[k], slope, flat ? "flat" : "GROWS"
      }
      exit grows
    }' "$samples"
}
# The program closes in order, as the session closes it, with nothing to say on its standard error
# from the sanitizers (a build made by scripts/sanitize.sh reports leaks as it ends).
batch=end
kill -TERM "$pid"
ended=0
wait "$pid" || ended=$?
if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/err"; then
  grep -E -A 30 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/err" | head -n 80 >&2
  pid="" fail "the sanitizers reported errors"
fi
[ "$ended" -eq 0 ] || pid="" fail "the program ended with status $ended when asked to close"
pid=""
echo "soak: $batches batches, no crash, nothing left; the first scenario's outputs of batch 1 written" \
  "again byte for byte by $((identical - 1)) later batch(es) (batch 20 first)"
flat=0
figures 5 || flat=1
# From batch 20 on, every scenario has run once.
if [ "$batches" -ge 25 ]; then figures 20 || flat=1; fi
exit "$flat"

#!/usr/bin/env bash
# Remakes the README's screenshots: the main window under each shipped skin, and the encoding
# dialog during a batch. The program runs as a user starts it, on a private X server (Xvfb) with
# the openbox window manager, in scratch settings and music folders, with a small album made
# here by ffmpeg; nothing is shown on the user's screen and nothing of the user's is touched.
#
#   scripts/screenshots.sh [build folder]     (default: build; writes docs/screenshots/*.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
out="$PWD/docs/screenshots"
program="$build/quillet"
[ -x "$program" ] || { echo "screenshots: no program at $program (build it first)" >&2; exit 1; }
for tool in Xvfb openbox xdotool import convert ffmpeg; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

scratch="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The X server reports its display number once it takes clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
XDG_CONFIG_HOME="$scratch/wm" openbox --sm-disable --startup "touch $scratch/wm-ready" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$scratch/wm-ready" ] && break; sleep 0.1; done
[ -e "$scratch/wm-ready" ] || { echo "screenshots: openbox did not start" >&2; exit 1; }

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/config" XDG_DATA_HOME="$scratch/home/data"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_MUSIC_DIR="$scratch/home/Music" SDL_AUDIODRIVER=dummy
export LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -p "$XDG_CONFIG_HOME/Brenmoor" "$XDG_DATA_HOME" "$XDG_MUSIC_DIR" "$XDG_RUNTIME_DIR" "$out"
chmod 700 "$XDG_RUNTIME_DIR"

# An album of four tones, long enough for a batch to be caught while it runs.
album="$scratch/album"
mkdir -p "$album"
tracks=()
n=0
for title in "Morning Tide" "Harbour Lights" "Salt and Cedar" "Last Ferry"; do
  n=$((n + 1))
  file="$album/0$n $title.flac"
  ffmpeg -v error -f lavfi -i "sine=frequency=$((220 * n)):duration=$((150 + 20 * n)):sample_rate=44100" -ac 2 \
    -metadata title="$title" -metadata artist="The Lanterns" -metadata album="Coastline" \
    -metadata date=2024 -metadata track="$n" "$file"
  tracks+=("$file")
done

# The settings of a run: the skin, the list grouped by album, and one window rectangle.
settings() {
  cat >"$XDG_CONFIG_HOME/Brenmoor/user.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Skin]
"Current"="$1"

[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Playlist]
"GroupBy"=dword:00008194

[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Controls\\MainWindow]
"WinPosX0"=dword:00000028
"WinPosY0"=dword:00000040
"WinPosX1"=dword:00000348
"WinPosY1"=dword:00000240
"WinMaximized"=dword:00000000
EOF
}

# Waits (up to 20 s) for a shown window of the process other than `except`; prints its id.
window_of() {
  local pid="$1" except="${2:-}" id
  for _ in $(seq 200); do
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [ "$id" != "$except" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# The window with the window manager's frame, as a small PNG.
shoot() {
  xdotool mousemove 0 0  # no button shows the pointer over it
  sleep 1.5              # the list fills and the first track starts
  import -frame -window "$1" "$scratch/shot.png"
  convert "$scratch/shot.png" -strip -colors 128 "PNG8:$out/$2"
}

stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}

for skin in Light Dark; do
  settings "$skin"
  "$program" --convert-files "${tracks[@]}" >/dev/null 2>&1 &
  pid=$!
  main="$(window_of "$pid")" || { echo "screenshots: no main window ($skin)" >&2; exit 1; }
  shoot "$main" "main-$(echo "$skin" | tr '[:upper:]' '[:lower:]').png"
  if [ "$skin" = Light ]; then
    # "Convert all tracks" is the band's last button: its green arrow is the rightmost green at the top.
    import -window "$main" "$scratch/band.png"
    x="$(convert "$scratch/band.png" -crop 600x48+0+0 txt:- | grep -i '#2E9D4F' | sed 's/,.*//' | sort -n | tail -1)"
    [ -n "$x" ] || { echo "screenshots: the convert button was not found" >&2; exit 1; }
    xdotool mousemove --window "$main" "$((x - 6))" 20 click 1
    dialog="$(window_of "$pid" "$main")" || { echo "screenshots: no encoding dialog" >&2; exit 1; }
    shoot "$dialog" encoding.png
  fi
  stop "$pid"
done
ls -l "$out"

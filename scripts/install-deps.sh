#!/usr/bin/env bash
# Installs every Debian package Quillet builds, tests and runs with.
# Idempotent: does nothing when everything is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  # Qt 6, and Qt's own translations (the file pickers, message box buttons and text fields' menus
  # in the program's language)
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  # Qt's SVG image plugin: the skins draw the ticks of their check boxes from SVG files
  libqt6svg6
  # boost
  libboost-dev libboost-regex-dev libboost-program-options-dev
  # the serialization library: tests compare its archives with our reader of the older stores
  libboost-serialization-dev
  # protobuf
  libprotobuf-dev protobuf-compiler
  # codec libraries
  libflac++-dev libflac-dev libvorbis-dev libogg-dev libspeex-dev libmpg123-dev
  libmpcdec-dev libwavpack-dev libtag1-dev zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  # sound
  libsdl2-dev
  # the program's heap
  libjemalloc-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libsoxr-dev xvfb xauth
  # a window manager on the private X server, and the X protocol library the tests read window
  # rectangles with (where the window manager puts the frame and the window)
  openbox libxcb1-dev
  # scripts/screenshots.sh: driving and photographing the program on that server (and
  # bench/list_library.sh: seeing its main window there)
  xdotool imagemagick
  # bench/soak.sh: the Log's text, copied by its Copy button, read from the clipboard
  xclip
  # where a soak's memory goes: heap profiles from the program's start (heaptrack, kept packed
  # by zstd), glibc's malloc statistics of the running program (gdb) and SOAK_MEMCHECK's memcheck
  # (valgrind)
  heaptrack gdb zstd valgrind
  # bench/list_library.sh: each format's reads (FACTORS=1, strace) and the traced program's id
  # (pgrep); ps in bench/compare.sh and bench/soak.sh
  strace procps
  # bench/compare.sh: wall time and peak memory of whole processes, and their ratios; the real
  # program on a private X server, its keys pressed (xdotool) and its windows watched
  time bc x11-utils
  # a private session bus for the desktop shell layer's tests, and libdbus for the
  # stand-in desktop services on it
  dbus-daemon libdbus-1-dev
  # external encoders and reference tools
  lame flac vorbis-tools musepack-tools speex wavpack ffmpeg sox
  # opusenc and opusdec: Opus files as users have them, and their reference decoder
  opus-tools
  # mpg123: the reference decoder MP3 output is compared with, sample for sample
  mpg123
  # GStreamer's gst-launch-1.0 with its encoders and muxers: WAV and AIFF written to a pipe (wavenc;
  # aiffmux in plugins-bad), WavPack files as wavpackenc writes them,
  # in 32-bit containers with an ID3v1 tag (taginject in plugins-good, id3mux in plugins-bad), Ogg
  # files from vorbisenc, speexenc, opusenc and oggmux (GStreamer's Speex counts granule positions its
  # own way, its Opus of 5 ms frames ends on a page that repeats the position), and MP3 from
  # lamemp3enc with or without xingmux
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # Ogg and MP3 files as other tools make them, for the tests and bench/clean_sweep.sh: oggz-chop and
  # oggz-merge, mp3splt's pieces and oggsplt's, mp3wrap's files and mp3val's repairs, and the
  # taggers' cover pictures (kid3-cli, eyeD3)
  oggz-tools mp3splt mp3wrap mp3val kid3-cli eyed3
  # unshare and mount: tests give the program a full or read-only file system of its own; nohup
  util-linux mount coreutils
  # locale sources: the tests build a decimal-comma locale with localedef
  locales
  # desktop-file-validate: the tests check the installed desktop entry with it
  desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: ${#missing[@]} Debian package(s) missing: ${missing[*]}" >&2
echo "install-deps: updating the package lists (apt-get update)" >&2
$SUDO apt-get update -qq
# A fresh machine installs several hundred packages with their dependencies: one line each as it is
# set up, so that a long install shows that it moves.
echo "install-deps: installing (apt-get install); this takes minutes on a fresh machine" >&2
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" |
  awk '/^Setting up / { print "install-deps: " $0; fflush() }' >&2
echo "install-deps: done" >&2

#!/usr/bin/env bash
# Clean files of many kinds, made by ffmpeg (and the formats' own encoders), each converted to
# WAV by the program's batch path (build/bench/batch_convert, which starts as the program
# starts): every one must convert with no warning in its log, as long as ffmpeg decodes it
# (resampled to the output's 44.1 kHz; within SLACK_MS where the kind's decoders may differ by
# a codec's delay, to the sample otherwise). Prints one line per file that fails and a count.
#
#   bench/clean_sweep.sh [BUILD_FOLDER]            (default: build)
#   SAMPLE=4 bench/clean_sweep.sh                  (every 4th file of the sweep; default 6)
#   SAMPLE=1 bench/clean_sweep.sh                  (all of them: about 40 minutes)
#   KINDS="ogg-opus spx" bench/clean_sweep.sh      (those kinds only, by label)
#   OURS=/path/to/another/batch_convert bench/clean_sweep.sh   (an older build)
#
# A kind is a label, how to make it from a WAV file and its extension; each kind is made at
# every rate, channel count and length of the grid below (a maker that refuses a combination
# leaves it out). Needs ffmpeg, ffprobe, sox, lame, flac, oggenc, speexenc, opusenc, wavpack, and
# for the Ogg files of other tools GStreamer, oggz-tools, oggsplt, kid3-cli, vorbiscomment and
# ImageMagick's convert (the cover picture).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
sample="${SAMPLE:-6}"
ours="$(realpath "${OURS:-$build/bench/batch_convert}")"
[ -x "$ours" ] || { echo "build $build/bench/batch_convert first" >&2; exit 1; }
for tool in ffmpeg ffprobe sox lame flac oggenc speexenc opusenc wavpack; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d /tmp/quillet-sweep-XXXXXX)"
trap 'rm -rf "$work"' EXIT
{ printf 'COMMENT='; head -c 4200000 /dev/zero | tr '\0' 'c'; echo; } >"$work/comment.txt"
convert -size 1100x1100 xc: +noise Random -quality 100 "$work/cover.jpg"

ff() { ffmpeg -nostdin -v error -y "$@"; }
# label | maker (IN, OUT) | extension | slack in ms. The extension is one the program reads
# (CAF files go by ".alac", as the FFmpeg reader lists no ".caf"; Ogg FLAC by ".ogg").
kinds=(
  "caf-pcm16|ff -i IN -c:a pcm_s16le -f caf OUT|alac|0"
  "caf-pcm24|ff -i IN -c:a pcm_s24le -f caf OUT|alac|0"
  "caf-float|ff -i IN -c:a pcm_f32le -f caf OUT|alac|0"
  "caf-alac|ff -i IN -c:a alac -f caf OUT|alac|0"
  "caf-ulaw|ff -i IN -c:a pcm_mulaw -f caf OUT|alac|0"
  "m4a-aac|ff -i IN -c:a aac OUT|m4a|30"
  "m4a-alac|ff -i IN -c:a alac OUT|m4a|0"
  "mp4-flac|ff -i IN -c:a flac -strict -2 OUT|mp4|0"
  "mp4-opus|ff -i IN -c:a libopus -strict -2 OUT|mp4|30"
  "mov-pcm|ff -i IN -c:a pcm_s16le OUT|mov|0"
  "mov-aac|ff -i IN -c:a aac OUT|mov|30"
  "3gp-aac|ff -i IN -c:a aac OUT|3gp|30"
  "mkv-flac|ff -i IN -c:a flac OUT|mkv|0"
  "mkv-vorbis|ff -i IN -c:a libvorbis OUT|mkv|30"
  "mkv-opus|ff -i IN -c:a libopus OUT|mkv|30"
  "mkv-aac|ff -i IN -c:a aac OUT|mkv|30"
  "mkv-pcm|ff -i IN -c:a pcm_s16le OUT|mkv|0"
  "mkv-mp3|ff -i IN -c:a libmp3lame OUT|mkv|30"
  "mkv-ac3|ff -i IN -c:a ac3 OUT|mkv|30"
  "mkv-alac|ff -i IN -c:a alac OUT|mkv|0"
  "mkv-wavpack|ff -i IN -c:a wavpack -f matroska OUT|mkv|0"
  "webm-opus|ff -i IN -c:a libopus OUT|webm|30"
  "webm-vorbis|ff -i IN -c:a libvorbis OUT|webm|30"
  "asf-wmav2|ff -i IN -c:a wmav2 OUT|asf|30"
  "wma-wmav1|ff -i IN -c:a wmav1 OUT|wma|30"
  "aiff-16|ff -i IN -c:a pcm_s16be OUT|aiff|0"
  "aiff-24|ff -i IN -c:a pcm_s24be OUT|aiff|0"
  "aifc-float|ff -i IN -c:a pcm_f32be -f aiff OUT|aifc|0"
  "au-16|ff -i IN -c:a pcm_s16be OUT|au|0"
  "au-ulaw|ff -i IN -c:a pcm_mulaw OUT|au|0"
  "au-alaw|ff -i IN -c:a pcm_alaw OUT|au|0"
  "ogg-flac|flac --silent --ogg -o OUT IN|ogg|0"
  "ogg-flac-ffmpeg|ff -i IN -c:a flac -f ogg OUT|ogg|0"
  "ogg-opus|opusenc --quiet IN OUT|opus|0"
  "ogg-opus-ffmpeg|ff -i IN -c:a libopus OUT|opus|0"
  "ogg-vorbis|oggenc -Q -o OUT IN|ogg|30"
  "spx|speexenc --quiet IN OUT|spx|25"
  "spx-nframes|speexenc --quiet --nframes 5 IN OUT|spx|120"
  "spx-ffmpeg|ff -i IN -c:a libspeex OUT|spx|25"
  "adts-aac|ff -i IN -c:a aac -f adts OUT|aac|30"
  "ac3|ff -i IN -c:a ac3 OUT|ac3|30"
  "eac3|ff -i IN -c:a eac3 OUT|eac3|30"
  "mp2|ff -i IN -c:a mp2 OUT|mp2|30"
  "mp3|lame --quiet IN OUT|mp3|30"
  "flac|flac --silent -o OUT IN|flac|0"
  "wv|wavpack -q IN -o OUT|wv|0"
  "tta|ff -i IN -c:a tta OUT|tta|0"
  "w64|ff -i IN -c:a pcm_s16le -f w64 OUT|wav|0"
  "avi-pcm|ff -i IN -c:a pcm_s16le OUT|avi|0"
  "flv-mp3|ff -i IN -c:a libmp3lame OUT|flv|30"
  "mpeg-mp2|ff -i IN -c:a mp2 -f mpeg OUT|mpeg|30"
  "piped-wav|sh -c 'ffmpeg -nostdin -v error -i IN -f wav - > OUT'|wav|0"
  "piped-caf|sh -c 'ffmpeg -nostdin -v error -i IN -f caf - > OUT'|alac|0"
  "piped-au|sh -c 'ffmpeg -nostdin -v error -i IN -f au - > OUT'|au|0"
)
# Ogg as other tools make it or leave it: GStreamer's encoders and muxer, oggz-tools' chop (with its
# Skeleton stream) and merge (Ogg FLAC and Vorbis in one link), an oggsplt piece that starts at
# 0.5 s, and oggenc's file with a comment header of 66 pages (vorbiscomment) or a cover picture of
# 3.5 MB (kid3-cli). The cover and the comment are made once, in the work folder.
ogg_tools=(gst-launch-1.0 oggz-chop oggz-merge oggsplt kid3-cli vorbiscomment convert)
kinds+=(
  "ogg-vorbis-gst|gst-launch-1.0 -q filesrc location=IN ! wavparse ! audioconvert ! vorbisenc ! oggmux ! filesink location=OUT|ogg|30"
  "ogg-opus-gst|gst-launch-1.0 -q filesrc location=IN ! wavparse ! audioconvert ! audioresample ! opusenc ! oggmux ! filesink location=OUT|opus|30"
  "ogg-speex-gst|gst-launch-1.0 -q filesrc location=IN ! wavparse ! audioconvert ! audioresample ! speexenc ! oggmux ! filesink location=OUT|spx|30"
  "ogg-flac-gst|gst-launch-1.0 -q filesrc location=IN ! wavparse ! audioconvert ! flacenc ! oggmux ! filesink location=OUT|ogg|0"
  "ogg-vorbis-chop|oggenc -Q -o OUT.whole.ogg IN && oggz-chop -s 0.5 -o OUT OUT.whole.ogg|ogg|30"
  "ogg-flac-vorbis-merge|flac --silent --ogg -o OUT.flac.oga IN && oggenc -Q -o OUT.vorbis.ogg IN && oggz-merge -o OUT OUT.flac.oga OUT.vorbis.ogg|ogg|30"
  "ogg-vorbis-oggsplt|mkdir -p OUT.d && oggenc -Q -o OUT.d/whole.ogg IN && oggsplt -q -d OUT.d -o @n OUT.d/whole.ogg 0.00.50 EOF && mv OUT.d/1.ogg OUT|ogg|30"
  "ogg-vorbis-comment|oggenc -Q -o OUT.plain.ogg IN && vorbiscomment -w -c WORK/comment.txt OUT.plain.ogg OUT|ogg|30"
  "ogg-vorbis-kid3|oggenc -Q -o OUT IN && kid3-cli -c \"set picture:'WORK/cover.jpg' 'Front Cover'\" OUT|ogg|30"
)
for tool in "${ogg_tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
rates=(8000 22050 44100 48000)
channels=(1 2)
lengths=(1.3 7.7)

# Frames ffmpeg decodes a file to at 44.1 kHz.
frames_44k() {
  local rate frames
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of default=nw=1:nk=1 "$1" | head -1)
  frames=$(( $(ffmpeg -nostdin -v quiet -i "$1" -map 0:a:0 -ac 1 -f s16le - | wc -c) / 2 ))
  echo $(( (frames * 44100 + rate / 2) / rate ))
}

n=0 checked=0 failed=0
for kind in "${kinds[@]}"; do
  IFS='|' read -r label maker extension slack <<<"$kind"
  if [ -n "${KINDS:-}" ] && [[ " $KINDS " != *" $label "* ]]; then continue; fi
  for rate in "${rates[@]}"; do
    for ch in "${channels[@]}"; do
      for seconds in "${lengths[@]}"; do
        n=$((n + 1))
        (( (n - 1) % sample == 0 )) || continue
        src="$work/src-$rate-$ch-$seconds.wav"
        [ -s "$src" ] || sox -R -n -r "$rate" -c "$ch" -b 16 "$src" synth "$seconds" sine 220-3000 pinknoise vol 0.4
        file="$work/$label-$rate-$ch-$seconds.$extension"
        line="${maker//IN/$src}"
        line="${line//OUT/$file}"
        line="${line//WORK/$work}"
        eval "$line" </dev/null >/dev/null 2>&1 && [ -s "$file" ] || continue
        checked=$((checked + 1))
        rm -rf "$work/out"
        if ! "$ours" --log --out "$work/out" "$file" >"$work/log" 2>&1; then
          failed=$((failed + 1))
          echo "FAILED $label $rate Hz $ch ch $seconds s: $(grep -m1 . "$work/log" | grep -v '^wrote' | head -c 300)"
          continue
        fi
        # WAV takes no tags: a tagged source's conversion says so, which is no fault.
        if grep -v "can't save tags" "$work/log" | grep -q -i -e 'warning' -e 'damaged'; then
          failed=$((failed + 1))
          echo "NOTE $label $rate Hz $ch ch $seconds s: $(grep -m1 -i -e warning -e damaged "$work/log" | head -c 300)"
          continue
        fi
        written="$(sed -n 's/^wrote //p' "$work/log")"
        ours_frames=$(frames_44k "$written")
        want=$(frames_44k "$file")
        allowed=$(( slack * 44100 / 1000 + 2 ))
        diff=$(( ours_frames - want ))
        if (( diff > allowed || -diff > allowed )); then
          failed=$((failed + 1))
          echo "LENGTH $label $rate Hz $ch ch $seconds s: $ours_frames frames, ffmpeg $want"
        fi
      done
    done
  done
done
echo "$checked clean files checked, $failed failed"
[ "$failed" -eq 0 ]

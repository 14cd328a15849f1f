#!/usr/bin/env bash
# The same two WAV inputs through ffmpeg (resample to 48 kHz, mix to mono, libmp3lame 64 kbit/s
# CBR at LAME quality 5) and through pipeline-bench's file mode, timed in one run:
#   bench/ffmpeg.sh BUILD_DIR [MINUTES]        prints ffmpeg_seconds, ours_seconds, ratio_vs_ffmpeg
set -euo pipefail
build=${1:?usage: bench/ffmpeg.sh BUILD_DIR [MINUTES]}
minutes=${2:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
cmake --build "$build" --target pipeline-bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
# A 44.1 kHz microphone and a 48 kHz system source, both mono 16-bit, with different tones.
sox -n -r 44100 -c 1 -b 16 "$work/mic.wav" synth "$seconds" sine 440 tremolo 0.3 60 gain -8
sox -n -r 48000 -c 1 -b 16 "$work/system.wav" synth "$seconds" sine 1000 tremolo 0.2 40 gain -12

start=$(now_ns)
ffmpeg -nostdin -v error -y -i "$work/mic.wav" -i "$work/system.wav" -filter_complex \
  "[0:a]aresample=48000[a];[1:a]aresample=48000[b];[a][b]amix=inputs=2:normalize=0,aformat=channel_layouts=mono" \
  -c:a libmp3lame -b:a 64k -compression_level 5 -ar 48000 "$work/ffmpeg.mp3"
ffmpeg_ns=$(( $(now_ns) - start ))

start=$(now_ns)
"$build/bench/pipeline-bench" --mic "$work/mic.wav" --system "$work/system.wav" \
  --out "$work/ours.mp3" >/dev/null
ours_ns=$(( $(now_ns) - start ))

awk -v f="$ffmpeg_ns" -v o="$ours_ns" -v m="$minutes" 'BEGIN {
  printf "audio_minutes: %s\nffmpeg_seconds: %.3f\nours_seconds: %.3f\nratio_vs_ffmpeg: %.3f\n",
         m, f / 1e9, o / 1e9, o / f }'
